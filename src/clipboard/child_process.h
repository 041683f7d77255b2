#pragma once
// Runs a short-lived helper program: its own environment, text piped in and out, a time-out
// after which it is killed. No shell is involved.
#include <string>
#include <utility>
#include <vector>

namespace kavrel {

struct ChildRun {
  // argv[0] is the program: a path, or a name looked up in the PATH of `env`.
  std::vector<std::string> argv;
  // The child's whole environment, as "NAME=value" entries.
  std::vector<std::string> env;
  // Written to the child's standard input, which is then closed.
  std::string input;
  // Seconds for the whole run; the child (and its process group) is killed past it.
  double timeout = 3.0;
};

struct ChildResult {
  enum class End { exited, signalled, timed_out, not_started };
  End end = End::not_started;
  int status = 0;      // exit status, or the signal number when signalled
  std::string output;  // everything read from standard output (partial after a time-out)
};

// Runs the program to its end or the time-out and reaps it. Standard error is inherited; no
// other descriptor of ours reaches the child. Any thread; blocks up to `timeout`.
ChildResult run_child(const ChildRun& run);

// The environment as it was when the program started, as "NAME=value" entries.
const std::vector<std::string>& startup_environment();

// `env` with each named variable set to its value (replaced where present, else appended).
std::vector<std::string> with_variables(
    std::vector<std::string> env, const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace kavrel
