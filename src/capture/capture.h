#pragma once
// The main PC's input capture: takes local input away while a sub PC has control and turns it
// into messages for the server. One backend per system, chosen by make_capture.
#include <memory>
#include <stdexcept>

#include "core/types.h"
#include "geometry/screen.h"

namespace kavrel {

// The capture could not start because the system denies it input access (macOS permission).
class InputPermissionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a capture calls back into; the server implements it. Every method returns quickly and
// never waits on the network.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // True while a sub PC has control; capture threads; a short hold of the server's lock.
  virtual bool remote() = 0;
  // A local pointer move while home; true when control went to a sub PC (swallow the move).
  // Capture's mouse thread only.
  virtual bool on_local_move(double x, double y) = 0;
  // Queues one input message ("mv", "btn", "key") for the PC under control; false when control
  // has come home instead. Capture threads.
  virtual bool send_current(Json msg) = 0;
  // The home key: bring control home at once. Capture threads.
  virtual void return_home() = 0;
};

class Capture {
 public:
  virtual ~Capture() = default;
  // Bounds of the whole local desktop; GUI thread, once at server construction.
  virtual Screen screen() = 0;
  // Begins taking local input and calling the sink; GUI thread; throws InputPermissionError.
  virtual void start() = 0;
  // Parks the local pointer as control leaves the main PC; called under the server's lock.
  virtual void enter_remote() = 0;
  // Gives the pointer back at (x, y) as control comes home; any thread.
  virtual void leave_remote(long x, long y) = 0;
  // Swaps Command and Control in what is sent (macOS only; others ignore it); GUI thread.
  virtual void set_swap(bool swap) { (void)swap; }
};

struct CaptureOptions {
  // The desktop a capture reports when the system has no capture (the null capture).
  Screen fallback_screen{0, 0, 1920, 1080};
  bool swap_cmd_ctrl = true;
  LogFn log;
};

// The one place that names a backend: the system's capture, or a null capture (desktop of
// `fallback_screen`, captures nothing) where none is available, after logging why.
std::unique_ptr<Capture> make_capture(CaptureSink& sink, const CaptureOptions& options);

}  // namespace kavrel
