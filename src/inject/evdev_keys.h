#pragma once
// Linux key codes (the evdev numbering; an X11 key code is the evdev code plus 8) to and from
// the Windows scan codes keys travel as: set 1 make codes as the Windows keyboard hook reports
// them, the 0xE0 prefix carried as the extended flag. Constant tables, safe from any thread.
#include <optional>
#include <span>
#include <utility>

namespace kavrel {

// X11 key code = evdev code + X11_KEYCODE_OFFSET.
inline constexpr int X11_KEYCODE_OFFSET = 8;

struct EvdevKey {
  int evdev = 0;
  int sc = 0;
  bool ext = false;
};

// One row per key, each evdev code and each (sc, ext) at most once, so every row round-trips.
// Pause is (0x45, plain) and Num Lock (0x45, extended), as the keyboard hook reports them.
std::span<const EvdevKey> evdev_keys();

// The scan code an evdev key goes out as; none for keys Windows has no scan code for. Besides
// the table, KEY_ZENKAKUHANKAKU leaves as 0x29 (the JIS keyboard's Zenkaku/Hankaku position)
// and KEY_MENU as the Menu key (E0 5D).
std::optional<std::pair<int, bool>> evdev_to_win(int evdev);

// The evdev key of a scan code; none when unknown. There is no fallback from an extended code to
// its plain twin (E0 2A, the hook's fake Shift, must not press Shift). Besides the table:
// Ctrl+Break (E0 46) is Pause, Alt+SysRq (0x54) is Print Screen, and the Korean layout's
// Han/Yeong and Hanja (E0 F2, E0 F1) are the same keys as their plain 0x72 and 0x71.
std::optional<int> win_to_evdev(int sc, bool ext);

// The evdev key for a key that arrives with a virtual-key code alone (scan code 0):
//  - VK_IME_ON (22) -> KEY_HENKAN and VK_IME_OFF (26) -> KEY_MUHENKAN. They come from a Mac's
//    Kana and Eisu keys, which stand where a JIS PC keyboard has Henkan and Muhenkan and which
//    the key tables already pair with them (Henkan <-> Kana, Muhenkan <-> Eisu); Japanese input
//    methods on Linux bind those keys to turning input on and off.
//  - HANKAKU_VKS (243, 244, 25) -> KEY_ZENKAKUHANKAKU, the dedicated half/full-width key, which
//    layouts without a JIS map do not turn into a character (0x29 would type a grave accent).
// None for every other vk.
std::optional<int> win_vk_to_evdev(int vk);

}  // namespace kavrel
