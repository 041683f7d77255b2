/*
 * Tests the settings layer: where config.json lives on each system, how a JSON settings object is
 * written and read back, and how typed getters and setters check each value. The SettingsFile
 * fixture gives each test a fresh temporary folder and removes it afterwards. Its write and read
 * helpers move bytes unchanged, so malformed encodings reach load_config as written. Saving is
 * checked for exact text, member order, permissions and leftover files, and loading turns anything
 * unusable into an empty object. Getters treat a value of the wrong type or form as absent and
 * fall back to defaults.
 */
#include "core/settings.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/key.h"

namespace kavrel {
namespace {
namespace fs = std::filesystem;

using Placement = std::vector<std::pair<std::string, std::pair<int, int>>>;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // random_hex(6) gives 12 hex digits, so each test gets its own folder.
    dir_ = fs::temp_directory_path() / ("kavrel-core-test-" + random_hex(6));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    // Binary mode writes bytes such as \xff and \xe9 exactly as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST(ConfigPath, FollowsEachSystemsConvention) {
  const fs::path home = "/home/user";
  // Windows uses the given folder and falls back to the home folder when it is empty; macOS and
  // other systems ignore it and build on home.
  EXPECT_EQ(config_path_for(OsKind::windows, "/appdata/roaming", home),
            fs::path("/appdata/roaming/Kavrel/config.json"));
  EXPECT_EQ(config_path_for(OsKind::windows, "", home), fs::path("/home/user/Kavrel/config.json"));
  EXPECT_EQ(config_path_for(OsKind::macos, "/ignored", home),
            fs::path("/home/user/Library/Application Support/Kavrel/config.json"));
  EXPECT_EQ(config_path_for(OsKind::other, "/ignored", home),
            fs::path("/home/user/.config/Kavrel/config.json"));
}

TEST_F(SettingsFile, SavesTheExactFormatAndLoadsItBack) {
  Json cfg = Json::object();
  cfg["mode"] = "main";
  cfg["secret"] = "a1b2c3d4e5f6";
  set_placement(cfg, {{"会議室PC", {1, 2}}, {"ノート", {-9, -9}}});
  // The double just above 1.3 is stored rounded to hundredths, which is why the text below shows
  // 1.3.
  set_speed(cfg, 1.3000000000000003);
  cfg["future"] = Json::parse(R"({"empty": {}, "list": [], "text": "é"})");

  const fs::path path = dir_ / "config.json";
  ASSERT_TRUE(save_config(cfg, path));
  // Two-space indent, each array element on its own line, empty containers as {} and [], and
  // non-ASCII text written as UTF-8 rather than escaped.
  EXPECT_EQ(read(path), R"({
  "mode": "main",
  "secret": "a1b2c3d4e5f6",
  "placement": {
    "会議室PC": [
      1,
      2
    ],
    "ノート": [
      -9,
      -9
    ]
  },
  "speed": 1.3,
  "future": {
    "empty": {},
    "list": [],
    "text": "é"
  }
})");
  // Loading gives back an equal object, the unknown future member included.
  EXPECT_EQ(load_config(path), cfg);
  EXPECT_EQ(load_config(path).dump(), cfg.dump());  // same member order
}

