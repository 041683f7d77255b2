/*
 * Implements the Socket class over two interchangeable bindings in the os namespace, one for
 * Winsock and one for POSIX, which give the same small set of calls so the class methods are
 * written once. Every socket is made non-blocking; each blocking method first tries its call, and
 * only on a would-block error waits in wait_ready (a single-descriptor poll with that method's
 * time-out) before trying again. An interrupted call is simply retried. Failures throw SocketError
 * built from the OS error code, a time-out uses std::errc::timed_out, and address-in-use from bind
 * or listen throws PortTakenError.
 */
#include "link/socket.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#if defined(_WIN32)
// winsock2.h first: the others build on its types.
#include <winsock2.h>

#include <mstcpip.h>
#include <mswsock.h>  // SIO_UDP_CONNRESET: mstcpip.h has it in Microsoft's SDK, this in MinGW's
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace kavrel {

// ---- The thin binding to the operating system's socket calls. ----------------------------
// Everything system-specific lives in this namespace; the class below is written once.
namespace os {

#if defined(_WIN32)

using ssize = int;
using addr_len = int;
// bind and listen_tcp compare against this to choose PortTakenError over a plain SocketError.
constexpr int ADDR_IN_USE = WSAEADDRINUSE;
constexpr short POLL_IN = POLLRDNORM;
constexpr short POLL_OUT = POLLWRNORM;

// The function-local static runs WSAStartup exactly once, thread-safely, on the first resolve or
// open; a failed start is not reported here, so the socket call that follows fails with its own
// error.
void start() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
int last_error() {
  return WSAGetLastError();
}
// Asks for IPv4 stream addresses only and copies the first result; the port inside is left for the
// caller, which connect_tcp overwrites with htons(port).
bool resolve(const std::string& name, sockaddr_in& out) {
  start();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  std::memcpy(&out, found->ai_addr, sizeof out);
  freeaddrinfo(found);
  return true;
}

// Both codes mean "try again later", so the methods wait for readiness instead of failing.
bool would_block(int err) {
  return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS;
}
bool interrupted(int err) {
  return err == WSAEINTR;
}
// A connection that died in the accept queue; the listener itself is fine.
bool aborted_in_queue(int err) {
  return err == WSAECONNRESET;
}
bool connect_pending(int err) {
  return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS;
}
void set_nonblocking(NativeSocket fd) {
  u_long on = 1;
  ioctlsocket(fd, FIONBIO, &on);
}
// Returns all bits set on failure, the same value as Socket::INVALID, so valid() detects it and
// fail_last still reads the Winsock error; the no-inherit flag keeps child processes from holding
// the socket open.
NativeSocket open(int type) {
  start();
  SOCKET fd =
      WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return ~NativeSocket{0};
  set_nonblocking(fd);
  if (type == SOCK_DGRAM) {
    // Without this an ICMP "port unreachable" for an earlier datagram fails the next receive.
    BOOL off = FALSE;
    DWORD bytes = 0;
    // The result is not checked; a socket without this setting still works, only less robustly
    // after ICMP errors.
    WSAIoctl(fd, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &bytes, nullptr, nullptr);
  }
  return fd;
}
void close(NativeSocket fd) {
  closesocket(fd);
}
void prepare_listener(NativeSocket fd) {
  BOOL on = TRUE;
  setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}
// A socket from accept is set non-blocking here so that its reads and writes follow the same
// try-then-wait path.
NativeSocket accept(NativeSocket fd) {
  SOCKET c = ::accept(fd, nullptr, nullptr);
  if (c == INVALID_SOCKET) return ~NativeSocket{0};
  set_nonblocking(c);
  return c;
}
// The result follows poll: above zero ready, zero timed out, below zero an error in last_error().
int poll_one(NativeSocket fd, short events, int timeout_ms, short& revents) {
  WSAPOLLFD p{fd, events, 0};
  int r = WSAPoll(&p, 1, timeout_ms);
  revents = p.revents;
  return r;
}
ssize send(NativeSocket fd, const char* data, std::size_t len) {
  // The length is capped at 1 << 30 so the cast to int cannot overflow; write_all loops over the
  // rest, so 3 GiB goes out in at least three calls.
  return ::send(fd, data, static_cast<int>(std::min<std::size_t>(len, 1 << 30)), 0);
}
ssize recv(NativeSocket fd, char* buf, std::size_t len) {
  return ::recv(fd, buf, static_cast<int>(std::min<std::size_t>(len, 1 << 30)), 0);
}
ssize send_to(NativeSocket fd, const char* data, std::size_t len, const sockaddr_in& to) {
  return ::sendto(fd, data, static_cast<int>(len), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to);
}
ssize recv_from(NativeSocket fd, char* buf, std::size_t len, sockaddr_in& from) {
  int size = sizeof from;
  int n = ::recvfrom(fd, buf, static_cast<int>(len), 0, reinterpret_cast<sockaddr*>(&from), &size);
  // A datagram longer than the buffer arrives cut; the system reports that as an error.
  if (n < 0 && WSAGetLastError() == WSAEMSGSIZE) return static_cast<int>(len);
  return n;
}
int shutdown_both(NativeSocket fd) {
  return ::shutdown(fd, SD_BOTH);
}
int set_option(NativeSocket fd, int level, int name, int value) {
  return setsockopt(fd, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
// After a non-blocking connect, writability only says the attempt has ended; SO_ERROR holds its
// outcome, 0 meaning connected.
int socket_error(NativeSocket fd) {
  int err = 0;
  int size = sizeof err;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &size);
  return err;
}

#else

using ssize = ::ssize_t;
using addr_len = socklen_t;
constexpr int ADDR_IN_USE = EADDRINUSE;
constexpr short POLL_IN = POLLIN;
constexpr short POLL_OUT = POLLOUT;

int last_error() {
  return errno;
}
bool resolve(const std::string& name, sockaddr_in& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  std::memcpy(&out, found->ai_addr, sizeof out);
  freeaddrinfo(found);
  return true;
}

bool would_block(int err) {
  // On many systems the two names have the same value; testing both covers those where they
  // differ.
  return err == EAGAIN || err == EWOULDBLOCK;
}
bool interrupted(int err) {
  return err == EINTR;
}
// A connection that died in the accept queue (a peer that sent a reset before we took it);
// the listener itself is fine.
bool aborted_in_queue(int err) {
  return err == ECONNABORTED || err == EPROTO;
}
bool connect_pending(int err) {
  return err == EINPROGRESS;
}
// The fallback when sockets cannot be created with the flags: non-blocking, close-on-exec, and
// where the system offers SO_NOSIGPIPE, no SIGPIPE for writes to a closed peer.
void set_flags(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}
NativeSocket open(int type) {
#if defined(SOCK_CLOEXEC)
  // The flags are set at creation, so no other thread can fork and inherit the descriptor between
  // socket and fcntl.
  return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
  int fd = ::socket(AF_INET, type, 0);
  if (fd >= 0) set_flags(fd);
  return fd;
#endif
}
void close(NativeSocket fd) {
  ::close(fd);
}
void prepare_listener(NativeSocket fd) {
  // Lets a restarted main PC listen again while old links linger in TIME_WAIT; a port held by
  // a listening socket still fails with "address in use".
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}
NativeSocket accept(NativeSocket fd) {
#if defined(SOCK_CLOEXEC)
  // accept4 gives the new connection the same flags atomically.
  return ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
  int c = ::accept(fd, nullptr, nullptr);
  if (c >= 0) set_flags(c);
  return c;
#endif
}
int poll_one(NativeSocket fd, short events, int timeout_ms, short& revents) {
  pollfd p{fd, events, 0};
  int r = ::poll(&p, 1, timeout_ms);
  revents = p.revents;
  return r;
}
#if defined(MSG_NOSIGNAL)
// A send to a peer that has gone then fails with EPIPE instead of raising SIGPIPE and ending the
// process.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif
ssize send(NativeSocket fd, const char* data, std::size_t len) {
  return ::send(fd, data, len, SEND_FLAGS);
}
ssize recv(NativeSocket fd, char* buf, std::size_t len) {
  return ::recv(fd, buf, len, 0);
}
ssize send_to(NativeSocket fd, const char* data, std::size_t len, const sockaddr_in& to) {
  return ::sendto(fd, data, len, SEND_FLAGS, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}
ssize recv_from(NativeSocket fd, char* buf, std::size_t len, sockaddr_in& from) {
  socklen_t size = sizeof from;
  return ::recvfrom(fd, buf, len, 0, reinterpret_cast<sockaddr*>(&from), &size);
}
int shutdown_both(NativeSocket fd) {
  return ::shutdown(fd, SHUT_RDWR);
}
int set_option(NativeSocket fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value);
}
int socket_error(NativeSocket fd) {
  int err = 0;
  socklen_t size = sizeof err;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size);
  return err;
}

#endif

}  // namespace os

// ---- Written once for every system. ---------------------------------------------------------
namespace {

using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void fail(int err, const char* what) {
  throw SocketError(std::error_code(err, std::system_category()), what);
}

[[noreturn]] void fail_last(const char* what) {
  fail(os::last_error(), what);
}

[[noreturn]] void fail_timeout(const char* what) {
  throw SocketError(std::make_error_code(std::errc::timed_out), what);
}

// Takes only a dotted IPv4 literal, with no name lookup; anything else throws with
// invalid_argument.
sockaddr_in make_address(std::string_view ip, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const std::string text(ip);
  if (inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) {
    throw SocketError(std::make_error_code(std::errc::invalid_argument),
                      "not an IPv4 address: " + text);
  }
  return a;
}

Endpoint endpoint_of(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return Endpoint{text, ntohs(a.sin_port)};
}

// Waits until `events` may proceed on `fd`. Returns false when `timeout` (seconds, negative:
// for ever) passes first. Readiness includes hang-up and error, which the next call reports.
bool wait_ready(NativeSocket fd, short events, double timeout) {
  // A negative time-out sets no deadline and poll gets -1. Otherwise the milliseconds left are
  // rounded up, so 0.2 ms left becomes 1 rather than a zero-time poll that spins, and capped at
  // 2e9 to fit an int; 1.5 s left gives 1500.
  const bool forever = timeout < 0;
  const auto deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(forever ? 0.0 : timeout));
  for (;;) {
    int ms = -1;
    if (!forever) {
      const auto left = deadline - SteadyClock::now();
      const double left_ms = std::chrono::duration<double, std::milli>(left).count();
      ms = left_ms <= 0 ? 0 : static_cast<int>(std::min(std::ceil(left_ms), 2.0e9));
    }
    short revents = 0;
    const int r = os::poll_one(fd, events, ms, revents);
    if (r > 0) return true;
    if (r == 0) {
      // A poll that returns 0 while time remains, from rounding or an early wake-up, loops with
      // the shorter wait instead of failing.
      if (forever || SteadyClock::now() >= deadline) return false;
      continue;
    }
    if (!os::interrupted(os::last_error())) fail_last("poll");
  }
}

}  // namespace

