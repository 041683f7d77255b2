#pragma once
// The product's name and publisher, shown in the window and used by the desktop integration.
#include <string_view>

namespace kavrel {

inline constexpr std::string_view APP_NAME = "Kavrel";
inline constexpr std::string_view APP_VERSION = "1.1.0";
inline constexpr std::string_view PUBLISHER = "Kavrel Project";
inline constexpr std::string_view PUBLISHER_URL = "https://github.com/kavrel/kavrel";
// Reverse-domain identifier of the publisher; names the macOS launch agent and its file.
inline constexpr std::string_view AGENT_LABEL = "io.github.kavrel.kavrel";

}  // namespace kavrel
