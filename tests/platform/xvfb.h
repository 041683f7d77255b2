#pragma once
// A private X server for one test: Xvfb on a display number it picks itself (-displayfd), with
// no TCP listener, stopped when the object goes away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kavrel::test {

class Xvfb {
 public:
  // Starts Xvfb with one screen of w x h; none (and `why` filled in) when it cannot run here.
  static std::unique_ptr<Xvfb> start(int w, int h, std::string& why) {
    if (!on_path("Xvfb")) {
      why = "Xvfb is not installed; X11 tests need it (Debian package xvfb)";
      return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      why = "pipe failed";
      return nullptr;
    }
    // The write end must survive exec so that Xvfb can report its display number on it.
    const int report_fd = dup(fds[1]);
    close(fds[1]);
    const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
    const std::string fd_text = std::to_string(report_fd);
    std::vector<std::string> args = {"Xvfb",    "-displayfd", fd_text, "-nolisten", "tcp",
                                     "-screen", "0",          screen,  "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(report_fd);
    if (rc != 0) {
      close(fds[0]);
      why = "Xvfb could not be started";
      return nullptr;
    }
    std::unique_ptr<Xvfb> server(new Xvfb(pid));
    const std::string number = read_line(fds[0], std::chrono::seconds(10));
    close(fds[0]);
    if (number.empty()) {
      why = "Xvfb did not report a display within 10 s";
      return nullptr;
    }
    server->display_ = ":" + number;
    return server;
  }

  ~Xvfb() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  // The display name to connect to, such as ":3".
  const std::string& display() const { return display_; }

 private:
  explicit Xvfb(pid_t pid) : pid_(pid) {}

  static bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
      const std::size_t end = dirs.find(':', start);
      const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
      if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return false;
  }

  // Digits up to the first newline, or "" when none arrive before the deadline.
  static std::string read_line(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return {};
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
  }

  pid_t pid_;
  std::string display_;
};

// Sets $DISPLAY (or clears it, for an empty name) for one scope and restores it afterwards.
class DisplayEnv {
 public:
  explicit DisplayEnv(const std::string& name) {
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    if (name.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", name.c_str(), 1);
    }
  }
  ~DisplayEnv() {
    if (saved_) {
      setenv("DISPLAY", saved_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  DisplayEnv(const DisplayEnv&) = delete;
  DisplayEnv& operator=(const DisplayEnv&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Polls `condition` until it holds or `limit` has passed; true when it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kavrel::test
