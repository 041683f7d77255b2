/*
 * Starts programs as forked children and collects what they print. The Child constructor builds
 * argv and the environment before fork, so the forked child only makes system calls until execve.
 * A close-on-exec "fail" pipe carries any setup error back, and reaching its end tells the parent
 * the exec happened. A reader thread polls stdout, stderr and a stop pipe, splits stdout into
 * lines under mutex_ and wakes waiters through changed_, which wait_line and wait_drained sleep
 * on. running() reaps the child and caches its status, and signal and wait_exit depend on that
 * cache.
 */
#include "e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>

// The parent's own environment, which merged_env uses as the base for the child's variables.
extern char** environ;

namespace kavrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Turns fractional seconds into a steady-clock deadline, e.g. 0.2 becomes now plus 200 ms; used by
// wait_drained, wait_line and eventually.
Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void make_pipe(int fds[2]) {
  // O_CLOEXEC keeps every pipe end out of the started program except what dup2 puts on 0, 1 and 2,
  // and makes the fail pipe's write end vanish on a successful exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
}

// A map keyed by name lets the options override inherited variables and collapses duplicates, so
// the result comes out sorted by name; inherited entries without '=' are dropped.
std::vector<std::string> merged_env(const ChildOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    // An empty value removes the variable, e.g. {"XAUTHORITY", ""} drops it, so no variable can be
    // set to an empty string this way.
    if (v.empty()) {
      vars.erase(k);
    } else {
      vars[k] = v;
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// Writes the whole buffer to a descriptor from the forked child: async-signal-safe calls only.
void child_fail(int fd, const char* what) {
  // errno is saved before the writes, which may overwrite it.
  int err = errno;
  ssize_t n = write(fd, what, strlen(what));
  n = write(fd, ": ", 2);
  const char* msg = strerror(err);
  n = write(fd, msg, strlen(msg));
  (void)n;
  // _exit skips the exit handlers and stdio buffers copied from the parent; 127 marks a start that
  // failed.
  _exit(127);
}

}  // namespace

Child::Child(const ChildOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("Child: empty argv");
  // Everything the forked child needs is prepared here: after fork only system calls remain.
  std::vector<std::string> env = merged_env(options);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The namespace file is opened in the parent, so a missing namespace throws here instead of
  // failing inside the child.
  int ns_fd = -1;
  if (!options.netns.empty()) {
    std::string path = "/run/netns/" + options.netns;
    ns_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns_fd < 0) throw std::runtime_error("open " + path + ": " + strerror(errno));
  }
  int in[2], out[2], err[2], fail[2], stop[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  make_pipe(fail);
  make_pipe(stop);
  // A null host means the child keeps the parent's UTS namespace and host name.
  const char* host = options.hostname.empty() ? nullptr : options.hostname.c_str();
  size_t host_len = options.hostname.size();
  // Recorded before fork so the child can tell whether its parent already died.
  pid_t parent = getpid();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork: " + std::string(strerror(errno)));
  if (pid_ == 0) {
    // A test runner that dies takes its programs with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, the death signal would never come; a different parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    // The duplicated descriptors lack O_CLOEXEC, so they survive exec while the original pipe ends
    // close.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (ns_fd >= 0 && setns(ns_fd, CLONE_NEWNET) != 0) child_fail(fail[1], "setns");
    if (host) {
      // A private UTS namespace keeps sethostname from renaming the machine the tests run on.
      if (unshare(CLONE_NEWUTS) != 0) child_fail(fail[1], "unshare");
      if (sethostname(host, host_len) != 0) child_fail(fail[1], "sethostname");
    }
    // argv[0] is tried as a path first; only if that fails is it looked up with execvpe.
    execve(argv[0], argv.data(), envp.data());
    execvpe(argv[0], argv.data(), envp.data());
    child_fail(fail[1], argv[0]);
  }
  // The parent must close its copy of fail[1], or the read below would never see end-of-file.
  if (ns_fd >= 0) close(ns_fd);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(fail[1]);
  std::string failure;
  char buf[256];
  ssize_t n;
  while ((n = read(fail[0], buf, sizeof buf)) > 0) failure.append(buf, static_cast<size_t>(n));
  close(fail[0]);
  if (!options.input.empty()) {
    ssize_t w = write(in[1], options.input.data(), options.input.size());
    (void)w;
  }
  close(in[1]);
  // A constructor that throws runs no destructor, so the failed child is reaped and every
  // remaining pipe end closed here.
  if (!failure.empty()) {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(out[0]);
    close(err[0]);
    close(stop[0]);
    close(stop[1]);
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + failure);
  }
  stop_write_ = stop[1];
  stop_read_ = stop[0];
  // The reader thread owns the stdout and stderr read ends from here on and closes them itself.
  reader_ = std::thread([this, o = out[0], e = err[0]] { read_loop(o, e); });
}

