/*
 * Returns the platform's clipboard access when it opens; otherwise logs the platform's reason and
 * falls back to a null access.
 */
#include "clipboard/clipboard.h"
#include "clipboard/native_clipboard.h"
#include "clipboard/null_clipboard.h"

namespace kavrel {

std::shared_ptr<ClipboardAccess> make_clipboard(const LogFn& log) {
  std::string why_not;
  if (auto access = open_native_clipboard(why_not)) return access;
  if (log) log("クリップボードを使えないため、クリップボードの同期は行いません（" + why_not + "）");
  return std::make_shared<NullClipboard>();
}

}  // namespace kavrel
