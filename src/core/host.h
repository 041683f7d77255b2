#pragma once
// This PC's identity on the LAN: its name and its IPv4 address. The OS-facing pieces are
// separate functions so the choice between them can be tested without touching the network.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

// Probe targets in order of preference: a public address picks the interface that carries
// Internet traffic, the private broadcast address one on a LAN without a gateway.
inline const std::vector<std::string> PROBE_TARGETS = {"8.8.8.8", "10.255.255.255"};
// Connecting to this port only makes the system choose a route; nothing is sent.
inline constexpr int PROBE_PORT = 80;
inline constexpr std::string_view LOOPBACK_IP = "127.0.0.1";

// The host name without a trailing ".local" (any case); everything else kept as is.
std::string strip_local_suffix(std::string_view name);

// This PC's name: the system host name with any ".local" suffix removed; "" when the system
// reports none. Any thread; does not block.
std::string this_pc_name();

// The host name exactly as the system reports it; none on failure. Any thread.
std::optional<std::string> system_host_name();

// The local IPv4 address the system would send from to reach `target`:`port`, found by
// connecting a UDP socket (which sends nothing). None when any step fails. Any thread.
std::optional<std::string> route_source(const std::string& target, int port = PROBE_PORT);

// Resolves `name` to its first IPv4 address in dotted form; none on failure. Any thread;
// may block on the system resolver.
std::optional<std::string> resolve_ipv4(const std::string& name);

// Where local_ip_from gets its facts: a probe per target and the host name's own address.
struct IpSources {
  std::function<std::optional<std::string>(const std::string& target)> probe;
  std::function<std::optional<std::string>()> resolve_self;
};

// The first probe answer not starting with "127.", else whatever resolve_self gives (even a
// loopback address), else "127.0.0.1". Never fails.
std::string local_ip_from(const std::vector<std::string>& targets, const IpSources& sources);

// This PC's LAN address, preferring the interface that carries Internet traffic. Never
// fails. Any thread; may block on the system resolver.
std::string local_ip();

}  // namespace kavrel
