/*
 * Keeps one copy running per session over a loopback port. A starting copy probes the port and, if
 * nobody answers, claims it; the claimed socket goes to InstanceListener::start. The detached
 * thread and the returned handle share State through shared_ptr, so the state outlives a dropped
 * handle. stop sets the flag and shuts the socket down; once accept fails after that, the catch
 * sees the flag and the thread ends.
 */
#include "desktop/instance.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace kavrel {

bool probe_instance(unsigned short port, double timeout) {
  try {
    Socket sock = Socket::connect_tcp("127.0.0.1", port, timeout);
    // True once all four bytes are written; any program holding the port counts as a running copy.
    sock.write_all(SHOW_SIGNAL, timeout);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<Socket> claim_instance(unsigned short port) {
  try {
    return Socket::listen_tcp("127.0.0.1", port, INSTANCE_BACKLOG);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct InstanceListener::State {
  Socket sock;
  std::function<void()> on_show;
  InstanceOptions options;
  std::atomic<bool> stopped{false};
};

namespace {

// One connection: a single read of at most SIGNAL_READ_LIMIT bytes decides.
bool read_signal(Socket& conn, double timeout) {
  char buf[SIGNAL_READ_LIMIT];
  // A single read decides, so a signal split across reads, e.g. "sh" then "ow", is ignored.
  std::size_t n = conn.read_some(buf, sizeof buf, timeout);
  return std::string_view(buf, n) == SHOW_SIGNAL;
}

}  // namespace

std::shared_ptr<InstanceListener> InstanceListener::start(Socket sock,
                                                          std::function<void()> on_show,
                                                          InstanceOptions options) {
  // Taken before the socket is moved into the state.
  unsigned short port = sock.local_endpoint().port;
  auto state = std::make_shared<State>();
  state->sock = std::move(sock);
  state->on_show = std::move(on_show);
  state->options = options;
  std::thread([state] {
    while (!state->stopped.load()) {
      try {
        Socket conn = state->sock.accept();
        if (read_signal(conn, state->options.read_timeout)) state->on_show();
      } catch (const std::exception&) {
        if (state->stopped.load()) break;
        // Waits after an error so a lasting failure does not make the loop spin.
        std::this_thread::sleep_for(std::chrono::duration<double>(state->options.retry_wait));
      }
    }
  }).detach();
  return std::shared_ptr<InstanceListener>(new InstanceListener(state, port));
}

void InstanceListener::stop() {
  state_->stopped.store(true);
  state_->sock.shutdown();
}

}  // namespace kavrel