TEST_F(SettingsFile, FirstSaveMakesFoldersAndAnOwnerOnlyFile) {
  const fs::path path = dir_ / "a" / "Kavrel" / "config.json";
  Json cfg = {{"mode", "sub"}};
  ASSERT_TRUE(save_config(cfg, path));
  EXPECT_EQ(load_config(path), cfg);

  if (this_os() != OsKind::windows) {  // Windows keeps it private by the user folder's ACL
    // Only owner read and write remain.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }

  // A later save replaces the whole content and leaves no temporary file behind.
  cfg["key"] = "2222-2222-2222-2222";
  cfg.erase("mode");
  ASSERT_TRUE(save_config(cfg, path));
  EXPECT_EQ(read(path), "{\n  \"key\": \"2222-2222-2222-2222\"\n}");
  // The folder holds only config.json, so the replacing save left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, FailedSaveReportsAndKeepsThePreviousFile) {
  const fs::path blocker = write("not-a-folder", "x");
  // The parent path runs through a regular file, so the folders cannot be made and the save
  // reports false.
  EXPECT_FALSE(save_config({{"mode", "main"}}, blocker / "config.json"));

  const fs::path taken = dir_ / "config.json";
  fs::create_directories(taken / "inside");  // a folder where the file should be
  // A folder at the target path is not replaced by a file; the save fails and leaves it as it was.
  EXPECT_FALSE(save_config({{"mode", "main"}}, taken));
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
  // dir_ still holds just the blocker file and the config.json folder, so the failed saves left no
  // temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(SettingsFile, UnusableFilesLoadAsEmptySettings) {
  const std::string contents[] = {
      "",
      "[]",
      "[1, 2]",
      "\"text\"",
      "42",
      "null",
      "not json",
      "{\"mode\": ",
      "{\"mode\": \"main\"} trailing",
      "{\"name\": \"\xff\"}",     // not UTF-8
      "{\"name\": \"caf\xe9\"}",  // Latin-1
  };
  for (const auto& content : contents) {
    // Each round overwrites the same file; a non-object, truncated JSON, trailing text or invalid
    // UTF-8 all give an empty object.
    EXPECT_EQ(load_config(write("config.json", content)), Json::object()) << content;
  }
  EXPECT_EQ(load_config(dir_ / "missing.json"), Json::object());
  EXPECT_EQ(load_config(dir_), Json::object());  // a folder, not a file
}

TEST(SettingsValues, WrongTypesAndFormsCountAsAbsent) {
  const Json wrong = Json::parse(R"({
    "mode": "Main", "secret": "A1B2C3D4E5F6", "placement": [["pc", [0, 1]]], "key": 42,
    "speed": "1.5", "swap_cmd_ctrl": "no", "swap_ctrl_cmd": 0, "reverse_scroll": "yes",
    "auto_hide": null, "tray_hint_shown": 1})");
  // The same defaults must come from wrong values, from no values and from a top level that is an
  // array rather than an object.
  for (const Json& cfg : {wrong, Json::object(), Json::array()}) {
    SCOPED_TRACE(cfg.dump());
    EXPECT_EQ(cfg_mode(cfg), std::nullopt);
    EXPECT_EQ(cfg_secret(cfg), std::nullopt);
    EXPECT_TRUE(cfg_placement(cfg).empty());
    EXPECT_EQ(cfg_key(cfg), "");
    EXPECT_EQ(cfg_speed(cfg), 1.0);
    // The defaults are not all false: both swap settings and auto_hide default to true, and
    // "swap_ctrl_cmd": 0 counts as absent because it is a number, not a boolean.
    EXPECT_TRUE(cfg_bool(cfg, SWAP_CMD_CTRL));
    EXPECT_TRUE(cfg_bool(cfg, SWAP_CTRL_CMD));
    EXPECT_FALSE(cfg_bool(cfg, REVERSE_SCROLL));
    EXPECT_TRUE(cfg_bool(cfg, AUTO_HIDE));
    EXPECT_FALSE(cfg_bool(cfg, TRAY_HINT_SHOWN));
  }

  const Json good = Json::parse(R"({
    "mode": "sub", "secret": "00ff00ff00ff", "key": "ABCD-EFGH-JKLM-NPQR", "speed": 2,
    "swap_cmd_ctrl": false, "swap_ctrl_cmd": false, "reverse_scroll": true,
    "auto_hide": false, "tray_hint_shown": true})");
  EXPECT_EQ(cfg_mode(good), "sub");
  EXPECT_EQ(cfg_secret(good), "00ff00ff00ff");
  EXPECT_EQ(cfg_key(good), "ABCD-EFGH-JKLM-NPQR");
  EXPECT_EQ(cfg_speed(good), 2.0);
  EXPECT_FALSE(cfg_bool(good, SWAP_CMD_CTRL));
  EXPECT_FALSE(cfg_bool(good, SWAP_CTRL_CMD));
  EXPECT_TRUE(cfg_bool(good, REVERSE_SCROLL));
  EXPECT_FALSE(cfg_bool(good, AUTO_HIDE));
  EXPECT_TRUE(cfg_bool(good, TRAY_HINT_SHOWN));
}

