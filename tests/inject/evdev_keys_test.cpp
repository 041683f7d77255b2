#include "inject/evdev_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>

#include "inject/key_tables.h"

namespace kavrel {
namespace {

using Scan = std::pair<int, bool>;

TEST(EvdevKeysTest, EveryRowRoundTrips) {
  std::set<int> evdevs;
  std::set<Scan> scans;
  for (const auto& key : evdev_keys()) {
    SCOPED_TRACE(key.evdev);
    EXPECT_TRUE(evdevs.insert(key.evdev).second) << "evdev code listed twice";
    EXPECT_TRUE(scans.insert({key.sc, key.ext}).second) << "scan code listed twice";
    EXPECT_EQ(evdev_to_win(key.evdev), (Scan{key.sc, key.ext}));
    EXPECT_EQ(win_to_evdev(key.sc, key.ext), key.evdev);
  }
}

TEST(EvdevKeysTest, KnownKeys) {
  struct Case {
    int evdev;
    Scan scan;
  };
  const Case cases[] = {
      {30, {0x1E, false}},   // A
      {97, {0x1D, true}},    // right Ctrl
      {29, {0x1D, false}},   // left Ctrl
      {103, {0x48, true}},   // Up
      {72, {0x48, false}},   // keypad 8
      {96, {0x1C, true}},    // keypad Enter
      {28, {0x1C, false}},   // Enter
      {99, {0x37, true}},    // Print Screen
      {119, {0x45, false}},  // Pause
      {69, {0x45, true}},    // Num Lock
      {70, {0x46, false}},   // Scroll Lock
      {125, {0x5B, true}},   // left Windows
      {127, {0x5D, true}},   // Menu
      {94, {0x7B, false}},   // Muhenkan
      {92, {0x79, false}},   // Henkan
      {93, {0x70, false}},   // Katakana/Hiragana
      {89, {0x73, false}},   // Ro
      {124, {0x7D, false}},  // Yen
      {41, {0x29, false}},   // grave, Zenkaku/Hankaku on JIS
      {122, {0x72, false}},  // Han/Yeong
      {123, {0x71, false}},  // Hanja
      {183, {0x64, false}},  // F13
      {194, {0x76, false}},  // F24
      {87, {0x57, false}},   // F11
      {113, {0x20, true}},   // Mute
      {164, {0x22, true}},   // Play/Pause
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.evdev);
    EXPECT_EQ(evdev_to_win(c.evdev), c.scan);
    EXPECT_EQ(win_to_evdev(c.scan.first, c.scan.second), c.evdev);
  }
}

TEST(EvdevKeysTest, SecondNamesGoOneWay) {
  EXPECT_EQ(evdev_to_win(85), (Scan{0x29, false}));  // KEY_ZENKAKUHANKAKU
  EXPECT_EQ(evdev_to_win(139), (Scan{0x5D, true}));  // KEY_MENU
  EXPECT_EQ(win_to_evdev(0x46, true), 119);          // Ctrl+Break
  EXPECT_EQ(win_to_evdev(0x54, false), 99);          // Alt+SysRq
  EXPECT_EQ(win_to_evdev(0xF2, true), 122);          // Han/Yeong, Korean layout
  EXPECT_EQ(win_to_evdev(0xF1, true), 123);          // Hanja, Korean layout
}

TEST(EvdevKeysTest, UnknownCodesGiveNone) {
  EXPECT_EQ(evdev_to_win(0), std::nullopt);
  EXPECT_EQ(evdev_to_win(84), std::nullopt);
  EXPECT_EQ(evdev_to_win(-1), std::nullopt);
  EXPECT_EQ(win_to_evdev(0, false), std::nullopt);
  EXPECT_EQ(win_to_evdev(0x2A, true), std::nullopt);  // the hook's fake Shift
  EXPECT_EQ(win_to_evdev(0x1E, true), std::nullopt);  // no fallback to the plain key
}

// A Mac main PC sends only what MAC_TO_WIN holds; every one of those keys must reach a Linux PC.
TEST(EvdevKeysTest, EveryKeyAMacSendsHasAnEvdevCode) {
  for (int mac = 0; mac < MacToWin::CODES; ++mac) {
    const auto key = MAC_TO_WIN.find(mac);
    if (!key) continue;
    EXPECT_TRUE(win_to_evdev(key->sc, key->ext)) << "mac " << mac << " sc " << key->sc;
  }
}

TEST(EvdevKeysTest, VkOnlyKeys) {
  EXPECT_EQ(win_vk_to_evdev(22), 92);   // input method on: Henkan
  EXPECT_EQ(win_vk_to_evdev(26), 94);   // input method off: Muhenkan
  EXPECT_EQ(win_vk_to_evdev(243), 85);  // half/full width
  EXPECT_EQ(win_vk_to_evdev(244), 85);
  EXPECT_EQ(win_vk_to_evdev(25), 85);
  EXPECT_EQ(win_vk_to_evdev(0x41), std::nullopt);
  EXPECT_EQ(win_vk_to_evdev(0), std::nullopt);
}

}  // namespace
}  // namespace kavrel
