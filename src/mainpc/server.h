#pragma once
// The main PC: admits sub PCs, keeps one link per PC name, relays clipboard text, answers
// discovery, and decides which PC receives the keyboard and mouse.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "capture/capture.h"
#include "clipboard/clip_sync.h"
#include "core/types.h"
#include "geometry/layout.h"
#include "geometry/screen.h"
#include "link/conn.h"
#include "link/messages.h"
#include "link/socket.h"

namespace kavrel {

struct ServerOptions {
  std::string bind_addr = "0.0.0.0";
  unsigned short port = PORT;             // 0: any free port (tests)
  unsigned short discovery_port = 24801;  // 0: no responder (tests)
  ConnOptions conn;                       // link time-outs (tests shorten them)
  // Clipboard access for the watcher; none: make_clipboard().
  std::shared_ptr<ClipboardAccess> clipboard;
  // Makes the capture; none: make_capture() with `capture_options`.
  std::function<std::unique_ptr<Capture>(CaptureSink&)> capture_factory;
  CaptureOptions capture_options;
};

class Server : public CaptureSink {
 public:
  // Stores the values and asks the capture for the desktop; opens nothing. GUI thread.
  Server(std::string name, std::string secret, LogFn log, std::function<void()> on_change,
         bool swap_cmd_ctrl = true, ServerOptions options = {});
  ~Server() override;

  // Listens, starts the watcher, accept and discovery threads, then the capture. Throws
  // PortTakenError (nothing started) or InputPermissionError (the rest keeps serving).
  // GUI thread.
  void start();
  // The port actually listened on (after start). Any thread.
  unsigned short port() const;
  // Replaces the placement whole. GUI thread.
  void set_layout(Layout layout);
  // A copy of the connected names. Any thread.
  std::set<std::string> connected();
  // The PC under control, none while home. Any thread.
  std::optional<std::string> current();
  // Brings control home before quitting or restarting. GUI thread.
  void stop();
  // Sets the capture's Command/Control swap. GUI thread.
  void set_swap(bool swap);

  // CaptureSink
  bool remote() override;
  bool on_local_move(double x, double y) override;
  bool send_current(Json msg) override;
  void return_home() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel
