#pragma once
// macOS start at log-in: a launch agent in the user's own LaunchAgents folder.
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/autostart.h"

namespace kavrel {

// The launch agent's property list for `args`, labelled `label`, run at load.
std::string launch_agent_plist(std::string_view label, const std::vector<std::string>& args);

class MacAutostart : public Autostart {
 public:
  // `home` is the user's home folder; `exe` the program to start. Touches nothing.
  MacAutostart(std::filesystem::path home, std::filesystem::path exe);

  // The agent file: ~/Library/LaunchAgents/<label>.plist.
  std::filesystem::path agent_path() const;
  // The two program arguments of the agent: the executable and "--hidden".
  std::vector<std::string> _mac_launch_args() const;

  bool get() override;
  void set(bool on) override;
  std::string check_text() const override;

 private:
  std::filesystem::path home_;
  std::filesystem::path exe_;
};

}  // namespace kavrel
