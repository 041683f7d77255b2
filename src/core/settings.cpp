/*
 * Reads, checks and writes the per-user JSON settings object. The settings path comes from this_os
 * plus the platform lookups of APPDATA and the home folder, with config_path_for adding
 * "Kavrel/config.json". load_config falls back to the empty object on any failure, and the typed
 * readers treat a value of the wrong form as absent. save_config writes a uniquely named temporary
 * file, flushes it and renames it over the target, so a failed save leaves the old file whole.
 * Only the environment lookup, the temporary-file write, the replace and the folder sync differ
 * between Windows and POSIX.
 */
#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "core/key.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kavrel {
namespace fs = std::filesystem;

namespace {

constexpr const char* FOLDER_NAME = "Kavrel";
constexpr const char* FILE_NAME = "config.json";

// Thin file-system bindings: the only code that differs between Windows and POSIX.
#ifdef _WIN32
fs::path env_path(const wchar_t* name) {
  // An unset variable gives the empty path, which callers treat as "not available".
  const wchar_t* value = _wgetenv(name);
  return value ? fs::path(value) : fs::path();
}

fs::path appdata_folder() {
  return env_path(L"APPDATA");
}

fs::path home_folder() {
  // USERPROFILE wins; otherwise the drive and path are joined by plain concatenation rather than
  // operator/, and both unset gives the empty path.
  if (auto profile = env_path(L"USERPROFILE"); !profile.empty()) return profile;
  return env_path(L"HOMEDRIVE").native() + env_path(L"HOMEPATH").native();
}

// Creates `file` (which must not exist), writes `data` and flushes it to the disk.
bool write_new_file(const fs::path& file, const std::string& data) {
  // CREATE_NEW fails when the file already exists, and share mode 0 keeps other openers out while
  // it is written.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < data.size()) {
    DWORD wrote = 0;
    // Each write is capped at 1 GiB (1 << 30) so the count fits a DWORD; a 3 GiB text would take
    // three calls.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    // A write that reports zero bytes counts as failure, so the loop cannot spin without progress.
    ok = WriteFile(h, data.data() + done, chunk, &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  ok = ok && FlushFileBuffers(h);
  // CloseHandle runs even after a failed write or flush, so the handle is always released; either
  // failure gives false.
  return CloseHandle(h) && ok;
}

bool replace_file(const fs::path& from, const fs::path& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk, which is why
  // sync_folder does nothing on Windows.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void sync_folder(const fs::path&) {}
#else
fs::path appdata_folder() {
  // There is no APPDATA here; config_path_for ignores it for every system but Windows.
  return {};
}

fs::path home_folder() {
  // A non-empty HOME wins, then the password database entry; neither gives the empty path.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

// Creates `file` (which must not exist) readable by its owner only, writes `data` and
// flushes it to the disk.
bool write_new_file(const fs::path& file, const std::string& data) {
  // O_EXCL makes the open fail if the temporary name already exists, so an existing file is never
  // written through.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  // The umask may only take bits away; make sure the owner can still read the file back.
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  std::size_t done = 0;
  while (ok && done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write is retried without counting as an error.
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<std::size_t>(wrote);
  }
  // fsync runs before close so the data is on disk before the rename; close runs whatever the
  // earlier result.
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool replace_file(const fs::path& from, const fs::path& to) {
  // On POSIX rename replaces the target in one step, so readers see either the old or the new
  // file.
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Makes the rename itself durable.
void sync_folder(const fs::path& folder) {
  // A path with no parent folder means the current directory, so that is the one synced.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: a folder that cannot be opened is not synced and the save still counts as done.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

// Gives null both when `cfg` is not an object and when the key is missing, so readers need not
// check `cfg` itself.
const Json* member(const Json& cfg, const char* key) {
  if (!cfg.is_object()) return nullptr;
  const auto it = cfg.find(key);
  return it == cfg.end() ? nullptr : &*it;
}

// Only JSON integers that fit an int pass: 3000000000 or a float such as 1.0 gives none.
std::optional<int> as_int(const Json& value) {
  constexpr auto lo = std::numeric_limits<int>::min();
  constexpr auto hi = std::numeric_limits<int>::max();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(hi)) return static_cast<int>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= lo && v <= hi) return static_cast<int>(v);
  }
  return std::nullopt;
}

// The empty text passes, so callers must check the length themselves.
bool is_lower_hex(const std::string& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

OsKind this_os() {
#if defined(_WIN32)
  return OsKind::windows;
#elif defined(__APPLE__)
  return OsKind::macos;
#else
  return OsKind::other;
#endif
}

// For example, OsKind::other with home "/home/u" gives "/home/u/.config/Kavrel/config.json"; an
// empty home on macOS or other gives a relative path.
fs::path config_path_for(OsKind os, const fs::path& appdata, const fs::path& home) {
  fs::path base;
  switch (os) {
    case OsKind::windows:
      base = appdata.empty() ? home : appdata;
      break;
    case OsKind::macos:
      base = home / "Library" / "Application Support";
      break;
    case OsKind::other:
      base = home / ".config";
      break;
  }
  return base / FOLDER_NAME / FILE_NAME;
}

fs::path config_path() {
  return config_path_for(this_os(), appdata_folder(), home_folder());
}

Json load_config(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Json::object();
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A read error after opening also gives the empty object rather than a partial parse.
    if (in.bad()) return Json::object();
    // The parser rejects malformed UTF-8 inside strings, and any non-ASCII byte outside
    // strings is a syntax error, so a file that is not UTF-8 never parses.
    Json cfg = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off a failed parse yields a discarded value, which is not an object; valid
    // JSON that is an array or a scalar is dropped the same way.
    return cfg.is_object() ? cfg : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

std::string config_text(const Json& cfg) {
  // The replace handler writes invalid UTF-8 in strings as U+FFFD instead of throwing, so dumping
  // never fails on bad text.
  return cfg.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

bool save_config(const Json& cfg, const fs::path& path) {
  try {
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
      // A folder that cannot be made fails the save before anything is written.
      fs::create_directories(folder, ec);
      if (ec) return false;
    }
    const std::string text = config_text(cfg);
    fs::path temp = path;
    // The name is the target plus ".tmp-" and 8 random hex digits (4 bytes), e.g.
    // "config.json.tmp-3fa09c1e", which keeps it in the target's folder so the rename does not
    // cross file systems.
    temp += ".tmp-" + random_hex(4);
    if (!write_new_file(temp, text) || !replace_file(temp, path)) {
      // The temporary file is removed whether the write or the rename failed; the removal's own
      // error is ignored.
      fs::remove(temp, ec);
      return false;
    }
    // Runs only after a successful rename, making the new directory entry durable.
    sync_folder(folder);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> cfg_mode(const Json& cfg) {
  const Json* v = member(cfg, "mode");
  if (v && v->is_string()) {
    const auto& mode = v->get_ref<const std::string&>();
    if (mode == "main" || mode == "sub") return mode;
  }
  return std::nullopt;
}

std::optional<std::string> cfg_secret(const Json& cfg) {
  const Json* v = member(cfg, "secret");
  if (v && v->is_string()) {
    const auto& secret = v->get_ref<const std::string&>();
    // Exactly 12 lower-case hex digits; upper-case digits or another length read as absent, so
    // ensure_secret would replace them.
    if (secret.size() == 12 && is_lower_hex(secret)) return secret;
  }
  return std::nullopt;
}

std::string ensure_secret(Json& cfg) {
  if (auto secret = cfg_secret(cfg)) return *secret;
  std::string secret = make_secret();
  // Only `cfg` changes; nothing is written to the file here.
  cfg["secret"] = secret;
  return secret;
}

std::vector<std::pair<std::string, std::pair<int, int>>> cfg_placement(const Json& cfg) {
  std::vector<std::pair<std::string, std::pair<int, int>>> entries;
  const Json* map = member(cfg, "placement");
  if (!map || !map->is_object()) return entries;
  // Entries keep file order; {"pc": [1, 2.5]} is dropped because as_int rejects the float.
  for (const auto& [name, cell] : map->items()) {
    if (!cell.is_array() || cell.size() != 2) continue;
    const auto row = as_int(cell[0]);
    const auto col = as_int(cell[1]);
    if (row && col) entries.emplace_back(name, std::pair{*row, *col});
  }
  return entries;
}

std::string cfg_key(const Json& cfg) {
  const Json* v = member(cfg, "key");
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

double cfg_speed(const Json& cfg) {
  const Json* v = member(cfg, "speed");
  if (!v || !v->is_number()) return DEFAULT_SPEED;
  const double speed = v->get<double>();
  // Both bounds are inclusive: 0.3 and 2.0 pass, 2.5 gives DEFAULT_SPEED rather than being
  // clamped.
  return speed >= MIN_SPEED && speed <= MAX_SPEED ? speed : DEFAULT_SPEED;
}

bool cfg_bool(const Json& cfg, const std::string& key, bool fallback) {
  const Json* v = member(cfg, key.c_str());
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

bool cfg_bool(const Json& cfg, const BoolSetting& setting) {
  return cfg_bool(cfg, setting.key, setting.fallback);
}

void set_speed(Json& cfg, double speed) {
  if (!std::isfinite(speed)) speed = DEFAULT_SPEED;
  // Clamps before rounding, so 5.0 stores 2.0.
  speed = std::min(std::max(speed, MIN_SPEED), MAX_SPEED);
  // Rounds to two decimals: 0.125 becomes 12.5, rounds to 13, and is stored as 0.13.
  cfg["speed"] = std::round(speed * 100.0) / 100.0;
}

void set_placement(Json& cfg,
                   const std::vector<std::pair<std::string, std::pair<int, int>>>& entries) {
  Json map = Json::object();
  // A repeated name keeps its first position but takes the later value.
  for (const auto& [name, cell] : entries) map[name] = Json::array({cell.first, cell.second});
  cfg["placement"] = std::move(map);
}

}  // namespace kavrel
