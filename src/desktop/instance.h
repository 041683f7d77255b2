#pragma once
// One copy per user session: a second start asks the running copy, over a loopback TCP port,
// to show its window and then ends.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "link/socket.h"

namespace kavrel {

inline constexpr unsigned short INSTANCE_PORT = 24802;
// The whole request: these four bytes, no length, no terminator.
inline constexpr std::string_view SHOW_SIGNAL = "show";
inline constexpr double PROBE_TIMEOUT = 1.0;
inline constexpr int INSTANCE_BACKLOG = 4;
// The most one read takes from a connection; anything but exactly SHOW_SIGNAL is ignored.
inline constexpr std::size_t SIGNAL_READ_LIMIT = 16;
// A local connection that stays silent this long is dropped, so it cannot hold the listener.
inline constexpr double SIGNAL_READ_TIMEOUT = 2.0;
// Pause after a socket error before accepting again.
inline constexpr double LISTEN_RETRY_WAIT = 1.0;

// Sends SHOW_SIGNAL to 127.0.0.1:port and closes; true when a copy (or whatever holds the
// port) took it. Any socket error gives false. Blocks up to `timeout` seconds.
bool probe_instance(unsigned short port = INSTANCE_PORT, double timeout = PROBE_TIMEOUT);

// A socket bound to 127.0.0.1:port and listening with INSTANCE_BACKLOG; none when binding or
// listening fails. Does not block.
std::optional<Socket> claim_instance(unsigned short port = INSTANCE_PORT);

struct InstanceOptions {
  double read_timeout = SIGNAL_READ_TIMEOUT;
  double retry_wait = LISTEN_RETRY_WAIT;
};

// The listener thread: accepts, reads once, and calls on_show for an exact SHOW_SIGNAL. The
// thread is detached and lives until the process ends or stop() is called.
class InstanceListener {
 public:
  // Starts the thread on a bound, listening socket. on_show runs on the listener thread and
  // must only hand the work on (post it). Any thread; does not block.
  static std::shared_ptr<InstanceListener> start(Socket sock, std::function<void()> on_show,
                                                 InstanceOptions options = {});
  // Stops listening: later connections are refused and the thread ends. Any thread.
  void stop();
  // The port listened on. Any thread.
  unsigned short port() const { return port_; }

 private:
  struct State;
  explicit InstanceListener(std::shared_ptr<State> state, unsigned short port)
      : state_(std::move(state)), port_(port) {}
  std::shared_ptr<State> state_;
  unsigned short port_;
};

}  // namespace kavrel
