#pragma once
// Child processes for the end-to-end tests: started with their own environment, optionally
// inside a network namespace under a host name of their own, with stdout and stderr collected
// line by line on a reader thread.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kavrel::e2e {

struct ChildOptions {
  std::vector<std::string> argv;
  // Variables set on top of (or, with an empty value, removed from) this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Network namespace (a name under /run/netns) to enter before the program starts.
  std::string netns;
  // When set, the child gets a UTS namespace of its own with this host name.
  std::string hostname;
  // Written to the child's stdin, which is then closed.
  std::string input;
};

class Child {
 public:
  // Starts the program; throws std::runtime_error when it cannot be started.
  explicit Child(const ChildOptions& options);
  // Kills the child if it still runs and reaps it.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Sends a signal unless the child has been reaped.
  void signal(int sig);
  // True until the child has ended (reaps it when it has).
  bool running();
  // Waits up to `seconds` for the child to end: its wait status, or none.
  std::optional<int> wait_exit(double seconds);

  // Everything written so far, whole lines only (stdout), or as it stands (stderr).
  std::vector<std::string> out_lines() const;
  std::string err_text() const;
  // All of stdout so far, an unfinished last line included.
  std::string out_text() const;
  // Waits up to `seconds` until both output pipes have reached their end.
  bool wait_drained(double seconds) const;
  // How many whole stdout lines have arrived so far.
  size_t line_count() const;
  // Waits up to `seconds` for a stdout line, from line `from` on, that satisfies `match`; that
  // line, or none (at once when the child's output has ended).
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                       double seconds, size_t from = 0) const;

 private:
  void read_loop(int out_fd, int err_fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  int stop_read_ = -1;  // wakes the reader when the child object goes
  int stop_write_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::string partial_;             // guarded by mutex_
  std::string err_;                 // guarded by mutex_
  bool drained_ = false;            // guarded by mutex_
};

struct CommandResult {
  int status = -1;  // exit code; -1 when it did not end in time or was killed
  std::string out;
  std::string err;
};

// Runs a short command to its end (killed after `seconds`).
CommandResult run_command(const ChildOptions& options, double seconds = 10.0);

// Polls `condition` every few milliseconds until it holds or `seconds` have passed.
bool eventually(const std::function<bool()>& condition, double seconds);

}  // namespace kavrel::e2e
