#pragma once
// Connected TCP pairs on 127.0.0.1 and a raw peer that speaks bytes, for tests of the link and
// of the ends built on it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/types.h"
#include "link/conn.h"
#include "link/errors.h"
#include "link/messages.h"
#include "link/socket.h"

namespace kavrel::test {

// Both ends of one loopback TCP connection.
struct SocketPair {
  Socket a;
  Socket b;
};

inline SocketPair socket_pair() {
  Socket listener = Socket::listen_tcp("127.0.0.1", 0);
  Socket a = Socket::connect_tcp("127.0.0.1", listener.local_endpoint().port, 5.0);
  Socket b = listener.accept(5.0);
  return {std::move(a), std::move(b)};
}

// Fast time-outs so that failures show in a fraction of a second.
inline ConnOptions quick(double dead_timeout = 0.5) {
  ConnOptions o;
  o.dead_timeout = dead_timeout;
  o.ping_interval = 0.1;
  return o;
}

// The far end of a link as plain bytes: writes what the test scripts, reads lines as sent.
class RawPeer {
 public:
  explicit RawPeer(Socket sock) : sock_(std::move(sock)) {}

  void write(std::string_view bytes) { sock_.write_all(bytes, 5.0); }
  void send(const Json& msg) { write(msg.dump() + "\n"); }
  // Ends the sending direction, as a peer that goes away does.
  void close() { sock_.shutdown(); }

  // The next line without its line feed; throws PeerClosedError at the end of the stream and
  // SocketError when nothing arrives for `timeout`.
  std::string read_line(double timeout = 5.0) {
    for (;;) {
      if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      if (!fill(timeout)) throw PeerClosedError();
    }
  }

  // The next line that is not a ping.
  std::string read_message(double timeout = 5.0) {
    for (;;) {
      std::string line = read_line(timeout);
      if (line != R"({"t": "ping"})") return line;
    }
  }

  // The next message that is not a ping, parsed.
  Json recv_msg(double timeout = 5.0) {
    for (;;) {
      Json msg = Json::parse(read_line(timeout));
      if (kind_of(msg) != "ping") return msg;
    }
  }

  // Reads until the peer ends the stream; true when it did within `timeout` of silence, false
  // on a time-out or a reset.
  bool peer_closes(double timeout = 5.0) {
    try {
      while (fill(timeout)) buffer_.clear();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Everything until the peer ends the stream (or resets it); SocketError on a time-out.
  std::string read_to_end(double timeout = 5.0) {
    try {
      while (fill(timeout)) {
      }
    } catch (const SocketError& e) {
      if (e.code() == std::errc::timed_out) throw;
    }
    return std::exchange(buffer_, {});
  }

  Socket& socket() { return sock_; }

 private:
  // Appends what arrives; false at the end of the stream.
  bool fill(double timeout) {
    char chunk[64 * 1024];
    const std::size_t n = sock_.read_some(chunk, sizeof chunk, timeout);
    buffer_.append(chunk, n);
    return n > 0;
  }

  Socket sock_;
  std::string buffer_;
};

// A link on one end of a loopback connection and a raw peer on the other.
struct LinkAndPeer {
  std::shared_ptr<Conn> conn;
  RawPeer peer;
};

inline LinkAndPeer link_and_peer(ConnOptions options = quick()) {
  SocketPair p = socket_pair();
  return {Conn::create(std::move(p.a), options), RawPeer(std::move(p.b))};
}

// Two links joined to each other.
struct LinkPair {
  std::shared_ptr<Conn> a;
  std::shared_ptr<Conn> b;
};

inline LinkPair link_pair(ConnOptions options = quick()) {
  SocketPair p = socket_pair();
  return {Conn::create(std::move(p.a), options), Conn::create(std::move(p.b), options)};
}

// Polls `condition` until it holds or `seconds` pass; returns its last value.
inline bool eventually(const std::function<bool()>& condition, double seconds = 5.0) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kavrel::test
