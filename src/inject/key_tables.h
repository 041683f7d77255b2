#pragma once
// Keys travel as Windows scan codes (without the 0xE0 prefix, which the extended flag carries).
// These tables translate them to and from macOS virtual key codes, and hold the macOS modifier
// flag bits. All of it is constant, built at compile time, and safe from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kavrel {

struct ScanKey {
  int sc = 0;
  bool ext = false;
  bool operator==(const ScanKey&) const = default;
};

struct MacKeyRow {
  int sc = 0;
  int mac = 0;
};

// macOS key codes with a role of their own.
inline constexpr int MAC_CMD_L = 55;
inline constexpr int MAC_CMD_R = 54;
inline constexpr int MAC_CTRL_L = 59;
inline constexpr int MAC_CTRL_R = 62;
inline constexpr int MAC_CAPS = 57;
inline constexpr int MAC_EISU = 102;  // input method off
inline constexpr int MAC_KANA = 104;  // input method on

// Caps Lock's event flag bit; it toggles with each press instead of following the key.
inline constexpr std::uint64_t MAC_CAPS_FLAG = 0x10000;

// Scan code (not extended) to macOS key code. The order matters where two rows give the same
// macOS code: the first one is the way back (Henkan, not Katakana/Hiragana, for Kana).
// clang-format off
inline constexpr MacKeyRow MAC_KEYS[] = {
    // Esc, digit row, Backspace
    {1, 53}, {2, 18}, {3, 19}, {4, 20}, {5, 21}, {6, 23}, {7, 22}, {8, 26}, {9, 28}, {10, 25},
    {11, 29}, {12, 27}, {13, 24}, {14, 51},
    // Tab, top letter row, Enter
    {15, 48}, {16, 12}, {17, 13}, {18, 14}, {19, 15}, {20, 17}, {21, 16}, {22, 32}, {23, 34},
    {24, 31}, {25, 35}, {26, 33}, {27, 30}, {28, 36},
    // Left Ctrl, middle letter row
    {29, 59}, {30, 0}, {31, 1}, {32, 2}, {33, 3}, {34, 5}, {35, 4}, {36, 38}, {37, 40}, {38, 37},
    {39, 41}, {40, 39}, {41, 50},
    // Shifts, bottom letter row
    {42, 56}, {43, 42}, {44, 6}, {45, 7}, {46, 8}, {47, 9}, {48, 11}, {49, 45}, {50, 46}, {51, 43},
    {52, 47}, {53, 44}, {54, 60},
    // Keypad multiply, left Alt, Space, Caps Lock
    {55, 67}, {56, 58}, {57, 49}, {58, 57},
    // F1 to F12
    {59, 122}, {60, 120}, {61, 99}, {62, 118}, {63, 96}, {64, 97}, {65, 98}, {66, 100}, {67, 101},
    {68, 109}, {87, 103}, {88, 111},
    // Num Lock (keypad Clear) and the keypad
    {69, 71}, {71, 89}, {72, 91}, {73, 92}, {74, 78}, {75, 86}, {76, 87}, {77, 88}, {78, 69},
    {79, 83}, {80, 84}, {81, 85}, {82, 82}, {83, 65},
    // ISO Section, Ro, Yen, Muhenkan (Eisu), Henkan (Kana), Katakana/Hiragana (Kana)
    {86, 10}, {115, 94}, {125, 93}, {123, 102}, {121, 104}, {112, 104},
};
// clang-format on

// Scan code with the extended flag to macOS key code.
inline constexpr MacKeyRow MAC_KEYS_EXT[] = {
    {28, 76},   // keypad Enter
    {29, 62},   // right Ctrl -> right Control
    {53, 75},   // keypad divide
    {56, 61},   // right Alt -> right Option
    {69, 71},   // Num Lock -> keypad Clear
    {71, 115},  // Home
    {72, 126},  // Up
    {73, 116},  // Page Up
    {75, 123},  // Left
    {77, 124},  // Right
    {79, 119},  // End
    {80, 125},  // Down
    {81, 121},  // Page Down
    {82, 114},  // Insert -> Help
    {83, 117},  // Delete -> forward Delete
    {91, 55},   // left Windows -> left Command
    {92, 54},   // right Windows -> right Command
    {93, 110},  // Menu -> Application
};

struct ModFlag {
  int mac = 0;
  std::uint64_t flag = 0;
};

// macOS modifier key code to the event flag bit it holds down. Caps Lock is not among them.
inline constexpr ModFlag MAC_MOD_FLAGS[] = {
    {55, 0x100000}, {54, 0x100000},  // Command
    {56, 0x20000},  {60, 0x20000},   // Shift
    {58, 0x80000},  {61, 0x80000},   // Option
    {59, 0x40000},  {62, 0x40000},   // Control
};

// The flag bit of a modifier key code; none for any other code.
constexpr std::optional<std::uint64_t> mac_mod_flag(int mac) {
  for (const auto& row : MAC_MOD_FLAGS) {
    if (row.mac == mac) return row.flag;
  }
  return std::nullopt;
}

// Exchanges left Control with left Command and right Control with right Command, so that Ctrl+C
// on one side copies on the other; every other code passes unchanged.
constexpr int apply_ctrl_cmd_swap(int mac) {
  switch (mac) {
    case MAC_CTRL_L:
      return MAC_CMD_L;
    case MAC_CTRL_R:
      return MAC_CMD_R;
    case MAC_CMD_L:
      return MAC_CTRL_L;
    case MAC_CMD_R:
      return MAC_CTRL_R;
    default:
      return mac;
  }
}

// macOS key code to scan code: the reverse of both tables (first row wins, plain before
// extended), with the keypad and function keys a Mac has but the tables lack.
class MacToWin {
 public:
  // macOS key codes run 0..127.
  static constexpr int CODES = 128;

  constexpr MacToWin() {
    for (const auto& row : MAC_KEYS) add(row.mac, {row.sc, false});
    for (const auto& row : MAC_KEYS_EXT) add(row.mac, {row.sc, true});
    set(71, {69, true});     // keypad Clear: Num Lock as the keyboard hook reports it
    set(81, {13, false});    // keypad equals: the equals key
    set(105, {100, false});  // F13
    set(107, {101, false});  // F14
    set(113, {102, false});  // F15
    set(114, {82, true});    // Help: Insert
  }

  // The scan code a macOS key goes out as; none when it is not sent.
  constexpr std::optional<ScanKey> find(int mac) const {
    if (mac < 0 || mac >= CODES) return std::nullopt;
    return map_[static_cast<std::size_t>(mac)];
  }
  // How many macOS codes have a scan code.
  constexpr std::size_t size() const {
    std::size_t n = 0;
    for (const auto& entry : map_) n += entry.has_value() ? 1 : 0;
    return n;
  }

 private:
  constexpr void add(int mac, ScanKey key) {
    auto& entry = map_[static_cast<std::size_t>(mac)];
    if (!entry) entry = key;
  }
  constexpr void set(int mac, ScanKey key) { map_[static_cast<std::size_t>(mac)] = key; }

  std::array<std::optional<ScanKey>, CODES> map_{};
};

inline constexpr MacToWin MAC_TO_WIN{};

// The macOS key code for a key from the wire, none when there is none. The scan code alone names
// the key (vk is not consulted); an extended code missing from MAC_KEYS_EXT falls back to
// MAC_KEYS. With swap_ctrl_cmd the Control/Command swap applies to what was found.
std::optional<int> win_to_mac_key(int vk, int sc, bool ext, bool swap_ctrl_cmd = true);

}  // namespace kavrel
