// Where the running executable lives, as the macOS loader tells it.
#include <mach-o/dyld.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "desktop/restart.h"

namespace kavrel {

std::filesystem::path self_executable() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical(buf.data(), ec);
  return ec ? std::filesystem::path(buf.data()) : exe;
}

}  // namespace kavrel
