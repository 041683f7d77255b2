#pragma once
// Sub PCs a server test drives by hand over loopback, and the small recorders those tests share.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "core/key.h"
#include "core/types.h"
#include "link/conn.h"
#include "link/errors.h"
#include "link/handshake.h"
#include "link/messages.h"
#include "link/socket.h"

namespace kavrel::test {

// Ends the sending direction only: the peer reads the end of the stream, we can still read.
inline void end_sending(Socket& sock) {
#if defined(_WIN32)
  ::shutdown(sock.native(), SD_SEND);
#else
  ::shutdown(sock.native(), SHUT_WR);
#endif
}

inline constexpr char kSecret[] = "0123456789ab";

// Time-outs short enough for tests, long enough for a loaded sanitizer build.
inline ConnOptions test_conn() {
  ConnOptions o;
  o.dead_timeout = 4.0;
  o.ping_interval = 0.5;
  return o;
}

// Polls `pred` until it holds or `seconds` pass; true when it held.
inline bool eventually(const std::function<bool()>& pred, double seconds = 10.0) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Collects log lines and change notifications from any thread.
class Recorder {
 public:
  LogFn log_fn() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::function<void()> change_fn() {
    return [this] { changes_.fetch_add(1); };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // How many lines are exactly `line`.
  std::size_t count(std::string_view line) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += (l == line);
    return n;
  }
  // How many lines start with `prefix`.
  std::size_t count_prefix(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix);
    return n;
  }
  int changes() const { return changes_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::atomic<int> changes_{0};
};

// A sub PC that has answered the main PC's challenge over a real link, records every message
// it receives except pings, and sends whatever the test tells it to.
class SubPeer {
 public:
  SubPeer(unsigned short port, const std::string& name, const std::string& secret = kSecret,
          std::string_view os = "Windows")
      : conn_(Conn::create(Socket::connect_tcp("127.0.0.1", port, 5.0), test_conn())) {
    sub_handshake(*conn_, secret, name, os);
    reader_ = std::thread([this] { read_loop(); });
  }
  ~SubPeer() {
    conn_->close();
    reader_.join();
  }
  SubPeer(const SubPeer&) = delete;
  SubPeer& operator=(const SubPeer&) = delete;

  void send(Json msg) { conn_->send(std::move(msg)); }
  void close() { conn_->close(); }

  // Every message received so far but pings, in arrival order.
  std::vector<Json> received() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The kinds of those messages.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& m : received()) out.emplace_back(kind_of(m));
    return out;
  }
  // Waits for the first message of `kind` at index `from` or later; none at the deadline.
  std::optional<Json> wait_kind(std::string_view kind, std::size_t from = 0,
                                double seconds = 10.0) const {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      for (std::size_t i = from; i < messages_.size(); ++i) {
        if (kind_of(messages_[i]) == kind) {
          found = messages_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits until `n` messages have arrived in all; false at the deadline.
  bool wait_count(std::size_t n, double seconds = 10.0) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return messages_.size() >= n; });
  }
  // Waits until the link has ended; false at the deadline.
  bool wait_ended(double seconds = 10.0) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ended_; });
  }
  // True when the main PC refused this peer.
  bool refused() const { return wait_kind("error", 0, 0.0).has_value(); }

 private:
  void read_loop() {
    try {
      for (;;) {
        Json msg = conn_->recv();
        if (kind_of(msg) == "ping") continue;
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(msg));
        changed_.notify_all();
      }
    } catch (const std::exception&) {
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::shared_ptr<Conn> conn_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Json> messages_;  // guarded by mutex_
  bool ended_ = false;          // guarded by mutex_
  std::thread reader_;
};

// A sub PC on a bare socket, for lines no link of ours would ever write. It answers the
// challenge by hand and then only writes; `read_until_end` collects what the main PC sent.
class RawSubPeer {
 public:
  RawSubPeer(unsigned short port, const std::string& name, const std::string& secret = kSecret)
      : sock_(Socket::connect_tcp("127.0.0.1", port, 5.0)) {
    for (;;) {
      const Json msg = Json::parse(next_line(5.0));
      if (kind_of(msg) == "ping") continue;
      write_line(msg_auth(name, "Windows", make_mac(secret, read_nonce(msg))).dump());
      break;
    }
  }

  void write_line(const std::string& line) { sock_.write_all(line + "\n", 5.0); }
  // Ends the stream towards the main PC while still reading what it sends.
  void end_sending() { test::end_sending(sock_); }

  // The next message that is not a ping; none when the stream ends or `seconds` pass first.
  std::optional<Json> next_message(double seconds = 10.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      const std::optional<std::string> line = try_line(0.5);
      if (!line) return std::nullopt;
      if (line->empty()) continue;
      Json msg = Json::parse(*line);
      if (kind_of(msg) != "ping") return msg;
    }
    return std::nullopt;
  }

  // Every message but pings until the main PC ends the stream; none when it has not ended it
  // within `seconds`.
  std::optional<std::vector<Json>> read_until_end(double seconds = 10.0) {
    std::vector<Json> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    try {
      while (std::chrono::steady_clock::now() < until) {
        const std::optional<std::string> line = try_line(1.0);
        if (!line) return out;  // end of stream
        if (line->empty()) continue;
        Json msg = Json::parse(*line);
        if (kind_of(msg) != "ping") out.push_back(std::move(msg));
      }
    } catch (const SocketError&) {
      return out;  // reset by the main PC: ended as well
    }
    return std::nullopt;
  }

 private:
  std::string next_line(double seconds) {
    auto line = try_line(seconds);
    if (!line) throw PeerClosedError();
    return *line;
  }
  // The next line; "" when none came within `seconds`; none at the end of the stream.
  std::optional<std::string> try_line(double seconds) {
    for (;;) {
      if (const auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string line = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return line;
      }
      char chunk[4096];
      std::size_t n = 0;
      try {
        n = sock_.read_some(chunk, sizeof chunk, seconds);
      } catch (const SocketError& e) {
        if (e.code() == std::errc::timed_out) return std::string();
        throw;
      }
      if (n == 0) return std::nullopt;
      buf_.append(chunk, n);
    }
  }

  Socket sock_;
  std::string buf_;
};

}  // namespace kavrel::test
