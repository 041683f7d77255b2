#pragma once
// The main PC's input capture on X11. While home it watches pointer motion (XInput2 raw motion
// on the root window, then the pointer's position) and offers each position to the server; while
// a sub PC has control it parks the pointer at the centre of the screen, grabs the master pointer
// and keyboard so that no local application sees the input, and turns every raw event into a
// message for the PC under control. Scroll Lock is the home key and never leaves this PC.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "capture/capture.h"
#include "core/types.h"
#include "geometry/screen.h"

namespace kavrel {

class X11Display;
struct X11InputEvent;

// X key code of Scroll Lock, the home key.
inline constexpr int X11_HOME_KEYCODE = 70 + 8;

// The "btn" message for an X button press or release: 1/2/3 are left/middle/right, 8/9 the two
// side buttons, 4/5 and 6/7 one wheel notch (on the press only); none for anything else.
std::optional<Json> x11_button_message(int button, bool press);
// The "key" message for an X key code (evdev code + 8): vk 0 with the Windows scan code and
// extended flag; none for keys without a scan code and for the home key.
std::optional<Json> x11_key_message(int keycode, bool press);

// Adds up fractional pointer motion and hands out whole pixels, keeping the rest.
class MotionAccumulator {
 public:
  // The whole-pixel part of the motion so far; none while it is (0, 0).
  std::optional<std::pair<long, long>> add(double dx, double dy);
  void reset() { rx_ = ry_ = 0.0; }

 private:
  double rx_ = 0.0;
  double ry_ = 0.0;
};

class X11Input : public Capture {
 public:
  // Connects to `display` (empty: $DISPLAY); none when no X server answers or it lacks XInput2,
  // with the reason, for the user, in `why`. Any thread.
  static std::unique_ptr<X11Input> open(CaptureSink& sink, const std::string& display = {},
                                        std::string* why = nullptr);
  // Stops the event thread and closes the connection (which drops any grab); not from a sink
  // callback.
  ~X11Input() override;

  // The root window's bounds, taken at construction; any thread.
  Screen screen() override;
  // Selects raw input on the root window and starts the event thread; GUI thread, returns at once.
  void start() override;
  // Queues parking and grabbing for the event thread; any thread, never blocks.
  void enter_remote() override;
  // Queues ungrabbing and a warp to (x, y) for the event thread; any thread, never blocks.
  void leave_remote(long x, long y) override;

 private:
  struct Command {
    bool park = false;  // true: park and grab; false: ungrab and place at (x, y)
    long x = 0;
    long y = 0;
  };

  X11Input(CaptureSink& sink, std::unique_ptr<X11Display> dpy);
  void queue(Command command);
  // Event thread: wait for input or commands until the destructor asks to stop.
  void run();
  // Event thread: runs queued commands; false once stopping.
  bool run_commands();
  void handle_remote(const X11InputEvent& ev);
  void send(Json msg);

  CaptureSink& sink_;
  std::unique_ptr<X11Display> dpy_;  // the event thread's once started
  const Screen screen_;
  const Point park_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;

  std::mutex mutex_;
  std::deque<Command> commands_;  // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_

  // Event thread only.
  bool grab_wanted_ = false;  // parked: grab again if the grab failed
  bool grabbed_ = false;
  bool moved_home_ = false;    // raw motion while home: ask where the pointer is
  bool moved_remote_ = false;  // raw motion while remote: park the pointer again
  MotionAccumulator motion_;
};

}  // namespace kavrel
