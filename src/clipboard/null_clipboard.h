#pragma once
// The clipboard of a system where none can be reached: never readable, sets nothing.
#include "clipboard/clipboard.h"

namespace kavrel {

class NullClipboard : public ClipboardAccess {
 public:
  // Always none, so the watcher never reports. Any thread; does not block.
  std::optional<std::string> clip_get() override { return std::nullopt; }
  // Sets nothing and returns the text unchanged. Any thread; does not block.
  std::string clip_set(const std::string& text) override { return text; }
};

}  // namespace kavrel