Child::~Child() {
  // Kill and reap first, then wake the reader through the stop pipe, since a program's own
  // children may keep the output pipes open forever; only then is joining it sure to return.
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait_exit(10.0);
  }
  if (stop_write_ >= 0) {
    ssize_t w = write(stop_write_, "x", 1);
    (void)w;
  }
  if (reader_.joinable()) reader_.join();
  if (stop_write_ >= 0) close(stop_write_);
  if (stop_read_ >= 0) close(stop_read_);
}

void Child::read_loop(int out_fd, int err_fd) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop_read_, POLLIN, 0}};
  // Counts only the two output pipes; the stop pipe ends the loop by itself.
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop request wins over pending output: anything still unread stays unread.
    if (fds[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // End-of-file or an error closes that pipe; a descriptor of -1 is ignored by poll from then
      // on.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::lock_guard lock(mutex_);
      if (i == 1) {
        err_.append(buf, static_cast<size_t>(n));
        continue;
      }
      // Stdout accumulates in partial_ and is cut at each '\n', e.g. "a\nb" yields the line "a"
      // and leaves "b" waiting.
      partial_.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
      // Woken after every stdout chunk so wait_line rescans the new lines.
      changed_.notify_all();
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  std::lock_guard lock(mutex_);
  // Set however the loop ended, by end-of-file, stop request or poll error.
  drained_ = true;
  changed_.notify_all();
}

void Child::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

bool Child::running() {
  // Once reaped, the pid may belong to another process, so waitpid is not called again.
  if (pid_ < 0 || status_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  // An error from waitpid also counts as not running.
  return r == 0;
}

std::optional<int> Child::wait_exit(double seconds) {
  // Polls running() every few milliseconds; status_ stays empty when the child outlives the
  // timeout.
  eventually([this] { return !running(); }, seconds);
  return status_;
}

std::vector<std::string> Child::out_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string Child::out_text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& line : lines_) text += line + "\n";
  return text + partial_;
}

bool Child::wait_drained(double seconds) const {
  std::unique_lock lock(mutex_);
  // The predicate form returns true if drained_ holds even when the deadline has passed.
  return changed_.wait_until(lock, after(seconds), [this] { return drained_; });
}

std::string Child::err_text() const {
  std::lock_guard lock(mutex_);
  return err_;
}

size_t Child::line_count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::optional<std::string> Child::wait_line(const std::function<bool(const std::string&)>& match,
                                            double seconds, size_t from) const {
  auto deadline = after(seconds);
  std::unique_lock lock(mutex_);
  size_t seen = from;
  while (true) {
    for (; seen < lines_.size(); ++seen) {
      if (match(lines_[seen])) return lines_[seen];
    }
    // A child that has closed its output will write no further line.
    if (drained_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; seen < lines_.size(); ++seen) {
        if (match(lines_[seen])) return lines_[seen];
      }
      return std::nullopt;
    }
  }
}

CommandResult run_command(const ChildOptions& options, double seconds) {
  CommandResult result;
  Child child(options);
  std::optional<int> status = child.wait_exit(seconds);
  // No status means it outlived the timeout: it is killed and status stays -1, as it does for a
  // child ended by a signal.
  if (!status) {
    child.signal(SIGKILL);
    child.wait_exit(5.0);
  } else if (WIFEXITED(*status)) {
    result.status = WEXITSTATUS(*status);
  }
  // The reader may still be draining the pipes (a daemon child may even hold them open).
  child.wait_drained(2.0);
  result.out = child.out_text();
  result.err = child.err_text();
  return result;
}

bool eventually(const std::function<bool()>& condition, double seconds) {
  auto deadline = after(seconds);
  while (true) {
    if (condition()) return true;
    // The condition is checked once more at the deadline, so one that became true during the last
    // sleep still counts, even with zero seconds.
    if (Clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace kavrel::e2e
