#include "clipboard/mac_clipboard.h"

#include <utility>

#include "clipboard/child_process.h"
#include "clipboard/text_form.h"

namespace kavrel {

MacClipboard::MacClipboard(MacClipboardTools tools)
    : tools_(std::move(tools)),
      // The tools pick their text encoding from the locale; without one they fall back to a
      // legacy encoding and mangle anything beyond ASCII.
      env_(with_variables(startup_environment(),
                          {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}})) {}

std::optional<std::string> MacClipboard::clip_get() {
  ChildResult result = run_child({{tools_.paste}, env_, {}, tools_.timeout});
  if (result.end == ChildResult::End::timed_out || result.end == ChildResult::End::not_started) {
    return std::nullopt;
  }
  return replace_invalid_utf8(result.output);
}

std::string MacClipboard::clip_set(const std::string& text) {
  // "pbpaste" gives LF line endings back, so the text is stored in that form from the start.
  std::string adjusted = crlf_to_lf(text);
  run_child({{tools_.copy}, env_, adjusted, tools_.timeout});
  return adjusted;
}

}  // namespace kavrel