TEST(SettingsValues, SecretAndSpeedMustHaveTheirForm) {
  const std::pair<const char*, bool> secrets[] = {
      {"0123456789ab", true},  {"0123456789a", false},  {"0123456789abc", false},
      {"0123456789aB", false}, {"0123456789ag", false}, {"", false},
  };
  for (const auto& [secret, ok] : secrets) {
    // A secret must be exactly 12 lower-case hex digits.
    EXPECT_EQ(cfg_secret({{"secret", secret}}).has_value(), ok) << secret;
  }

  const std::pair<Json, double> speeds[] = {
      {0.3, 0.3},  {2.0, 2.0}, {1.25, 1.25}, {1, 1.0},       {0.29, 1.0},
      {2.01, 1.0}, {-1, 1.0},  {true, 1.0},  {nullptr, 1.0},
  };
  for (const auto& [stored, expected] : speeds) {
    EXPECT_EQ(cfg_speed({{"speed", stored}}), expected) << stored;
  }
}

TEST(SettingsValues, PlacementKeepsOnlyPairsOfIntegersInFileOrder) {
  const Json cfg = Json::parse(R"({"placement": {
    "Z": [0, 1], "short": [1], "long": [0, 1, 2], "text": "x", "float": [0.5, 1],
    "whole float": [1.0, 0], "bool": [true, 0], "string": [1, "2"], "huge": [3000000000, 0],
    "off grid": [-9, -9], "A": [2, 0]}})");
  // Only two-element integer arrays whose values fit the int pair survive, so the 1.0, true, "2"
  // and 3000000000 entries drop out; Z before A shows the file order is kept, not sorted.
  EXPECT_EQ(cfg_placement(cfg), (Placement{{"Z", {0, 1}}, {"off grid", {-9, -9}}, {"A", {2, 0}}}));
}

TEST(SettingsValues, SetPlacementReplacesTheMapInPlace) {
  Json cfg = Json::parse(R"({"mode": "main", "placement": {"old": [0, 0]}, "secret": "x"})");
  set_placement(cfg, {{"b", {0, 1}}, {"a", {2, 2}}});
  // The new map takes the old one's place between mode and secret, and the old entry is gone.
  EXPECT_EQ(config_text(cfg), R"({
  "mode": "main",
  "placement": {
    "b": [
      0,
      1
    ],
    "a": [
      2,
      2
    ]
  },
  "secret": "x"
})");
}

TEST(SettingsValues, SpeedIsStoredRoundedToHundredthsWithinRange) {
  // Values are rounded to hundredths, so 1.3000000000000003 gives 1.3 and 0.7549999 gives 0.75.
  const std::pair<double, const char*> rows[] = {
      {1.3000000000000003, "1.3"},
      {1.2, "1.2"},
      {1.0, "1.0"},
      {0.7549999, "0.75"},
      {0.1, "0.3"},
      {2.6, "2.0"},
      {NAN, "1.0"},
  };
  // Out-of-range values are clamped to the nearest end, 0.1 to 0.3 and 2.6 to 2.0, and NaN becomes
  // 1.0; whole values dump as 1.0, so the stored number is a floating one.
  for (const auto& [value, text] : rows) {
    Json cfg = Json::object();
    set_speed(cfg, value);
    EXPECT_EQ(cfg["speed"].dump(), text) << value;
  }
}

}  // namespace
}  // namespace kavrel
