#pragma once
// The platform part of make_clipboard: one file per system, chosen by the build.
#include <memory>
#include <string>

#include "clipboard/clipboard.h"

namespace kavrel {

// This system's clipboard access, or null with `why_not` set to a short reason for the user.
std::shared_ptr<ClipboardAccess> open_native_clipboard(std::string& why_not);

}  // namespace kavrel
