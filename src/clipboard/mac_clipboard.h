#pragma once
// The macOS clipboard through the system tools "pbpaste" and "pbcopy", each run as a child
// process that reads and writes UTF-8.
#include <string>
#include <vector>

#include "clipboard/clipboard.h"

namespace kavrel {

inline constexpr double MAC_TOOL_TIMEOUT = 3.0;

struct MacClipboardTools {
  std::string paste = "pbpaste";
  std::string copy = "pbcopy";
  double timeout = MAC_TOOL_TIMEOUT;  // seconds per run
};

class MacClipboard : public ClipboardAccess {
 public:
  explicit MacClipboard(MacClipboardTools tools = {});

  // Runs the paste tool; its output with invalid UTF-8 replaced by U+FFFD, whatever its exit
  // status; none when it times out or cannot start. Any thread; blocks up to the time-out.
  std::optional<std::string> clip_get() override;
  // Runs the copy tool with the text, CR LF pairs made LF; returns that form even when the
  // tool fails. Any thread; blocks up to the time-out.
  std::string clip_set(const std::string& text) override;

 private:
  MacClipboardTools tools_;
  std::vector<std::string> env_;  // the start-up environment with a UTF-8 locale; immutable
};

}  // namespace kavrel
