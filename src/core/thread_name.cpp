#include "core/thread_name.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kavrel {

// Linux keeps 15 bytes and refuses longer names; the others keep more, but one rule suffices.
constexpr std::size_t NAME_MAX_BYTES = 15;

void name_this_thread(const char* name) {
  const std::string cut = std::string(name).substr(0, NAME_MAX_BYTES);
#if defined(_WIN32)
  // SetThreadDescription exists from Windows 10 1607 on; look it up rather than link it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Through void(*)(): the generic function pointer type, which the compiler lets any other
  // function pointer type be cast from without a warning.
  static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(GetCurrentThread(), std::wstring(cut.begin(), cut.end()).c_str());
#elif defined(__APPLE__)
  pthread_setname_np(cut.c_str());
#else
  pthread_setname_np(pthread_self(), cut.c_str());
#endif
}

}  // namespace kavrel
