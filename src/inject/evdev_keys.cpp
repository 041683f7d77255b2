#include "inject/evdev_keys.h"

#include <algorithm>
#include <iterator>

#include "link/messages.h"

namespace kavrel {
namespace {

// Linux key codes used by name below.
constexpr int KEY_GRAVE = 41;
constexpr int KEY_ZENKAKUHANKAKU = 85;
constexpr int KEY_HENKAN = 92;
constexpr int KEY_MUHENKAN = 94;
constexpr int KEY_SYSRQ = 99;
constexpr int KEY_PAUSE = 119;
constexpr int KEY_HANGEUL = 122;
constexpr int KEY_HANJA = 123;
constexpr int KEY_COMPOSE = 127;
constexpr int KEY_MENU = 139;

// clang-format off
constexpr EvdevKey EVDEV_KEYS[] = {
    // Esc, digit row, Backspace: evdev 1..14 equal their scan codes.
    {1, 0x01, false}, {2, 0x02, false}, {3, 0x03, false}, {4, 0x04, false}, {5, 0x05, false},
    {6, 0x06, false}, {7, 0x07, false}, {8, 0x08, false}, {9, 0x09, false}, {10, 0x0A, false},
    {11, 0x0B, false}, {12, 0x0C, false}, {13, 0x0D, false}, {14, 0x0E, false},
    // Tab, Q..P, brackets, Enter, left Ctrl
    {15, 0x0F, false}, {16, 0x10, false}, {17, 0x11, false}, {18, 0x12, false}, {19, 0x13, false},
    {20, 0x14, false}, {21, 0x15, false}, {22, 0x16, false}, {23, 0x17, false}, {24, 0x18, false},
    {25, 0x19, false}, {26, 0x1A, false}, {27, 0x1B, false}, {28, 0x1C, false}, {29, 0x1D, false},
    // A..L, semicolon, apostrophe, grave (Zenkaku/Hankaku on JIS)
    {30, 0x1E, false}, {31, 0x1F, false}, {32, 0x20, false}, {33, 0x21, false}, {34, 0x22, false},
    {35, 0x23, false}, {36, 0x24, false}, {37, 0x25, false}, {38, 0x26, false}, {39, 0x27, false},
    {40, 0x28, false}, {KEY_GRAVE, 0x29, false},
    // Left Shift, backslash, Z..M, comma, dot, slash, right Shift
    {42, 0x2A, false}, {43, 0x2B, false}, {44, 0x2C, false}, {45, 0x2D, false}, {46, 0x2E, false},
    {47, 0x2F, false}, {48, 0x30, false}, {49, 0x31, false}, {50, 0x32, false}, {51, 0x33, false},
    {52, 0x34, false}, {53, 0x35, false}, {54, 0x36, false},
    // Keypad *, left Alt, Space, Caps Lock, F1..F10
    {55, 0x37, false}, {56, 0x38, false}, {57, 0x39, false}, {58, 0x3A, false}, {59, 0x3B, false},
    {60, 0x3C, false}, {61, 0x3D, false}, {62, 0x3E, false}, {63, 0x3F, false}, {64, 0x40, false},
    {65, 0x41, false}, {66, 0x42, false}, {67, 0x43, false}, {68, 0x44, false},
    // Num Lock (extended as the hook reports it), Scroll Lock, keypad 7..0 and decimal point
    {69, 0x45, true}, {70, 0x46, false}, {71, 0x47, false}, {72, 0x48, false}, {73, 0x49, false},
    {74, 0x4A, false}, {75, 0x4B, false}, {76, 0x4C, false}, {77, 0x4D, false}, {78, 0x4E, false},
    {79, 0x4F, false}, {80, 0x50, false}, {81, 0x51, false}, {82, 0x52, false}, {83, 0x53, false},
    // ISO key left of Z, F11, F12
    {86, 0x56, false}, {87, 0x57, false}, {88, 0x58, false},
    // Japanese: Ro, Katakana, Hiragana, Henkan, Katakana/Hiragana, Muhenkan, Yen
    {89, 0x73, false}, {90, 0x78, false}, {91, 0x77, false}, {KEY_HENKAN, 0x79, false},
    {93, 0x70, false}, {KEY_MUHENKAN, 0x7B, false}, {124, 0x7D, false},
    // Korean: Han/Yeong, Hanja
    {KEY_HANGEUL, 0x72, false}, {KEY_HANJA, 0x71, false},
    // Keypad Enter, right Ctrl, keypad /, Print Screen, right Alt
    {96, 0x1C, true}, {97, 0x1D, true}, {98, 0x35, true}, {KEY_SYSRQ, 0x37, true},
    {100, 0x38, true},
    // Navigation cluster and arrows
    {102, 0x47, true}, {103, 0x48, true}, {104, 0x49, true}, {105, 0x4B, true}, {106, 0x4D, true},
    {107, 0x4F, true}, {108, 0x50, true}, {109, 0x51, true}, {110, 0x52, true}, {111, 0x53, true},
    // Keypad =, Pause, keypad comma
    {117, 0x59, false}, {KEY_PAUSE, 0x45, false}, {121, 0x7E, false},
    // Left and right Windows, Menu (Linux reports the PC Menu key as KEY_COMPOSE)
    {125, 0x5B, true}, {126, 0x5C, true}, {KEY_COMPOSE, 0x5D, true},
    // F13..F23, F24
    {183, 0x64, false}, {184, 0x65, false}, {185, 0x66, false}, {186, 0x67, false},
    {187, 0x68, false}, {188, 0x69, false}, {189, 0x6A, false}, {190, 0x6B, false},
    {191, 0x6C, false}, {192, 0x6D, false}, {193, 0x6E, false}, {194, 0x76, false},
    // Volume, power and media keys
    {113, 0x20, true},  // Mute
    {114, 0x2E, true},  // Volume Down
    {115, 0x30, true},  // Volume Up
    {116, 0x5E, true},  // Power
    {128, 0x68, true},  // Browser Stop
    {140, 0x21, true},  // Calculator
    {142, 0x5F, true},  // Sleep
    {143, 0x63, true},  // Wake
    {155, 0x6C, true},  // Mail
    {156, 0x66, true},  // Browser Favorites
    {157, 0x6B, true},  // My Computer
    {158, 0x6A, true},  // Browser Back
    {159, 0x69, true},  // Browser Forward
    {163, 0x19, true},  // Next Track
    {164, 0x22, true},  // Play/Pause
    {165, 0x10, true},  // Previous Track
    {166, 0x24, true},  // Stop
    {172, 0x32, true},  // Browser Home
    {173, 0x67, true},  // Browser Refresh
    {217, 0x65, true},  // Browser Search
    {226, 0x6D, true},  // Media Select
};
// clang-format on

// Keys with a second name on one side only; they do not round-trip.
constexpr EvdevKey EVDEV_ONLY[] = {
    {KEY_ZENKAKUHANKAKU, 0x29, false},
    {KEY_MENU, 0x5D, true},
};
constexpr EvdevKey SCAN_ONLY[] = {
    {KEY_PAUSE, 0x46, true},    // Ctrl+Break
    {KEY_SYSRQ, 0x54, false},   // Alt+SysRq
    {KEY_HANGEUL, 0xF2, true},  // Korean layout
    {KEY_HANJA, 0xF1, true},    // Korean layout
};

template <std::size_t N>
const EvdevKey* by_evdev(const EvdevKey (&table)[N], int evdev) {
  auto it = std::find_if(std::begin(table), std::end(table),
                         [evdev](const EvdevKey& key) { return key.evdev == evdev; });
  return it == std::end(table) ? nullptr : it;
}

template <std::size_t N>
const EvdevKey* by_scan(const EvdevKey (&table)[N], int sc, bool ext) {
  auto it = std::find_if(std::begin(table), std::end(table),
                         [sc, ext](const EvdevKey& key) { return key.sc == sc && key.ext == ext; });
  return it == std::end(table) ? nullptr : it;
}

}  // namespace

std::span<const EvdevKey> evdev_keys() {
  return EVDEV_KEYS;
}

std::optional<std::pair<int, bool>> evdev_to_win(int evdev) {
  const EvdevKey* key = by_evdev(EVDEV_KEYS, evdev);
  if (!key) key = by_evdev(EVDEV_ONLY, evdev);
  if (!key) return std::nullopt;
  return std::pair{key->sc, key->ext};
}

std::optional<int> win_to_evdev(int sc, bool ext) {
  const EvdevKey* key = by_scan(EVDEV_KEYS, sc, ext);
  if (!key) key = by_scan(SCAN_ONLY, sc, ext);
  if (!key) return std::nullopt;
  return key->evdev;
}

std::optional<int> win_vk_to_evdev(int vk) {
  if (vk == VK_IME_ON) return KEY_HENKAN;
  if (vk == VK_IME_OFF) return KEY_MUHENKAN;
  if (std::find(std::begin(HANKAKU_VKS), std::end(HANKAKU_VKS), vk) != std::end(HANKAKU_VKS)) {
    return KEY_ZENKAKUHANKAKU;
  }
  return std::nullopt;
}

}  // namespace kavrel
