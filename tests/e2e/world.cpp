#include "e2e/world.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "core/settings.h"

#ifndef KAVREL_BIN
#error "KAVREL_BIN names the program under test"
#endif

namespace kavrel::e2e {
namespace fs = std::filesystem;
namespace {

// Names are the prefix, the pid, "_", a serial and "m" or "s", e.g. "kvr1234_1m".
constexpr const char* NS_PREFIX = "kvr";

CommandResult ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  return run_command(ChildOptions{args, {}, "", "", ""}, 10.0);
}

// A timed-out or killed command reports status -1, which throws as well.
void must(const CommandResult& r, const std::string& what) {
  if (r.status != 0) throw std::runtime_error(what + " failed: " + r.err);
}

// Kills what still runs in a namespace and deletes it.
void remove_namespace(const std::string& ns) {
  // The output lists one pid per line; processes still in the namespace are killed before the name
  // is deleted, and the result of the delete is not checked.
  CommandResult pids = ip({"netns", "pids", ns});
  size_t pos = 0;
  while (pos < pids.out.size()) {
    size_t end = pids.out.find('\n', pos);
    if (end == std::string::npos) end = pids.out.size();
    std::string pid = pids.out.substr(pos, end - pos);
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    pos = end + 1;
  }
  ip({"netns", "del", ns});
}

// Namespaces named after a test process that no longer exists are left-overs of a killed run.
void remove_stale_namespaces() {
  std::error_code ec;
  // The error_code overload means a missing /run/netns simply yields no entries.
  for (const auto& entry : fs::directory_iterator("/run/netns", ec)) {
    std::string name = entry.path().filename();
    std::smatch m;
    static const std::regex ours(std::string(NS_PREFIX) + "([0-9]+)_[0-9]+[ms]");
    if (!std::regex_match(name, m, ours)) continue;
    pid_t owner = std::stoi(m[1]);
    // Only ESRCH means the owner is gone; a process that exists but cannot be signalled keeps its
    // namespaces.
    if (::kill(owner, 0) != 0 && errno == ESRCH) remove_namespace(name);
  }
}

bool has_program(const std::string& name) {
  // The shell's command -v exits with 0 only when the name resolves.
  CommandResult r = run_command(ChildOptions{{"sh", "-c", "command -v " + name}, {}, "", "", ""});
  return r.status == 0;
}

}  // namespace

std::string missing_facilities() {
  if (geteuid() != 0) return "network namespaces need root; run the end-to-end tests as root";
  for (const char* tool : {"ip", "Xvfb", "xclip"}) {
    if (!has_program(tool))
      return std::string(tool) + " is not installed (scripts/setup installs it)";
  }
  // Serial 0 is never used by NetPair, whose serial starts at 1, so the probe cannot clash with a
  // live pair.
  std::string probe = std::string(NS_PREFIX) + std::to_string(getpid()) + "_0m";
  CommandResult r = ip({"netns", "add", probe});
  if (r.status != 0) return "cannot create a network namespace here: " + r.err;
  ip({"netns", "del", probe});
  return "";
}

NetPair::NetPair() {
  // Shared by every NetPair in this process so each pair gets distinct names.
  static std::atomic<int> serial{1};
  remove_stale_namespaces();
  std::string base =
      std::string(NS_PREFIX) + std::to_string(getpid()) + "_" + std::to_string(serial.fetch_add(1));
  main_ns_ = base + "m";
  sub_ns_ = base + "s";
  // Each veth end is named after the namespace that holds it.
  main_dev_ = main_ns_;
  sub_dev_ = sub_ns_;
  // On any failure both namespaces are removed, including one never created, before the error goes
  // on.
  try {
    must(ip({"netns", "add", main_ns_}), "ip netns add");
    must(ip({"netns", "add", sub_ns_}), "ip netns add");
    must(ip({"link", "add", main_dev_, "netns", main_ns_, "type", "veth", "peer", "name", sub_dev_,
             "netns", sub_ns_}),
         "ip link add veth");
    for (const auto& [ns, dev, addr] :
         {std::tuple{main_ns_, main_dev_, main_ip_ + "/24"},
          std::tuple{sub_ns_, sub_dev_, std::string("10.99.0.2/24")}}) {
      must(ip({"-n", ns, "addr", "add", addr, "dev", dev}), "ip addr add");
      must(ip({"-n", ns, "link", "set", "lo", "up"}), "ip link set lo up");
      must(ip({"-n", ns, "link", "set", dev, "up"}), "ip link set up");
      // The default route lets the program learn its LAN address; it leads only to the peer.
      must(ip({"-n", ns, "route", "replace", "default", "dev", dev}), "ip route default");
      // A host route for the limited broadcast address sends broadcasts out of the veth.
      must(ip({"-n", ns, "route", "replace", "255.255.255.255/32", "dev", dev}),
           "ip route broadcast");
    }
  } catch (...) {
    remove_namespace(main_ns_);
    remove_namespace(sub_ns_);
    throw;
  }
}

NetPair::~NetPair() {
  remove_namespace(main_ns_);
  remove_namespace(sub_ns_);
}

void NetPair::change_main_ip(const std::string& ip_addr) {
  // The old address goes first: removing a primary address also removes the others of its subnet.
  must(ip({"-n", main_ns_, "addr", "del", main_ip_ + "/24", "dev", main_dev_}), "ip addr del");
  must(ip({"-n", main_ns_, "addr", "add", ip_addr + "/24", "dev", main_dev_}), "ip addr add");
  // Losing its last address flushed the device's routes.
  must(ip({"-n", main_ns_, "route", "replace", "default", "dev", main_dev_}), "ip route default");
  must(ip({"-n", main_ns_, "route", "replace", "255.255.255.255/32", "dev", main_dev_}),
       "ip route broadcast");
  // Updated only after every command has succeeded.
  main_ip_ = ip_addr;
}

Pc::Pc(std::string hostname, std::string netns, int width, int height)
    : hostname_(std::move(hostname)), netns_(std::move(netns)), x_(width, height) {
  // mkdtemp replaces the X's in place; the directory becomes the program's HOME.
  std::string tmpl = (fs::temp_directory_path() / "kavrel-e2e-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  home_ = tmpl;
}

Pc::~Pc() {
  // The child is killed and reaped before its home directory is removed.
  process_.reset();
  std::error_code ec;
  fs::remove_all(home_, ec);
}

void Pc::start(const Json& config) {
  // A restart kills the running program but keeps its output for failure reports and the sanitizer
  // scan.
  if (process_) {
    process_->signal(SIGKILL);
    previous_transcripts_ += transcript();
    process_.reset();
  }
  {
    // The stream closes at the end of this block, so the file is complete before the program
    // starts.
    std::ofstream out(config_path(), std::ios::binary | std::ios::trunc);
    out << config.dump(2);
  }
  ChildOptions options;
  options.argv = {KAVREL_BIN, "--headless", "--config", config_path().string()};
  options.env = {{"HOME", home_.string()},
                 {"DISPLAY", x_.name()},
                 {"XAUTHORITY", ""},
                 {"LANG", "C.UTF-8"},
                 {"LC_ALL", "C.UTF-8"}};
  options.netns = netns_;
  options.hostname = hostname_;
  process_ = std::make_unique<Child>(options);
}

Json Pc::saved_config() const {
  return load_config(config_path());
}

std::optional<std::string> log_text(const std::string& line) {
  // A log line is two-digit hours and minutes, two spaces, then the text, e.g. "12:34  接続しました"
  // yields "接続しました"; other lines are ignored.
  static const std::regex shape("[0-9]{2}:[0-9]{2}  (.*)");
  std::smatch m;
  if (!std::regex_match(line, m, shape)) return std::nullopt;
  return m[1].str();
}

std::optional<std::string> Pc::wait_log(const std::function<bool(const std::string&)>& match,
                                        double seconds, size_t from) {
  // Needs start() to have run, since process_ is dereferenced.
  return process_->wait_line(
      [&](const std::string& line) {
        auto text = log_text(line);
        return text && match(*text);
      },
      seconds, from);
}

std::string Pc::transcript() const {
  std::string text = previous_transcripts_;
  if (process_) {
    text += "--- " + hostname_ + " stdout\n" + process_->out_text();
    text += "--- " + hostname_ + " stderr\n" + process_->err_text();
  }
  return text;
}

std::string Pc::sanitizer_reports() const {
  // Scans earlier transcripts, stdout included, together with the current program's stderr.
  std::string all = previous_transcripts_ + (process_ ? process_->err_text() : "");
  std::string found;
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "runtime error:", "WARNING: ThreadSanitizer"}) {
    // Joins the marks found, e.g. "runtime error:, WARNING: ThreadSanitizer".
    if (all.find(mark) != std::string::npos) found += std::string(found.empty() ? "" : ", ") + mark;
  }
  return found;
}

std::optional<int> Pc::stop() {
  // A program that does not end within 10 s is left running and the result is empty; the Child
  // destructor kills it later.
  process_->signal(SIGTERM);
  return process_->wait_exit(10.0);
}

}  // namespace kavrel::e2e