Socket::~Socket() {
  close();
}

// The source is left INVALID, so its destructor closes nothing and the descriptor has one owner.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, INVALID)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The self-move check stops close() from releasing the descriptor about to be kept.
    close();
    fd_ = std::exchange(other.fd_, INVALID);
  }
  return *this;
}

Socket Socket::connect_tcp(std::string_view host, unsigned short port, double timeout) {
  sockaddr_in to{};
  const std::string name(host);
  if (!os::resolve(name, to)) {
    throw SocketError(std::make_error_code(std::errc::host_unreachable), "cannot resolve " + name);
  }
  to.sin_port = htons(port);

  Socket s(os::open(SOCK_STREAM));
  if (!s.valid()) fail_last("socket");
  // A connect that finishes at once, as it can to a local address, skips the wait and returns the
  // socket directly.
  if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    const int err = os::last_error();
    if (!os::connect_pending(err)) fail(err, "connect");
    if (!wait_ready(s.fd_, os::POLL_OUT, timeout)) fail_timeout("connect");
    // The error from SO_ERROR, such as a refused connection, is thrown as the connect failure.
    if (const int so = os::socket_error(s.fd_); so != 0) fail(so, "connect");
  }
  return s;
}

Socket Socket::listen_tcp(std::string_view addr, unsigned short port, int backlog) {
  Socket s(os::open(SOCK_STREAM));
  if (!s.valid()) fail_last("socket");
  // The listener option is set before bind, where it takes effect.
  os::prepare_listener(s.fd_);
  s.bind(addr, port);
  if (::listen(s.fd_, backlog) != 0) {
    const int err = os::last_error();
    if (err == os::ADDR_IN_USE) {
      throw PortTakenError(std::error_code(err, std::system_category()), "listen");
    }
    fail(err, "listen");
  }
  return s;
}

