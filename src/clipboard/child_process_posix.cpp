#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "clipboard/child_process.h"

extern char** environ;

namespace kavrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::vector<std::string> snapshot_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  return env;
}

// Captured during static initialisation, before any thread could change the environment.
[[maybe_unused]] const bool ENVIRONMENT_CAPTURED = (startup_environment(), true);

// An owned descriptor, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Thin binding: a pipe whose ends no other spawn of this process inherits.
int open_pipe(int fds[2]) {
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return -1;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
#else
  return ::pipe2(fds, O_CLOEXEC);
#endif
}

// A descriptor number above standard error: a program started with one of 0..2 closed would
// otherwise get a pipe end there, and the child's own redirection would overwrite it.
Fd above_stderr(int fd) {
  if (fd > STDERR_FILENO) return Fd(fd);
  Fd moved(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  ::close(fd);
  return moved;
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (open_pipe(fds) != 0) return false;
  read_end = above_stderr(fds[0]);
  write_end = above_stderr(fds[1]);
  return read_end.get() >= 0 && write_end.get() >= 0;
}

std::string env_value(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

// The program's path: as given when it holds a slash, else the first executable file of that
// name on the child's PATH. Resolved here because the child may only call exec.
std::string resolve_program(const std::string& name, const std::vector<std::string>& env) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  std::string path = env_value(env, "PATH");
  if (path.empty()) path = "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Thin binding: no descriptor other than the pipes and standard error reaches the child.
void close_other_descriptors(posix_spawn_file_actions_t* actions, short* flags) {
#if defined(__APPLE__)
  *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  posix_spawn_file_actions_addinherit_np(actions, STDERR_FILENO);
#else
  (void)flags;
  posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
#endif
}

// Spawns the child in a process group of its own with default signal handling; -1 on failure.
pid_t spawn(const std::string& path, const ChildRun& run, int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  close_other_descriptors(&actions, &flags);
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv = c_strings(run.argv);
  std::vector<char*> envp = c_strings(run.env);
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return error == 0 ? pid : -1;
}

// Writes to a pipe whose reader may be gone without raising SIGPIPE in this process: the
// signal is blocked in this thread and a pending one it caused is taken back.
ssize_t write_quietly(int fd, const char* data, size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  ssize_t written = ::write(fd, data, size);
  if (written < 0 && errno == EPIPE && !was_pending) {
    int saved = errno;
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
    errno = saved;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return written;
}

int millis_until(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Feeds the input and collects the output until both are done (the child may close its output
// before it has read all of its input) or the deadline passes; false at the deadline.
bool exchange(Fd& to_child, Fd& from_child, const std::string& input, std::string& output,
              SteadyClock::time_point deadline) {
  ::fcntl(to_child.get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) to_child.reset();
  char buffer[65536];
  while (from_child.get() >= 0 || to_child.get() >= 0) {
    // A closed end has descriptor -1, which poll() skips.
    pollfd fds[2] = {{from_child.get(), POLLIN, 0}, {to_child.get(), POLLOUT, 0}};
    int timeout = millis_until(deadline);
    if (timeout == 0) return false;
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (fds[1].revents != 0) {
      ssize_t n = write_quietly(to_child.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        to_child.reset();  // done, or the child stopped reading
      }
    }
    if (fds[0].revents != 0) {
      ssize_t n = ::read(from_child.get(), buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        from_child.reset();
      }
    }
  }
  return true;
}

// Waits for the child to end until the deadline; its wait status, or none at the deadline.
std::optional<int> wait_until(pid_t pid, SteadyClock::time_point deadline) {
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;
    if (SteadyClock::now() >= deadline) return std::nullopt;
    // The child has closed its output by now and normally ends at once; the pause grows so a
    // straggler costs little.
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

const std::vector<std::string>& startup_environment() {
  static const std::vector<std::string> env = snapshot_environment();
  return env;
}

std::vector<std::string> with_variables(
    std::vector<std::string> env, const std::vector<std::pair<std::string, std::string>>& vars) {
  for (const auto& [name, value] : vars) {
    std::string entry = name + "=" + value;
    auto same_name = [&](const std::string& e) {
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
             e[name.size()] == '=';
    };
    auto found = std::find_if(env.begin(), env.end(), same_name);
    if (found != env.end()) {
      *found = entry;
      env.erase(std::remove_if(std::next(found), env.end(), same_name), env.end());
    } else {
      env.push_back(entry);
    }
  }
  return env;
}

ChildResult run_child(const ChildRun& run) {
  ChildResult result;
  if (run.argv.empty()) return result;
  std::string path = resolve_program(run.argv[0], run.env);
  if (path.empty()) return result;
  Fd child_in, to_child, from_child, child_out;
  if (!make_pipe(child_in, to_child) || !make_pipe(from_child, child_out)) return result;

  auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                           std::chrono::duration<double>(run.timeout));
  pid_t pid = spawn(path, run, child_in.get(), child_out.get());
  if (pid < 0) return result;
  child_in.reset();
  child_out.reset();

  bool finished = exchange(to_child, from_child, run.input, result.output, deadline);
  std::optional<int> status;
  if (finished) status = wait_until(pid, deadline);
  if (!status) {
    ::kill(-pid, SIGKILL);  // the whole group: a shell's children go too
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    result.end = ChildResult::End::timed_out;
    return result;
  }
  if (WIFSIGNALED(*status)) {
    result.end = ChildResult::End::signalled;
    result.status = WTERMSIG(*status);
  } else {
    result.end = ChildResult::End::exited;
    result.status = WEXITSTATUS(*status);
  }
  return result;
}

}  // namespace kavrel
