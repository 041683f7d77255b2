#include "inject/key_tables.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <set>

namespace kavrel {
namespace {

TEST(KeyTablesTest, TablesHaveTheirFullSize) {
  EXPECT_EQ(std::size(MAC_KEYS), 90u);
  EXPECT_EQ(std::size(MAC_KEYS_EXT), 18u);
  EXPECT_EQ(MAC_TO_WIN.size(), 110u);
  // Each scan code stands once per table, so no row hides another.
  std::set<int> plain, ext;
  for (const auto& row : MAC_KEYS) EXPECT_TRUE(plain.insert(row.sc).second) << row.sc;
  for (const auto& row : MAC_KEYS_EXT) EXPECT_TRUE(ext.insert(row.sc).second) << row.sc;
}

TEST(KeyTablesTest, WinToMacTranslatesWithAndWithoutTheSwap) {
  struct Case {
    int sc;
    bool ext;
    std::optional<int> swapped, plain;
  };
  const Case cases[] = {
      {30, false, 0, 0},                        // A
      {29, false, 55, 59},                      // left Ctrl: left Command with the swap
      {29, true, 54, 62},                       // right Ctrl
      {91, true, 59, 55},                       // left Windows: left Control with the swap
      {92, true, 62, 54},                       // right Windows
      {55, true, 67, 67},                       // E0 37 falls back to keypad multiply
      {72, true, 126, 126},                     // Up
      {72, false, 91, 91},                      // keypad 8
      {69, true, 71, 71},                       // Num Lock: keypad Clear
      {112, false, 104, 104},                   // Katakana/Hiragana: Kana
      {70, false, std::nullopt, std::nullopt},  // Scroll Lock
      {0, false, std::nullopt, std::nullopt},
      {0, true, std::nullopt, std::nullopt},
      {94, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sc " << c.sc << " ext " << c.ext);
    EXPECT_EQ(win_to_mac_key(0, c.sc, c.ext), c.swapped);
    EXPECT_EQ(win_to_mac_key(0, c.sc, c.ext, false), c.plain);
    // The virtual-key code never changes the answer.
    EXPECT_EQ(win_to_mac_key(0x41, c.sc, c.ext, false), c.plain);
  }
}

TEST(KeyTablesTest, MacToWinPicksTheWayBack) {
  struct Case {
    int mac;
    std::optional<ScanKey> want;
  };
  const Case cases[] = {
      {104, ScanKey{121, false}},  // Kana: Henkan, the first of two rows
      {71, ScanKey{69, true}},     // keypad Clear: Num Lock as hooked
      {102, ScanKey{123, false}},  // Eisu: Muhenkan
      {81, ScanKey{13, false}},    // keypad equals: the equals key
      {114, ScanKey{82, true}},    // Help: Insert
      {105, ScanKey{100, false}},  // F13
      {107, ScanKey{101, false}},  // F14
      {113, ScanKey{102, false}},  // F15
      {55, ScanKey{91, true}},     // left Command: left Windows
      {0, ScanKey{30, false}},     // A
      {63, std::nullopt},          // Fn
      {-1, std::nullopt},         {128, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac);
    EXPECT_EQ(MAC_TO_WIN.find(c.mac), c.want);
  }
}

TEST(KeyTablesTest, MacCodesRoundTripExceptFour) {
  const std::set<int> changed = {81, 105, 107, 113};
  for (int mac = 0; mac < MacToWin::CODES; ++mac) {
    const auto key = MAC_TO_WIN.find(mac);
    if (!key) continue;
    SCOPED_TRACE(mac);
    const auto back = win_to_mac_key(0, key->sc, key->ext, false);
    if (changed.count(mac) == 0) {
      EXPECT_EQ(back, mac);
    }
  }
  EXPECT_EQ(win_to_mac_key(0, 13, false, false), 24);  // keypad equals comes back as equals
  for (int f : {105, 107, 113}) {
    const auto key = MAC_TO_WIN.find(f);
    ASSERT_TRUE(key);
    EXPECT_EQ(win_to_mac_key(0, key->sc, key->ext, false), std::nullopt) << f;
  }
}

TEST(KeyTablesTest, ModifierFlagsAndSwap) {
  EXPECT_EQ(mac_mod_flag(MAC_CMD_L), 0x100000u);
  EXPECT_EQ(mac_mod_flag(MAC_CMD_R), 0x100000u);
  EXPECT_EQ(mac_mod_flag(56), 0x20000u);
  EXPECT_EQ(mac_mod_flag(60), 0x20000u);
  EXPECT_EQ(mac_mod_flag(58), 0x80000u);
  EXPECT_EQ(mac_mod_flag(61), 0x80000u);
  EXPECT_EQ(mac_mod_flag(MAC_CTRL_L), 0x40000u);
  EXPECT_EQ(mac_mod_flag(MAC_CTRL_R), 0x40000u);
  EXPECT_EQ(mac_mod_flag(MAC_CAPS), std::nullopt);

  EXPECT_EQ(apply_ctrl_cmd_swap(MAC_CTRL_L), MAC_CMD_L);
  EXPECT_EQ(apply_ctrl_cmd_swap(MAC_CMD_L), MAC_CTRL_L);
  EXPECT_EQ(apply_ctrl_cmd_swap(MAC_CTRL_R), MAC_CMD_R);
  EXPECT_EQ(apply_ctrl_cmd_swap(MAC_CMD_R), MAC_CTRL_R);
  EXPECT_EQ(apply_ctrl_cmd_swap(MAC_CAPS), MAC_CAPS);
}

}  // namespace
}  // namespace kavrel
