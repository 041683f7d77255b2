/*
 * Stores or removes a Run-key value named after the program, which starts the executable hidden;
 * the registry is reached only through RunKey.
 */
#include "desktop/win_autostart.h"

#include <exception>
#include <utility>

#include "desktop/product.h"
#include "desktop/restart.h"

namespace kavrel {

// For example, C:\Apps\kavrel.exe gives "C:\Apps\kavrel.exe" --hidden; the quotes keep a path with
// spaces as one argument.
std::string autostart_command(const std::filesystem::path& exe) {
  return "\"" + path_utf8(exe) + "\" " + std::string(HIDDEN_ARG);
}

WinAutostart::WinAutostart(RunKey& key, std::filesystem::path exe)
    : key_(key), exe_(std::move(exe)) {}

bool WinAutostart::get() {
  try {
    return key_.read(std::string(APP_NAME)).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

void WinAutostart::set(bool on) {
  if (on) {
    key_.write(std::string(APP_NAME), autostart_command(exe_));
  } else {
    key_.remove(std::string(APP_NAME));
  }
}

std::string WinAutostart::check_text() const {
  return "Windows の起動時に Kavrel を自動で起動する";
}

}  // namespace kavrel
