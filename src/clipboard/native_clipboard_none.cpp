/*
 * Always returns null with a reason, so make_clipboard falls back.
 */
#include "clipboard/native_clipboard.h"

namespace kavrel {

std::shared_ptr<ClipboardAccess> open_native_clipboard(std::string& why_not) {
  why_not = "この OS のクリップボードには未対応です";
  return nullptr;
}

}  // namespace kavrel
