/*
 * Finds this PC's name and IPv4 address through plain socket calls, with the Windows and POSIX
 * differences kept in a few local bindings. Each network function first calls net_ready, which on
 * Windows starts Winsock once and on POSIX always succeeds. local_ip wires route_source and a
 * host-name lookup into local_ip_from. That function tries the probe targets in order and skips
 * loopback answers, then falls back to resolving the host name, and finally to the loopback
 * address.
 */
#include "core/host.h"

#include <array>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kavrel {
namespace {

constexpr std::string_view LOCAL_SUFFIX = ".local";

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Thin socket bindings: the only place that differs between Windows and POSIX.
#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
void close_socket(Socket s) {
  closesocket(s);
}
bool net_ready() {
  // The static lambda runs WSAStartup once, on the first call from any thread, and every later
  // call reuses that outcome, including a failure.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
void close_socket(Socket s) {
  ::close(s);
}
bool net_ready() {
  return true;
}
#endif

std::optional<std::string> dotted(const in_addr& addr) {
  std::array<char, INET_ADDRSTRLEN> text{};
  if (inet_ntop(AF_INET, &addr, text.data(), text.size()) == nullptr) return std::nullopt;
  return std::string(text.data());
}

}  // namespace

std::string strip_local_suffix(std::string_view name) {
  if (name.size() < LOCAL_SUFFIX.size()) return std::string(name);
  // Only the last six characters are compared, with ASCII letters lowered: "Desk.LOCAL" gives
  // "Desk", while "Desk.localhost" comes back unchanged.
  const std::string_view tail = name.substr(name.size() - LOCAL_SUFFIX.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (ascii_lower(tail[i]) != LOCAL_SUFFIX[i]) return std::string(name);
  }
  return std::string(name.substr(0, name.size() - LOCAL_SUFFIX.size()));
}

std::optional<std::string> system_host_name() {
  if (!net_ready()) return std::nullopt;
  std::array<char, 256> buffer{};
  // One byte of the zero-filled buffer is held back from gethostname, so the text stays terminated
  // even when a long name is cut short.
  if (gethostname(buffer.data(), static_cast<int>(buffer.size() - 1)) != 0) return std::nullopt;
  return std::string(buffer.data());
}

std::string this_pc_name() {
  return strip_local_suffix(system_host_name().value_or(""));
}

std::optional<std::string> route_source(const std::string& target, int port) {
  if (!net_ready()) return std::nullopt;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<unsigned short>(port));
  // Numeric targets only: a probe must never start a name lookup.
  if (inet_pton(AF_INET, target.c_str(), &remote.sin_addr) != 1) return std::nullopt;

  const Socket s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == NO_SOCKET) return std::nullopt;
  std::optional<std::string> result;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Connecting a UDP socket sends no packet. It only fixes a route, after which getsockname
  // reports the local address the system picked for it.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_family == AF_INET) {
    result = dotted(local.sin_addr);
  }
  close_socket(s);
  return result;
}

std::optional<std::string> resolve_ipv4(const std::string& name) {
  if (!net_ready()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> result;
  // Only the first entry returned is read; its address is copied out before freeaddrinfo releases
  // the list.
  if (found->ai_family == AF_INET && found->ai_addr != nullptr) {
    result = dotted(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
  }
  freeaddrinfo(found);
  return result;
}

std::string local_ip_from(const std::vector<std::string>& targets, const IpSources& sources) {
  for (const auto& target : targets) {
    const auto address = sources.probe(target);
    // rfind at position 0 is a prefix test: a probe that yields 127.x.x.x is passed over and the
    // next target is tried.
    if (address && address->rfind("127.", 0) != 0) return *address;
  }
  if (auto address = sources.resolve_self()) return *address;
  return std::string(LOOPBACK_IP);
}

std::string local_ip() {
  const IpSources sources{
      [](const std::string& target) { return route_source(target); },
      []() -> std::optional<std::string> {
        const auto name = system_host_name();
        if (!name) return std::nullopt;
        return resolve_ipv4(*name);
      },
  };
  return local_ip_from(PROBE_TARGETS, sources);
}

}  // namespace kavrel
