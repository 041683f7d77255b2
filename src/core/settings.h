#pragma once
// The settings file: one JSON object per user, read once at start and written back whole
// after every change. Only the GUI thread touches the object and the file.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/types.h"

namespace kavrel {

enum class OsKind { windows, macos, other };

// The system this program was built for.
OsKind this_os();

// The settings file for a user: under `appdata` on Windows (the home folder when `appdata` is
// empty), under "Library/Application Support" in `home` on macOS, under ".config" in `home`
// elsewhere; then "Kavrel/config.json". Pure.
std::filesystem::path config_path_for(OsKind os, const std::filesystem::path& appdata,
                                      const std::filesystem::path& home);

// The settings file for the current user on this system (reads APPDATA / the home folder).
std::filesystem::path config_path();

// The settings object stored at `path`; the empty object when the file is missing,
// unreadable, not UTF-8, not JSON or not a JSON object. Never throws; may block on disk.
Json load_config(const std::filesystem::path& path = config_path());

// Writes `cfg` to `path` whole (two-space indent, non-ASCII as itself, no final line feed),
// making missing folders first. The new content goes to an owner-only temporary file in the
// same folder that is flushed to disk and renamed over `path`, so an interrupted save leaves
// the previous file whole. Returns false when the save failed; `path` is then unchanged.
// Never throws; blocks on disk.
[[nodiscard]] bool save_config(const Json& cfg, const std::filesystem::path& path = config_path());

// The text save_config writes for `cfg`.
std::string config_text(const Json& cfg);

// Typed reads. A value of the wrong type or form counts as absent and gives the default.

inline constexpr double DEFAULT_SPEED = 1.0;
inline constexpr double MIN_SPEED = 0.3;
inline constexpr double MAX_SPEED = 2.0;

// A boolean setting's name and the value that applies when it is absent.
struct BoolSetting {
  const char* key;
  bool fallback;
};
inline constexpr BoolSetting SWAP_CMD_CTRL{"swap_cmd_ctrl", true};
inline constexpr BoolSetting SWAP_CTRL_CMD{"swap_ctrl_cmd", true};
inline constexpr BoolSetting REVERSE_SCROLL{"reverse_scroll", false};
inline constexpr BoolSetting AUTO_HIDE{"auto_hide", true};
inline constexpr BoolSetting TRAY_HINT_SHOWN{"tray_hint_shown", false};

// "main" or "sub"; none for anything else.
std::optional<std::string> cfg_mode(const Json& cfg);

// The pairing secret when it is 12 lower-case hex digits; none otherwise.
std::optional<std::string> cfg_secret(const Json& cfg);

// The pairing secret, made from the random source and put into `cfg` when it has no usable
// one; a usable secret is never replaced. The caller saves `cfg` before showing the key.
std::string ensure_secret(Json& cfg);

// The stored placements (PC name, (row, column)) in file order. Entries that are not arrays
// of two integers are left out; a `placement` that is not an object gives no entries.
std::vector<std::pair<std::string, std::pair<int, int>>> cfg_placement(const Json& cfg);

// The stored security key text; "" when absent or not text.
std::string cfg_key(const Json& cfg);

// The pointer speed; DEFAULT_SPEED when absent, not a number or outside MIN_SPEED..MAX_SPEED.
double cfg_speed(const Json& cfg);

// The boolean under `key`; `fallback` when absent or not a boolean.
bool cfg_bool(const Json& cfg, const std::string& key, bool fallback);
bool cfg_bool(const Json& cfg, const BoolSetting& setting);

// Writes that need a particular form.

// Stores `speed` clamped to MIN_SPEED..MAX_SPEED and rounded to two decimals, so a slider's
// 1.3000000000000003 is written as 1.3. A non-finite value stores DEFAULT_SPEED.
void set_speed(Json& cfg, double speed);

// Replaces the whole `placement` map with `entries`, in their order.
void set_placement(Json& cfg,
                   const std::vector<std::pair<std::string, std::pair<int, int>>>& entries);

}  // namespace kavrel
