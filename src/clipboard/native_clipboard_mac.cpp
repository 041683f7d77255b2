/*
 * Always yields a MacClipboard, so why_not stays untouched and no fallback happens.
 */
#include "clipboard/mac_clipboard.h"
#include "clipboard/native_clipboard.h"

namespace kavrel {

std::shared_ptr<ClipboardAccess> open_native_clipboard(std::string& /*why_not*/) {
  return std::make_shared<MacClipboard>();
}

}  // namespace kavrel
