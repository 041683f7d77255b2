#pragma once
// Start at log-in: one seam, one implementation per system (launch agent, Run key, XDG
// autostart entry). Every start it sets up runs the executable with "--hidden".
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"

namespace kavrel {

inline constexpr std::string_view HIDDEN_ARG = "--hidden";
// Shown when switching start at log-in on or off failed.
inline constexpr std::string_view AUTOSTART_FAILED = "自動起動の設定に失敗しました";

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether start at log-in is on; an unreadable state reads as off. GUI thread; may touch
  // the disk or the registry.
  virtual bool get() = 0;
  // Switches it on or off; throws std::system_error when the system refuses. GUI thread.
  virtual void set(bool on) = 0;
  // The text of the check box that switches it. Any thread.
  virtual std::string check_text() const = 0;
};

// The start at log-in of this system for the running executable, or none where the program
// offers none (no check box is shown then). GUI thread.
std::unique_ptr<Autostart> make_autostart();

// The program arguments every start at log-in runs: the executable, then "--hidden".
std::vector<std::string> autostart_args(const std::filesystem::path& exe);

}  // namespace kavrel
