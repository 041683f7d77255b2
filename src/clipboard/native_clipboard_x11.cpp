/*
 * Opens the X clipboard on the display named by DISPLAY; an unset or empty DISPLAY, or a failed
 * connection, gives null with a reason naming the cause.
 */
#include <cstdlib>

#include "clipboard/native_clipboard.h"
#include "clipboard/x11_clipboard.h"

namespace kavrel {

std::shared_ptr<ClipboardAccess> open_native_clipboard(std::string& why_not) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    why_not = "DISPLAY が設定されていません";
    return nullptr;
  }
  std::shared_ptr<ClipboardAccess> access = X11Clipboard::open(display);
  if (!access) why_not = std::string("X サーバー ") + display + " に接続できません";
  return access;
}

}  // namespace kavrel
