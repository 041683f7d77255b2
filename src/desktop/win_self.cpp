// Where the running executable lives, and starting it again, with the Win32 calls.
#include <windows.h>

#include <string>

#include "desktop/restart.h"

namespace kavrel {

std::filesystem::path self_executable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut, so the buffer doubles and the call
    // repeats; 0 means failure.
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_arg(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t ch : arg) {
    if (ch == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are doubled only before a quote, and one more escapes the quote itself; for
    // example, a\"b becomes "a\\\"b".
    out.append(ch == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(ch);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::wstring cmd = quote_arg(exe.wstring());
  for (const std::string& arg : args) {
    cmd += L" " + quote_arg(std::filesystem::u8path(arg).wstring());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may modify its command line, so it gets the writable buffer. No console and a
  // new process group keep the child apart from this process.
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  // Both handles are closed at once because the child is never waited on.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace kavrel
