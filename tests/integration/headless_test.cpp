// `kavrel --headless` refuses to run, with one line on stderr and exit status 2, when it has
// nothing usable to run: bad arguments, no mode, or a sub PC without a well-formed key.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args` (already quoted for the shell).
Outcome run_kavrel(const std::string& args, const fs::path& dir) {
  const fs::path out = dir / "stdout", err = dir / "stderr";
  const std::string command = std::string("'") + KAVREL_BIN + "' " + args + " >'" + out.string() +
                              "' 2>'" + err.string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  Outcome r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

TEST(Headless, NothingUsableToRunEndsWithStatusTwo) {
  struct Row {
    const char* what;
    std::optional<std::string> settings;  // none: no settings file at all
    const char* extra_args;
    const char* says;  // a part of the error line
  };
  const Row rows[] = {
      {"no settings file", std::nullopt, "", "mode"},
      {"settings without a mode", R"({"secret": "0123456789ab"})", "", "mode"},
      {"a mode of another name", R"({"mode": "both"})", "", "mode"},
      {"settings that are not an object", R"(["main"])", "", "mode"},
      {"sub PC without a key", R"({"mode": "sub"})", "", "key"},
      {"sub PC with a key of 15 symbols", R"({"mode": "sub", "key": "2345-6789-ABCD-EFG"})", "",
       "key"},
      {"sub PC with a key holding O", R"({"mode": "sub", "key": "2345-6789-ABCD-EFGO"})", "",
       "key"},
      {"an unknown argument", R"({"mode": "main"})", "--bogus", "--bogus"},
  };
  const fs::path dir = fs::temp_directory_path() / ("kavrel-headless-" + std::to_string(getpid()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path config = dir / "config.json";
    if (row.settings) std::ofstream(config) << *row.settings;

    const Outcome r =
        run_kavrel("--headless --config '" + config.string() + "' " + row.extra_args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    // Refusing to run writes nothing, not even a secret.
    if (row.settings) {
      EXPECT_EQ(read_file(config), *row.settings);
    }
  }
  fs::remove_all(dir);
}

TEST(Headless, ConfigSwitchWithoutAPathEndsWithStatusTwo) {
  const fs::path dir = fs::temp_directory_path() / ("kavrel-headless-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Outcome r = run_kavrel("--headless --config", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--config"), std::string::npos) << r.err;
  fs::remove_all(dir);
}

}  // namespace
