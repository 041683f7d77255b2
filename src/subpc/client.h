#pragma once
// The sub PC: connects to the main PC, answers its challenge, replays what it sends, reports
// edge crossings, and reconnects by itself after any break.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/clipboard.h"
#include "core/clock.h"
#include "core/types.h"
#include "inject/injector.h"
#include "link/conn.h"

namespace kavrel {

inline constexpr double RETRY_INTERVAL = 2.0;
inline constexpr double EDGE_THROTTLE = 0.1;
inline constexpr double CONNECT_TIMEOUT = 4.0;
inline constexpr double REFUSED_WAIT = 15.0;
inline constexpr double WAIT_SLICE = 0.2;

// Reported states: "connecting", "connected", "waiting", "badkey"; then the user's text.
using StatusFn = std::function<void(const std::string& state, const std::string& text)>;
// The broadcast search: secret to an address found, or none.
using DiscoverFn = std::function<std::optional<std::string>(const std::string& secret)>;

struct ClientOptions {
  unsigned short port = 24800;
  ConnOptions conn;
  // None: make_clipboard().
  std::shared_ptr<ClipboardAccess> clipboard;
  // None: discover_main with its defaults (a real broadcast).
  DiscoverFn discover;
  Clock* clock = nullptr;  // none: system_clock()
  double connect_timeout = CONNECT_TIMEOUT;
};

class Client {
 public:
  // Stores the values and asks the injector for its desktop once. No network. Any thread.
  Client(Injector& io, std::string host, std::string secret, std::string name, double speed,
         LogFn log, StatusFn on_status, ClientOptions options = {});
  ~Client();

  // The connection loop; returns only after stop(). Its own thread.
  void run();
  // Ends run() at its next test of the running flag and closes the current link. Any thread.
  void stop();
  // The pointer speed for the next move. Any thread.
  void set_speed(double speed);
  double speed() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavrel
