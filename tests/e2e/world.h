#pragma once
// The stage of the end-to-end tests: two network namespaces joined by a veth pair, and per PC
// an Xvfb, a temporary home folder with its settings file and a real kavrel process.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/types.h"
#include "e2e/process.h"
#include "e2e/xdisplay.h"

namespace kavrel::e2e {

// Why these tests cannot run here (not root, no namespaces, no Xvfb); empty when they can.
std::string missing_facilities();

// Two namespaces, "main" with 10.99.0.1 and "sub" with 10.99.0.2, joined by a veth pair. Each
// has loopback up, a default route and a route for 255.255.255.255 on its veth end, so every
// packet a program sends stays between the two. Deleted (with whatever still runs in them) when
// the object goes, and left-overs of runs that died are removed when the next one starts.
class NetPair {
 public:
  NetPair();
  ~NetPair();
  NetPair(const NetPair&) = delete;
  NetPair& operator=(const NetPair&) = delete;

  const std::string& main_ns() const { return main_ns_; }
  const std::string& sub_ns() const { return sub_ns_; }
  const std::string& main_ip() const { return main_ip_; }
  // Moves the main namespace to another address of the same subnet.
  void change_main_ip(const std::string& ip);

 private:
  std::string main_ns_, sub_ns_, main_dev_, sub_dev_;
  std::string main_ip_ = "10.99.0.1";
};

// One PC: its X server, its home folder and, once started, its kavrel process.
class Pc {
 public:
  Pc(std::string hostname, std::string netns, int width, int height);
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  const std::string& display() const { return x_.name(); }
  const std::string& hostname() const { return hostname_; }
  int width() const { return x_.width(); }
  int height() const { return x_.height(); }
  std::filesystem::path config_path() const { return home_ / "config.json"; }

  // Writes `config` as the settings file and starts `kavrel --headless --config <file>`.
  void start(const Json& config);
  // The running process; start() first.
  Child& process() { return *process_; }
  bool started() const { return process_ != nullptr; }
  // The settings file as it is now; the empty object when it cannot be read.
  Json saved_config() const;
  // Waits for a log line, from line `from` on, whose text (after "HH:MM  ") satisfies `match`.
  std::optional<std::string> wait_log(const std::function<bool(const std::string&)>& match,
                                      double seconds, size_t from = 0);
  // The number of stdout lines so far: a mark for wait_log.
  size_t log_mark() const { return process_->line_count(); }
  // Gives the next start() another host name.
  void set_hostname(std::string name) { hostname_ = std::move(name); }
  // stdout and stderr, for the report of a failed test.
  std::string transcript() const;
  // Sanitizer reports found on stderr; empty when there are none.
  std::string sanitizer_reports() const;
  // SIGTERM, then waits for the exit; the wait status, or none.
  std::optional<int> stop();

 private:
  std::string hostname_;
  std::string netns_;
  Xvfb x_;
  std::filesystem::path home_;
  std::unique_ptr<Child> process_;
  std::string previous_transcripts_;
};

// The text of a log line without its "HH:MM  " time; none for a line of another shape.
std::optional<std::string> log_text(const std::string& line);

}  // namespace kavrel::e2e
