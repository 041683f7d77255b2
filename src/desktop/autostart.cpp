/*
 * Chooses this system's start-at-log-in implementation and defines the argument list each one
 * launches. make_autostart resolves the running executable and the home folder, then builds
 * MacAutostart or XdgAutostart; Windows, or a path that cannot be resolved, gives none.
 */
#include "desktop/autostart.h"

#include <cstdlib>

#include "desktop/mac_autostart.h"
#include "desktop/restart.h"
#include "desktop/xdg_autostart.h"

namespace kavrel {

std::vector<std::string> autostart_args(const std::filesystem::path& exe) {
  return {path_utf8(exe), std::string(HIDDEN_ARG)};
}

namespace {

std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives the empty path.
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

std::unique_ptr<Autostart> make_autostart() {
  std::filesystem::path exe = self_executable();
  std::filesystem::path home = env_path("HOME");
  // Without the executable's path no start can be set up on any system.
  if (exe.empty()) return nullptr;
  switch (this_os()) {
    case OsKind::macos:
      if (home.empty()) return nullptr;
      return std::make_unique<MacAutostart>(home, exe);
    case OsKind::other: {
      // An empty result means no configuration folder could be found, and no start is offered.
      std::filesystem::path config = xdg_config_home(env_path("XDG_CONFIG_HOME"), home);
      if (config.empty()) return nullptr;
      return std::make_unique<XdgAutostart>(config, exe);
    }
    case OsKind::windows:
      // The Run key logic is WinAutostart; it needs the registry binding of this system.
      return nullptr;
  }
  return nullptr;
}

}  // namespace kavrel
