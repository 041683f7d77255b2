/*
 * Tests run_child, which starts a program from an argument list with only the given environment,
 * feeds it input text, stops it after a time limit in seconds, and reports how it ended, its
 * status and its output. The cases cover exit codes, signals, time-outs, missing programs, large
 * data flowing both ways at once, descriptors that must not be inherited, and descendants that
 * must die on a time-out. The last test checks the start-up environment snapshot and how
 * with_variables merges settings into it.
 */
#include "clipboard/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace kavrel {
namespace {

using End = ChildResult::End;

TEST(ChildProcess, RunsToItsEnd) {
  // 4 << 20 is 4194304 bytes, so cat can only finish if its output is drained while its input is
  // still being written; a runner that wrote all input first would block on both pipes.
  const std::string big(4 << 20, 'x');  // far beyond a pipe's buffer in both directions
  struct Case {
    const char* name;
    ChildRun run;
    End end;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"output and exit status",
       {{"/bin/sh", "-c", "printf 'a\\nb'; exit 3"}, {}, "", 3},
       End::exited,
       3,
       "a\nb"},
      {"input comes back", {{"/bin/cat"}, {}, "日本\r\n", 3}, End::exited, 0, "日本\r\n"},
      {"large input and output at once", {{"/bin/cat"}, {}, big, 3}, End::exited, 0, big},
      {"input goes on after the child closes its output",
       {{"/bin/sh", "-c", "exec >/dev/null; test \"$(wc -c)\" = " + std::to_string(big.size())},
        {},
        big,
        3},
       End::exited,
       0,
       ""},
      {"input the child never reads",
       {{"/bin/sh", "-c", "exit 0"}, {}, big, 3},
       End::exited,
       0,
       ""},
      {"only the given environment",
       {{"/bin/sh", "-c", "printf '%s|%s' \"$LANG\" \"${HOME-unset}\""}, {"LANG=x.UTF-8"}, "", 3},
       End::exited,
       0,
       "x.UTF-8|unset"},
      {"a bare name is looked up in the child's PATH",
       {{"sh", "-c", "printf ok"}, {"PATH=/nowhere:/bin"}, "", 3},
       End::exited,
       0,
       "ok"},
      {"killed by a signal",
       {{"/bin/sh", "-c", "kill -9 $$"}, {}, "", 3},
       End::signalled,
       SIGKILL,
       ""},
      {"time-out kills and keeps what came before",
       {{"/bin/sh", "-c", "printf early; exec sleep 30"}, {}, "", 0.3},
       End::timed_out,
       0,
       "early"},
      {"missing program", {{"kavrel-no-such-tool"}, {"PATH=/bin"}, "", 3}, End::not_started, 0, ""},
      {"missing path", {{"/nonexistent/tool"}, {}, "", 3}, End::not_started, 0, ""},
  };
  // Each case runs a fresh child; an empty environment list means the child gets no variables at
  // all, which is why HOME reads as unset in the environment case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = run_child(c.run);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.status, c.status);
    // EXPECT_TRUE with only the size in the message, so a mismatch on the 4 MiB cases does not
    // print both strings.
    EXPECT_TRUE(r.output == c.output) << "output of " << r.output.size() << " bytes";
  }
}

// kill(pid, 0) fails only once the pid is fully gone; a process that is not our child may linger
// as a zombie, so the state letter after the last ") " in /proc stat is checked, using rfind
// because the command name in parentheses can itself contain ") ".
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto state = line.rfind(") ");  // a zombie has ended; only its parent has not reaped it yet
  return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
}

// The shell prints the background sleep's pid and then waits; a time-out that killed only the
// shell would leave that sleep running, so its end is polled for up to 10 seconds.
TEST(ChildProcess, TimeOutKillsWhatTheChildStarted) {
  ChildResult r = run_child({{"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, {}, "", 0.3});
  ASSERT_EQ(r.end, End::timed_out);
  pid_t grandchild = std::stoi(r.output);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!process_gone(grandchild) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(process_gone(grandchild));
}

// The pipe ends are moved to 100 or above and the originals closed; the child lists its own open
// descriptors and none of them may equal either end.
TEST(ChildProcess, OurOtherDescriptorsDoNotReachTheChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Inheritable on purpose, and numbered apart from what the child's shell opens itself.
  for (int& fd : fds) {
    int high = ::fcntl(fd, F_DUPFD, 100);
    ::close(fd);
    fd = high;
  }
  ChildResult r = run_child({{"/bin/sh", "-c", "cd /proc/$$/fd && echo *"}, {}, "", 3});
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_EQ(r.end, End::exited);
  std::istringstream listed(r.output);
  for (std::string fd; listed >> fd;) {
    EXPECT_NE(std::stoi(fd), fds[0]) << r.output;
    EXPECT_NE(std::stoi(fd), fds[1]) << r.output;
  }
}

// A variable set after start must not show up in the snapshot; with_variables replaces the first
// LANG in place, drops the later duplicate and appends unknown names in the order given.
TEST(ChildProcess, StartupEnvironmentIgnoresLaterChanges) {
  ::setenv("KAVREL_SET_AFTER_START", "1", 1);
  for (const std::string& entry : startup_environment()) {
    EXPECT_NE(entry.rfind("KAVREL_SET_AFTER_START=", 0), 0u);
  }
  EXPECT_EQ(with_variables({"A=1", "LANG=C", "LANG=x"}, {{"LANG", "u8"}, {"B", "2"}}),
            (std::vector<std::string>{"A=1", "LANG=u8", "B=2"}));
}

}  // namespace
}  // namespace kavrel
