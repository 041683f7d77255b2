// `kavrel --headless`: one line on stderr and exit status 2 when there is nothing usable to run;
// otherwise a main PC and a sub PC that pair, place themselves and stop cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/types.h"
#include "mainpc/peers.h"

namespace {

using kavrel::Json;
namespace test = kavrel::test;

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string rather than
// failing.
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
  // Every path is wrapped in single quotes for the shell, and stdin comes from /dev/null so the
  // program can never wait on the test's terminal.
  const std::string command = std::string("'") + KAVREL_BIN + "' " + args + " >'" + out.string() +
                              "' 2>'" + err.string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  Outcome r;
  // std::system returns a wait status; a run ended by a signal becomes -1, so it can never pass as
  // exit status 2.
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
  // The process id in the directory name keeps test processes running at the same time from
  // sharing files.
  const fs::path dir = fs::temp_directory_path() / ("kavrel-headless-" + std::to_string(getpid()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from an empty directory, so a row without settings can never find the file
    // an earlier row wrote.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path config = dir / "config.json";
    if (row.settings) std::ofstream(config) << *row.settings;

    const Outcome r =
        run_kavrel("--headless --config '" + config.string() + "' " + row.extra_args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    // The first line feed must be the very last byte, so the error is exactly one ended line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    // Refusing to run writes nothing, not even a secret.
    if (row.settings) {
      // The file must read back byte for byte as written, so the program added nothing to it, a
      // secret included.
      EXPECT_EQ(read_file(config), *row.settings);
    }
  }
  fs::remove_all(dir);
}

// --config as the last argument, with no path after it, is refused with status 2 and an error
// naming the switch.
TEST(Headless, ConfigSwitchWithoutAPathEndsWithStatusTwo) {
  const fs::path dir = fs::temp_directory_path() / ("kavrel-headless-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Outcome r = run_kavrel("--headless --config", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--config"), std::string::npos) << r.err;
  fs::remove_all(dir);
}

// A network namespace of its own with only a loopback, so the main PC's real ports (24800 on
// every address, discovery on 24801) and a sub PC's broadcast stay inside it.
class PrivateNet {
 public:
  // The namespace name holds the process id; one left over under that name is deleted first so
  // that adding it can succeed.
  PrivateNet() : name_("kvhl" + std::to_string(getpid())) {
    std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
    // ok_ is true only when the namespace was added and its loopback came up; the test skips
    // otherwise.
    ok_ = std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) == 0 &&
          std::system(("ip -n " + name_ + " link set lo up").c_str()) == 0;
  }
  ~PrivateNet() { std::system(("ip netns del " + name_ + " 2>/dev/null").c_str()); }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool ok_ = false;
};

// kavrel --headless in `net` under host name `host`, without a display; output to files.
class HeadlessPc {
 public:
  HeadlessPc(const PrivateNet& net, const std::string& host, const fs::path& dir)
      : config_(dir / (host + ".json")), out_(dir / (host + ".out")) {
    // sh sets the host name and exec then lets kavrel take over the shell's process; unshare --uts
    // keeps that host name to this run, and DISPLAY is removed so the program finds no display.
    const std::string run = "hostname " + host + " && exec env -u DISPLAY '" + KAVREL_BIN +
                            "' --headless --config '" + config_.string() + "'";
    std::vector<std::string> argv = {"ip",    "netns", "exec", net.name(), "unshare",
                                     "--uts", "sh",    "-c",   run};
    const std::string out = out_.string();
    // The child sends stdout to out_ and stderr to the same path with ".err" appended before exec;
    // if execvp fails it leaves with 127 through _exit, so none of the test process's exit
    // handling runs in the child.
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen(out.c_str(), "w", stdout);
      std::freopen((out + ".err").c_str(), "w", stderr);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~HeadlessPc() {
    // Only a process that was never stopped is killed here; stop() has already reaped its process
    // and set pid_ to -1.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  const fs::path& config() const { return config_; }
  std::string output() const { return read_file(out_); }
  // SIGTERM and the exit status; none when it did not end normally within 10 s.
  std::optional<int> stop() {
    kill(pid_, SIGTERM);
    int raw = 0;
    // Polls without blocking until this exact child is reaped, so that raw holds its wait status.
    const bool ended = test::eventually([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; });
    // A process that ended by a signal yields no status, just like one that never ended.
    status_ = ended && WIFEXITED(raw) ? std::optional<int>(WEXITSTATUS(raw)) : std::nullopt;
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return status_;
  }

 private:
  fs::path config_;
  fs::path out_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

TEST(Headless, MainAndSubPairPlaceThemselvesAndStopOnSigterm) {
  if (geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
  PrivateNet net;
  if (!net.ok()) GTEST_SKIP() << "cannot create a network namespace here";
  // A directory name of its own keeps this test apart from the other tests' files.
  const fs::path dir =
      fs::temp_directory_path() / ("kavrel-headless-run-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  // "away" was taken off the grid before; it must stay off.
  std::ofstream(dir / "hl-main.json") << R"({"mode": "main", "placement": {"away": [-9, -9]}})";
  // The main PC starts first and alone, because the sub PC's settings need the key the main PC
  // prints.
  HeadlessPc main_pc(net, "hl-main", dir);
  static const std::regex key_shape(
      "  セキュリティキー: ([2-9A-HJ-NP-Z]{4}(-[2-9A-HJ-NP-Z]{4}){3})\n");
  std::smatch key;
  std::string shown;
  ASSERT_TRUE(test::eventually([&] {
    shown = main_pc.output();
    return std::regex_search(shown, key, key_shape) &&
           shown.find("準備ができました。このPCの名前: hl-main") != std::string::npos;
  })) << shown;

  // The sub PC's settings hold only the mode and the key captured from the main PC's output.
  std::ofstream(dir / "hl-sub.json") << R"({"mode": "sub", "key": ")" << key[1].str() << R"("})";
  HeadlessPc sub_pc(net, "hl-sub", dir);
  EXPECT_TRUE(test::eventually([&] {
    return sub_pc.output().find("  [connected] メインPCと接続しています\n") != std::string::npos;
  })) << sub_pc.output();
  // The main PC must report both the connection, with hl-sub counted as Windows, and its automatic
  // placement of hl-sub.
  EXPECT_TRUE(test::eventually([&] {
    const std::string out = main_pc.output();
    return out.find("  接続しました: hl-sub(Windows, ") != std::string::npos &&
           out.find("  hl-sub を自動で配置しました。") != std::string::npos;
  })) << main_pc.output();
  // Every line is "HH:MM  text".
  static const std::regex line_shape("([0-9]{2}:[0-9]{2}  [^\n]*\n)*");
  // regex_match has to cover the whole output, so a single line of another shape fails the check.
  EXPECT_TRUE(std::regex_match(main_pc.output(), line_shape)) << main_pc.output();

  const Json saved = Json::parse(read_file(main_pc.config()));
  // The saved placement keeps "away" where it was and adds hl-sub at [1, 2]; the main PC has also
  // saved a secret, though the settings it was given held none.
  EXPECT_EQ(saved["placement"], Json::parse(R"({"away": [-9, -9], "hl-sub": [1, 2]})"));
  EXPECT_TRUE(saved["secret"].is_string());

  // The sub PC stops first; each must end on SIGTERM with exit status 0.
  EXPECT_EQ(sub_pc.stop(), 0);
  EXPECT_EQ(main_pc.stop(), 0);
  fs::remove_all(dir);
}

}  // namespace
