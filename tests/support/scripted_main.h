#pragma once
// A main PC that a test drives by hand, on a loopback address and an ephemeral port: it accepts
// sub PCs one at a time, admits them (or refuses them with whatever it is told), and lets the
// test send and read messages and break the link when it likes.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.h"
#include "core/types.h"
#include "link/conn.h"
#include "link/errors.h"
#include "link/handshake.h"
#include "link/messages.h"
#include "link/socket.h"
#include "support/loopback.h"

namespace kavrel::test {

inline constexpr char kMainName[] = "MAIN";
// Any nonce will do for a main PC that decides itself whether to admit.
inline constexpr char kScriptNonce[] = "00112233445566778899aabbccddeeff";

// The main PC's side of the handshake by hand: "hello", then the client's answer.
inline Json hello_and_auth(RawPeer& peer) {
  peer.send(msg_hello(kScriptNonce));
  return peer.recv_msg();
}

// Every member is safe from any thread; accept() may run while another thread stops listening.
class ScriptedMain {
 public:
  // Listens on `addr` (a loopback address) at a free port.
  explicit ScriptedMain(std::string addr = "127.0.0.1", ConnOptions conn = {})
      : addr_(std::move(addr)), conn_(conn) {
    auto sock = std::make_shared<Socket>(Socket::listen_tcp(addr_, 0));
    port_ = sock->local_endpoint().port;
    listener_ = std::move(sock);
  }
  ~ScriptedMain() { stop_listening(); }
  ScriptedMain(const ScriptedMain&) = delete;
  ScriptedMain& operator=(const ScriptedMain&) = delete;

  const std::string& addr() const { return addr_; }
  unsigned short port() const { return port_; }

  // Closes the port: connects are refused and connections still waiting in the backlog are
  // reset. A blocked accept() returns nullptr.
  void stop_listening() {
    std::shared_ptr<Socket> sock;
    {
      std::lock_guard lock(mutex_);
      sock = std::move(listener_);
    }
    if (sock) sock->shutdown();
  }
  // Opens the same port again.
  void listen_again() {
    auto sock = std::make_shared<Socket>(Socket::listen_tcp(addr_, port_));
    std::lock_guard lock(mutex_);
    listener_ = std::move(sock);
  }

  // The next connection as a link, or nullptr when none came within `seconds` or the port
  // was closed.
  std::shared_ptr<Conn> accept(double seconds = 5.0) {
    std::shared_ptr<Socket> sock;
    {
      std::lock_guard lock(mutex_);
      sock = listener_;
    }
    if (!sock) return nullptr;
    try {
      return Conn::create(sock->accept(seconds), conn_);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  // The next connection without a link around it; none as for accept().
  std::unique_ptr<RawPeer> accept_raw(double seconds = 5.0) {
    std::shared_ptr<Socket> sock;
    {
      std::lock_guard lock(mutex_);
      sock = listener_;
    }
    if (!sock) return nullptr;
    try {
      return std::make_unique<RawPeer>(sock->accept(seconds));
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  // Accepts and admits one sub PC holding `secret`; nullptr when none came or it was refused.
  std::shared_ptr<Conn> accept_admitted(std::string_view secret, double seconds = 5.0) {
    auto conn = accept(seconds);
    if (!conn) return nullptr;
    if (!main_handshake(*conn, secret, kMainName, [](const std::string&) {})) return nullptr;
    return conn;
  }

 private:
  const std::string addr_;
  const ConnOptions conn_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::shared_ptr<Socket> listener_;  // guarded by mutex_
};

// The next message that is not a ping; throws LinkError when the link ends first.
inline Json next_message(Conn& conn) {
  return conn.recv_msg();
}

// Reads until the peer ends the link; true when it did (rather than going silent until the
// link's idle time-out).
inline bool peer_closes(Conn& conn) {
  try {
    for (;;) conn.recv();
  } catch (const PeerClosedError&) {
    return true;
  } catch (const LinkError&) {
    return false;
  }
}

}  // namespace kavrel::test
