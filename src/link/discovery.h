#pragma once
// Finding the main PC by broadcast when the address in the key stops answering.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "link/socket.h"

namespace kavrel {

inline constexpr unsigned short DISCOVERY_PORT = 24801;
inline constexpr std::string_view FIND_MAGIC = "KAVREL-FIND ";
inline constexpr std::string_view HERE_MAGIC = "KAVREL-HERE ";

// Sends one search request to `broadcast`:`port` and returns the source address of the first
// matching reply, or none on a time-out or any socket error. Blocks the calling thread.
std::optional<std::string> discover_main(std::string_view secret, double timeout = 1.5,
                                         std::string_view broadcast = "255.255.255.255",
                                         unsigned short port = DISCOVERY_PORT);

// The main PC's responder loop: answers matching requests until the process ends (or until
// `stop` becomes true, for tests). Ends at once, silently, when the port cannot be bound.
// Runs on its own thread.
void discovery_loop(std::string secret, std::string bind_addr = "0.0.0.0",
                    unsigned short port = DISCOVERY_PORT, const std::atomic<bool>* stop = nullptr);

// The same loop on a datagram socket the caller has bound already (tests bind port 0 and read
// the port back). Closes the socket when it ends. Runs on its own thread.
void serve_discovery(Socket sock, std::string_view secret, const std::atomic<bool>* stop = nullptr);

}  // namespace kavrel
