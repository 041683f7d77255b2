// Start at log-in: the files and registry values each system's implementation writes, read
// back the way the system itself reads them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <QXmlStreamReader>

#include "desktop/mac_autostart.h"
#include "desktop/product.h"
#include "desktop/win_autostart.h"
#include "desktop/xdg_autostart.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// Makes a uniquely named folder under the system temp folder and removes it with everything inside
// when destroyed.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kavrel-autostart-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, which is why the template is a writable
    // std::string.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // Opened in binary mode so the file's bytes come back exactly, newlines included.
  ss << in.rdbuf();
  return ss.str();
}

// Executable paths that need escaping somewhere: spaces, markup, shell and field-code signs.
const std::vector<std::string> EXE_PATHS = {
    "/opt/kavrel/kavrel",
    "/home/u/My Apps/kavrel",
    "/tmp/a&b <c> \"d\" 'e'/kavrel",
    "/tmp/$HOME `x` 100%/back\\slash/kavrel",
    "/tmp/日本語/kavrel",
};

// What a property list reader sees: the top dictionary's keys in order, each array's
// strings and the booleans. Fails the test on any XML error.
struct Plist {
  std::vector<std::string> keys;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::vector<std::string>> arrays;
  std::map<std::string, bool> bools;
};

// key holds the last <key> text seen, so each following value is filed under it; an <array> start
// points array at that key's list until </array>, and strings meanwhile go into the list instead
// of strings.
Plist parse_plist(const std::string& text) {
  Plist out;
  QXmlStreamReader xml(QByteArray::fromStdString(text));
  std::string key;
  std::vector<std::string>* array = nullptr;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      QString name = xml.name().toString();
      if (name == "key") {
        // readElementText consumes the element through its end tag, so no end element for key or
        // string reaches the loop.
        key = xml.readElementText().toStdString();
        out.keys.push_back(key);
      } else if (name == "array") {
        array = &out.arrays[key];
      } else if (name == "string") {
        std::string value = xml.readElementText().toStdString();
        if (array)
          array->push_back(value);
        else
          out.strings[key] = value;
      } else if (name == "true" || name == "false") {
        // Booleans are the empty elements true and false, told apart only by name.
        out.bools[key] = name == "true";
      }
    } else if (xml.isEndElement() && xml.name().toString() == "array") {
      array = nullptr;
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return out;
}

TEST(MacAutostart, WritesALaunchAgentThatStartsTheProgramHidden) {
  for (const std::string& exe : EXE_PATHS) {
    TempDir home;
    // Each path gets a fresh home, so the agent starts absent.
    MacAutostart agent(home.path(), exe);
    EXPECT_FALSE(agent.get());
    agent.set(true);  // LaunchAgents does not exist yet
    ASSERT_TRUE(agent.get());

    std::string label(AGENT_LABEL);
    EXPECT_TRUE(label.ends_with(".kavrel"));
    EXPECT_EQ(agent.agent_path(), home.path() / "Library/LaunchAgents" / (label + ".plist"));
    Plist plist = parse_plist(read_file(agent.agent_path()));
    EXPECT_EQ(plist.keys, (std::vector<std::string>{"Label", "ProgramArguments", "RunAtLoad"}));
    EXPECT_EQ(plist.strings["Label"], label);
    // The program path and --hidden are separate array items, so spaces and shell signs in the
    // path need no quoting.
    EXPECT_EQ(plist.arrays["ProgramArguments"], (std::vector<std::string>{exe, "--hidden"}));
    EXPECT_TRUE(plist.bools["RunAtLoad"]);

    agent.set(true);  // replaces the file
    agent.set(false);
    EXPECT_FALSE(agent.get());
    // Turning off what is already off must not throw.
    EXPECT_NO_THROW(agent.set(false));
  }
}

TEST(XdgAutostart, EntryRunsTheProgramHiddenAndReadsBackExactly) {
  for (const std::string& exe : EXE_PATHS) {
    TempDir config;
    XdgAutostart entry(config.path(), exe);
    EXPECT_FALSE(entry.get());
    entry.set(true);
    ASSERT_TRUE(entry.get());
    EXPECT_EQ(entry.entry_path(), config.path() / "autostart/kavrel.desktop");

    // entry_exec takes the Exec value out of the file text and parse_desktop_exec undoes its
    // quoting, so the whole write and read path is compared with the original arguments.
    std::optional<std::string> exec = entry_exec(read_file(entry.entry_path()));
    ASSERT_TRUE(exec.has_value());
    EXPECT_EQ(parse_desktop_exec(*exec), (std::vector<std::string>{exe, "--hidden"})) << *exec;

    entry.set(false);
    EXPECT_FALSE(entry.get());
    EXPECT_NO_THROW(entry.set(false));
  }
}

