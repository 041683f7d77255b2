#pragma once
// One TCP link carrying one JSON object per line, with its own sender and pinger threads.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "core/types.h"
#include "link/socket.h"

namespace kavrel {

inline constexpr double DEAD_TIMEOUT = 6.0;
inline constexpr double PING_INTERVAL = 2.0;
// Longest line accepted from a peer that has not been admitted yet.
inline constexpr std::size_t UNADMITTED_LINE_LIMIT = 64 * 1024;

struct ConnOptions {
  // Idle time-out of every socket read and write: no byte moves for this long.
  double dead_timeout = DEAD_TIMEOUT;
  double ping_interval = PING_INTERVAL;
  // 0 means unbounded.
  std::size_t line_limit = 0;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Takes a connected TCP socket: no-delay and keep-alive on, idle time-outs set; starts the
  // sender, then the pinger (whose first ping goes out at once).
  static std::shared_ptr<Conn> create(Socket sock, ConnOptions options = {});
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Queues a message; drops it silently when the link is closed. Any thread; never blocks.
  void send(Json msg);
  // The next whole line's object; throws LinkError and its kinds. The owner's thread only.
  Json recv();
  // recv until a message whose "t" is not "ping". The owner's thread only.
  Json recv_msg();
  // Ends the link once; later calls do nothing. Any thread.
  void close();
  // True until the first close. Any thread.
  bool alive() const { return alive_.load(std::memory_order_acquire); }
  // Changes the longest accepted line (0: unbounded); the owner's thread, between reads.
  void set_line_limit(std::size_t limit);
  // The peer's IPv4 address in dotted form.
  const std::string& peer_ip() const;

 private:
  struct Impl;
  explicit Conn(Socket sock, ConnOptions options);
  void start_threads();
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> alive_{true};
};

}  // namespace kavrel
