#include "link/discovery.h"

#include <chrono>
#include <exception>
#include <thread>

#include "core/key.h"
#include "core/thread_name.h"

namespace kavrel {
namespace {

// Both ends receive into this much; a longer datagram arrives cut and cannot match.
constexpr std::size_t RECEIVE_BUFFER = 256;
// The pause after a failed receive or reply.
constexpr double FAILURE_PAUSE = 1.0;
// How often a loop with a stop flag looks at it.
constexpr double STOP_POLL = 0.05;

std::string datagram(std::string_view magic, std::string_view tag) {
  std::string d(magic);
  d += tag;
  return d;
}

bool stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_acquire);
}

void pause_after_failure(const std::atomic<bool>* stop) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(FAILURE_PAUSE));
  while (!stopped(stop) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::duration<double>(STOP_POLL));
  }
}

}  // namespace

std::optional<std::string> discover_main(std::string_view secret, double timeout,
                                         std::string_view broadcast, unsigned short port) {
  try {
    const std::string tag = find_tag(secret);
    const std::string expected = datagram(HERE_MAGIC, tag);
    Socket sock = Socket::udp();
    sock.set_broadcast(true);
    sock.send_to(datagram(FIND_MAGIC, tag), broadcast, port);
    char buf[RECEIVE_BUFFER];
    Endpoint from;
    // Each receive gets the whole time-out: a stream of foreign datagrams only delays the end.
    while (const auto n = sock.receive_from(buf, sizeof buf, timeout, from)) {
      if (std::string_view(buf, *n) == expected) return from.ip;
    }
  } catch (const std::exception&) {
    // No main PC found; the caller goes on with its usual retry.
  }
  return std::nullopt;
}

void serve_discovery(Socket sock, std::string_view secret, const std::atomic<bool>* stop) {
  const std::string tag = find_tag(secret);
  const std::string request = datagram(FIND_MAGIC, tag);
  const std::string reply = datagram(HERE_MAGIC, tag);
  // Without a stop flag the loop sleeps in the receive until a datagram comes.
  const double wait = stop ? STOP_POLL : WAIT_FOREVER;
  char buf[RECEIVE_BUFFER];
  Endpoint from;
  while (!stopped(stop)) {
    try {
      const auto n = sock.receive_from(buf, sizeof buf, wait, from);
      if (n && std::string_view(buf, *n) == request) sock.send_to(reply, from.ip, from.port);
    } catch (const std::exception&) {
      pause_after_failure(stop);
    }
  }
}

void discovery_loop(std::string secret, std::string bind_addr, unsigned short port,
                    const std::atomic<bool>* stop) {
  name_this_thread("kv-discovery");
  Socket sock;
  try {
    sock = Socket::udp();
    sock.bind(bind_addr, port);
  } catch (const std::exception&) {
    return;  // no responder: sub PCs that know the address still connect
  }
  serve_discovery(std::move(sock), secret, stop);
}

}  // namespace kavrel
