#pragma once
// Clipboard text access of this system, behind one small seam.
#include <memory>
#include <optional>
#include <string>

#include "core/types.h"

namespace kavrel {

class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  // The clipboard text; empty when it holds no text; none when it cannot be read. Any thread.
  virtual std::optional<std::string> clip_get() = 0;
  // Puts text on the clipboard; returns it in the form that was set (line endings adjusted).
  // Never fails: a failure to set is ignored. Any thread.
  virtual std::string clip_set(const std::string& text) = 0;
};

// The one place that names a backend (X11 selection, pbpaste/pbcopy, Win32), or a null access
// (unreadable, sets nothing) where none is available, after logging why.
std::shared_ptr<ClipboardAccess> make_clipboard(const LogFn& log);

}  // namespace kavrel
