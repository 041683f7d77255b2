#pragma once
// Linux start at log-in: an XDG autostart entry, kavrel.desktop in the autostart folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/autostart.h"

namespace kavrel {

// The user's configuration folder: XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config; empty when neither is known. Pure.
std::filesystem::path xdg_config_home(const std::filesystem::path& xdg_config,
                                      const std::filesystem::path& home);

// The Exec value (as written in the file) that runs `args`: each argument quoted where the
// desktop entry rules ask for it, "%" doubled, then the value escapes applied. Pure.
std::string desktop_exec(const std::vector<std::string>& args);
// The arguments an Exec value (as read from the file) runs; none when its quoting is broken.
std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value);

// The whole desktop entry that runs `args` at log-in. Pure.
std::string autostart_entry(const std::vector<std::string>& args);
// The Exec value of a desktop entry's main group; none when it has none. Pure.
std::optional<std::string> entry_exec(std::string_view entry);

class XdgAutostart : public Autostart {
 public:
  // `config_home` is the user's configuration folder; `exe` the program to start.
  XdgAutostart(std::filesystem::path config_home, std::filesystem::path exe);

  // <config_home>/autostart/kavrel.desktop.
  std::filesystem::path entry_path() const;

  bool get() override;
  void set(bool on) override;
  std::string check_text() const override;

 private:
  std::filesystem::path config_home_;
  std::filesystem::path exe_;
};

}  // namespace kavrel
