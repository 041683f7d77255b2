#pragma once
// A small owning wrapper over IPv4 TCP and UDP sockets with exactly what the links need.
// Every socket it makes is non-blocking underneath; each blocking operation waits in poll with
// its own time-out, so a time-out is always an idle time-out of that one operation.
// Errors throw SocketError carrying the OS error; a time-out carries std::errc::timed_out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/errors.h"

namespace kavrel {

#if defined(_WIN32)
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

// An IPv4 address in dotted form and a port.
struct Endpoint {
  std::string ip;
  unsigned short port = 0;
};

// A negative time-out waits for ever.
inline constexpr double WAIT_FOREVER = -1.0;

class Socket {
 public:
  // An empty socket that owns nothing.
  Socket() = default;
  // Closes the descriptor it owns.
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A TCP connection to `host` (dotted IPv4 or a name) within `timeout` seconds. Blocks.
  static Socket connect_tcp(std::string_view host, unsigned short port, double timeout);
  // A listening TCP socket on `addr`:`port` (port 0: any free port). Throws PortTakenError
  // when the address is in use, SocketError on any other failure.
  static Socket listen_tcp(std::string_view addr, unsigned short port, int backlog = 16);
  // An unbound IPv4 datagram socket.
  static Socket udp();

  // The next connection on a listening socket; waits up to `timeout` (none: timed_out error)
  // and fails at once after shutdown(). Blocks the calling thread.
  Socket accept(double timeout = WAIT_FOREVER);

  // Option setters; any thread that owns the socket. Never block.
  void set_no_delay(bool on);
  void set_keep_alive(bool on);
  void set_broadcast(bool on);
  // Binds to `addr`:`port` (port 0: any free port). PortTakenError when the address is in use.
  void bind(std::string_view addr, unsigned short port);

  // Reads at most `len` bytes; 0 means the peer ended the stream. Waits up to `idle_timeout`
  // for the first byte. The only reader's thread; blocks.
  std::size_t read_some(char* buf, std::size_t len, double idle_timeout);
  // Writes every byte, failing when no byte can be written for `idle_timeout` seconds (a
  // transfer that keeps moving never times out). The only writer's thread; blocks.
  void write_all(std::string_view data, double idle_timeout);

  // Sends one datagram to `ip`:`port`. Any one thread at a time; may block briefly.
  void send_to(std::string_view data, std::string_view ip, unsigned short port);
  // Receives one datagram (cut to `len` bytes) within `timeout`; none on a time-out. `from`
  // gets the sender's address. Blocks.
  std::optional<std::size_t> receive_from(char* buf, std::size_t len, double timeout,
                                          Endpoint& from);

  // Ends both directions at once, ignoring errors: a blocked read returns the end of the
  // stream, a blocked write or accept fails. The descriptor stays owned. Any thread.
  void shutdown() noexcept;
  // Releases the descriptor now. Only when no other thread can be using the socket.
  void close() noexcept;

  // The local and the remote address; SocketError when the system cannot tell.
  Endpoint local_endpoint() const;
  Endpoint peer_endpoint() const;

  bool valid() const { return fd_ != INVALID; }
  NativeSocket native() const { return fd_; }

 private:
#if defined(_WIN32)
  static constexpr NativeSocket INVALID = ~NativeSocket{0};
#else
  static constexpr NativeSocket INVALID = -1;
#endif
  explicit Socket(NativeSocket fd) : fd_(fd) {}
  NativeSocket fd_ = INVALID;
};

}  // namespace kavrel
