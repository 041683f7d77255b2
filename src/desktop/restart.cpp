/*
 * Turns a path into UTF-8 bytes, and restarts the program by starting a detached copy and then
 * ending this process.
 */
#include "desktop/restart.h"

#include <cstdio>
#include <cstdlib>

namespace kavrel {

std::string path_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void restart_app() {
  std::filesystem::path exe = self_executable();
  if (exe.empty() || !spawn_detached(exe, {})) {
    std::fprintf(stderr, "kavrel: could not start a new copy of the program\n");
  }
  // _Exit runs no exit handlers or static destructors, and the status is 0 even when no copy
  // started.
  std::_Exit(0);
}

}  // namespace kavrel
