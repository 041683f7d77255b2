/*
 * Tests MacClipboard, which reads text by running a paste tool and writes it by feeding a copy
 * tool, each under a time limit; here both tools are shell scripts in a temporary directory
 * sharing a file named clip. Pasted bytes come back as valid UTF-8, with no result on a time-out
 * or a missing tool. Copying turns CR LF into LF, runs the tool with a fixed UTF-8 locale from the
 * start-up environment, and returns the text it stored even when the tool fails.
 */
#include "clipboard/mac_clipboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// Stand-ins for the macOS tools: a paste tool that prints a file and a copy tool that stores
// its input and the locale it was given.
class MacClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kavrel-clip-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created directory's name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a sh script and marks it 0755 so it can be run as a program.
  std::string tool(const std::string& name, const std::string& body) {
    fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string paste_tool() { return tool("paste", "cat '" + path("clip") + "'"); }
  std::string copy_tool() {
    return tool("copy",
                "printf '%s|%s|%s' \"$LANG\" \"$LC_ALL\" \"${KAVREL_SET_LATER-unset}\" > '" +
                    path("env") + "'; cat > '" + path("clip") + "'");
  }

  fs::path dir_;
};

TEST_F(MacClipboardTest, PasteGivesUtf8TextOrNone) {
  struct Case {
    const char* name;
    std::string tool_body;  // empty: the tool that prints the clip file
    std::string stored;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Japanese text with line breaks", "", "日本語\nabc\n", "日本語\nabc\n"},
      {"invalid bytes replaced", "",
       "a\xFF"
       "b\xE3\x81",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"empty clipboard", "", "", ""},
      {"a failing tool gives what it printed", "printf partial; exit 1", "", "partial"},
      {"time-out gives none", "exec sleep 30", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("clip", c.stored);
    std::string paste = c.tool_body.empty() ? paste_tool() : tool("odd-paste", c.tool_body);
    // A 0.3 second limit keeps the sleeping tool's case short.
    MacClipboard clipboard({.paste = paste, .copy = copy_tool(), .timeout = 0.3});
    EXPECT_EQ(clipboard.clip_get(), c.expected);
  }
  // A tool that does not exist gives no text, like a time-out, while a tool that fails still gives
  // what it printed.
  MacClipboard missing({.paste = path("no-such-tool"), .copy = copy_tool(), .timeout = 3});
  EXPECT_EQ(missing.clip_get(), std::nullopt);
}

// LANG is C in this process, yet the copy tool sees en_US.UTF-8 for both LANG and LC_ALL and no
// trace of the later variable; only the CR LF pairs become LF, the lone final CR stays.
TEST_F(MacClipboardTest, CopyStoresLfFormWithUtf8LocaleAndPasteGivesItBack) {
  ::setenv("KAVREL_SET_LATER", "1", 1);  // not part of the start-up environment
  ::setenv("LANG", "C", 1);
  MacClipboard clipboard({.paste = paste_tool(), .copy = copy_tool(), .timeout = 3});
  std::string set = clipboard.clip_set("a\r\nb\r\n日本\r");
  EXPECT_EQ(set, "a\nb\n日本\r");
  EXPECT_EQ(read("clip"), set);
  EXPECT_EQ(read("env"), "en_US.UTF-8|en_US.UTF-8|unset");
  EXPECT_EQ(clipboard.clip_get(), set);
}

// Neither a missing copy tool nor one that times out changes the result: the LF form is returned
// either way.
TEST_F(MacClipboardTest, CopyThatFailsStillReturnsTheAdjustedText) {
  for (const std::string& copy : {path("no-such-tool"), tool("slow-copy", "exec sleep 30")}) {
    MacClipboard clipboard({.paste = paste_tool(), .copy = copy, .timeout = 0.3});
    EXPECT_EQ(clipboard.clip_set("x\r\ny"), "x\ny") << copy;
  }
}

}  // namespace
}  // namespace kavrel