TEST(XdgAutostart, ExecIsWrittenInTheFormDesktopsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string exec;
  };
  // A path with a space is quoted; inside quotes $ and " get a backslash and a backslash is
  // doubled, then every backslash is doubled again for the file's string escaping, so one
  // backslash in the path becomes four in the text, while % becomes %%.
  const Case cases[] = {
      {{"/opt/kavrel/kavrel", "--hidden"}, "/opt/kavrel/kavrel --hidden"},
      {{"/home/u/My Apps/kavrel", "--hidden"}, "\"/home/u/My Apps/kavrel\" --hidden"},
      {{"/a\\b", "--hidden"}, "\"/a\\\\\\\\b\" --hidden"},
      {{"/a$b\"c", "--hidden"}, "\"/a\\\\$b\\\\\"c\" --hidden"},
      {{"/100%/k", "--hidden"}, "/100%%/k --hidden"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec(c.args), c.exec);
  // An unclosed quote makes parsing give nullopt.
  EXPECT_FALSE(parse_desktop_exec("\"/unterminated --hidden").has_value());
}

TEST(XdgAutostart, ConfigFolderFollowsXdgConfigHome) {
  EXPECT_EQ(xdg_config_home("/cfg", "/home/u"), fs::path("/cfg"));
  EXPECT_EQ(xdg_config_home("", "/home/u"), fs::path("/home/u/.config"));
  // A relative XDG_CONFIG_HOME is ignored like an empty one; with no home either, the result is an
  // empty path.
  EXPECT_EQ(xdg_config_home("relative", "/home/u"), fs::path("/home/u/.config"));
  EXPECT_EQ(xdg_config_home("", ""), fs::path());
}

TEST(FileAutostart, UnwritableFolderReportsAnError) {
  TempDir dir;
  // A regular file stands in the place of the home or config folder, so the folders under it
  // cannot be created.
  fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  MacAutostart agent(blocker, "/opt/kavrel/kavrel");
  XdgAutostart entry(blocker, "/opt/kavrel/kavrel");
  EXPECT_THROW(agent.set(true), std::system_error);
  EXPECT_THROW(entry.set(true), std::system_error);
  EXPECT_FALSE(agent.get());
  EXPECT_FALSE(entry.get());
}

// A Run key in memory; `broken` makes every call fail as an unopenable key does.
class FakeRunKey : public RunKey {
 public:
  // Maps each Run value name to its command text.
  std::map<std::string, std::string> values;
  bool broken = false;

  std::optional<std::string> read(const std::string& name) override {
    fail_if_broken();
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void write(const std::string& name, const std::string& data) override {
    fail_if_broken();
    values[name] = data;
  }
  bool remove(const std::string& name) override {
    fail_if_broken();
    // Reports whether a value was there to remove.
    return values.erase(name) > 0;
  }

 private:
  void fail_if_broken() {
    // Every override calls this first, so once broken is set no call reads or changes values.
    if (broken) throw std::system_error(std::make_error_code(std::errc::permission_denied));
  }
};

TEST(WinAutostart, RunValueHoldsTheQuotedCommand) {
  FakeRunKey key;
  const std::string exe = "C:\\Program Files\\Kavrel\\kavrel.exe";
  WinAutostart autostart(key, exe);

  key.values["Kavrel"] = "C:\\old\\place.exe";  // someone else's command still counts as on
  EXPECT_TRUE(autostart.get());
  autostart.set(true);
  // The exe path is quoted because it contains spaces, and --hidden follows it.
  EXPECT_EQ(key.values["Kavrel"], "\"C:\\Program Files\\Kavrel\\kavrel.exe\" --hidden");

  autostart.set(false);
  EXPECT_FALSE(autostart.get());
  EXPECT_NO_THROW(autostart.set(false));

  key.broken = true;
  // get turns a failing key into false, while set passes the error on in both directions.
  EXPECT_FALSE(autostart.get());
  EXPECT_THROW(autostart.set(true), std::system_error);
  EXPECT_THROW(autostart.set(false), std::system_error);
}

TEST(Autostart, CheckBoxTextNamesTheSystem) {
  FakeRunKey key;
  EXPECT_EQ(MacAutostart("/h", "/k").check_text(),
            "Mac にログインしたとき Kavrel を自動で起動する");
  EXPECT_EQ(WinAutostart(key, "k").check_text(), "Windows の起動時に Kavrel を自動で起動する");
  EXPECT_EQ(XdgAutostart("/h", "/k").check_text(), "ログインしたとき Kavrel を自動で起動する");
}

}  // namespace
}  // namespace kavrel
