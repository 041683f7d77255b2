// Where the running executable lives, as the Linux kernel tells it.
#include <system_error>

#include "desktop/restart.h"

namespace kavrel {

std::filesystem::path self_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace kavrel