Socket Socket::udp() {
  Socket s(os::open(SOCK_DGRAM));
  if (!s.valid()) fail_last("socket");
  return s;
}

// The time-out applies to each wait, not to the whole call: after a queued connection dies the
// loop retries, and a later wait gets the full time-out again.
Socket Socket::accept(double timeout) {
  for (;;) {
    Socket c(os::accept(fd_));
    if (c.valid()) return c;
    const int err = os::last_error();
    // Any host on the LAN can reset a connection before it is accepted; that must not end
    // admission for everyone else.
    if (os::interrupted(err) || os::aborted_in_queue(err)) continue;
    if (!os::would_block(err)) fail(err, "accept");
    if (!wait_ready(fd_, os::POLL_IN, timeout)) fail_timeout("accept");
  }
}

void Socket::set_no_delay(bool on) {
  // A non-zero result from setsockopt is turned into a SocketError naming the option.
  if (os::set_option(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0) != 0) fail_last("TCP_NODELAY");
}

void Socket::set_keep_alive(bool on) {
  if (os::set_option(fd_, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0) != 0) fail_last("SO_KEEPALIVE");
}

void Socket::set_broadcast(bool on) {
  if (os::set_option(fd_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0) != 0) {
    fail_last("SO_BROADCAST");
  }
}

void Socket::bind(std::string_view addr, unsigned short port) {
  const sockaddr_in a = make_address(addr, port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int err = os::last_error();
    if (err == os::ADDR_IN_USE) {
      throw PortTakenError(std::error_code(err, std::system_category()), "bind");
    }
    fail(err, "bind");
  }
}

// A return of 0 comes straight from recv and means the peer ended the stream; the caller must not
// treat it as "no data yet".
std::size_t Socket::read_some(char* buf, std::size_t len, double idle_timeout) {
  // Reads first and waits only when nothing is there: one call per line while data flows.
  for (;;) {
    const os::ssize n = os::recv(fd_, buf, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = os::last_error();
    if (os::interrupted(err)) continue;
    if (!os::would_block(err)) fail(err, "recv");
    if (!wait_ready(fd_, os::POLL_IN, idle_timeout)) fail_timeout("recv");
  }
}

// Each wait starts a fresh idle time-out, so a slow transfer that keeps moving never fails, while
// one stuck for idle_timeout seconds does.
void Socket::write_all(std::string_view data, double idle_timeout) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const os::ssize n = os::send(fd_, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    // A send returning 0 sets no error and goes straight to waiting for writability.
    const int err = n < 0 ? os::last_error() : 0;
    if (n < 0 && os::interrupted(err)) continue;
    if (n < 0 && !os::would_block(err)) fail(err, "send");
    if (!wait_ready(fd_, os::POLL_OUT, idle_timeout)) fail_timeout("send");
  }
}

void Socket::send_to(std::string_view data, std::string_view ip, unsigned short port) {
  const sockaddr_in to = make_address(ip, port);
  for (;;) {
    // A datagram goes out whole or not at all, so any non-negative result means done.
    if (os::send_to(fd_, data.data(), data.size(), to) >= 0) return;
    const int err = os::last_error();
    if (os::interrupted(err)) continue;
    if (!os::would_block(err)) fail(err, "sendto");
    // A full send buffer on a datagram socket clears within moments.
    if (!wait_ready(fd_, os::POLL_OUT, 1.0)) fail_timeout("sendto");
  }
}

std::optional<std::size_t> Socket::receive_from(char* buf, std::size_t len, double timeout,
                                                Endpoint& from) {
  // Unlike read_some, the deadline covers the whole call: the time left is recomputed on each
  // pass, so with 2 s given and a wake-up at 1.2 s that finds nothing, the next wait is 0.8 s.
  const bool forever = timeout < 0;
  const auto deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(forever ? 0.0 : timeout));
  for (;;) {
    sockaddr_in a{};
    const os::ssize n = os::recv_from(fd_, buf, len, a);
    if (n >= 0) {
      from = endpoint_of(a);
      return static_cast<std::size_t>(n);
    }
    const int err = os::last_error();
    if (os::interrupted(err)) continue;
    if (!os::would_block(err)) fail(err, "recvfrom");
    // WAIT_FOREVER is negative, so wait_ready waits with no deadline when the caller asked for
    // none.
    double left = WAIT_FOREVER;
    if (!forever) {
      left = std::chrono::duration<double>(deadline - SteadyClock::now()).count();
      // The deadline is checked before waiting so that no time is left for a zero-length poll; the
      // caller gets an empty result.
      if (left <= 0) return std::nullopt;
    }
    if (!wait_ready(fd_, os::POLL_IN, left)) return std::nullopt;
  }
}

void Socket::shutdown() noexcept {
  // The descriptor stays owned and valid, so a thread blocked in it wakes to an error or end of
  // stream, and close() still has to release it.
  if (valid()) os::shutdown_both(fd_);
}

void Socket::close() noexcept {
  // fd_ is set to INVALID before the descriptor is released, so a second close, or the destructor
  // after an explicit close, does nothing.
  if (valid()) os::close(std::exchange(fd_, INVALID));
}

// After binding port 0 this is how the chosen port becomes known.
Endpoint Socket::local_endpoint() const {
  sockaddr_in a{};
  os::addr_len size = sizeof a;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) fail_last("getsockname");
  return endpoint_of(a);
}

Endpoint Socket::peer_endpoint() const {
  sockaddr_in a{};
  os::addr_len size = sizeof a;
  // getpeername fails on a socket that is not connected, which surfaces here as a SocketError.
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) fail_last("getpeername");
  return endpoint_of(a);
}

}  // namespace kavrel
