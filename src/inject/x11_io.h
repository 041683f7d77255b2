#pragma once
// A sub PC's injector on X11: replays what the main PC sends through XTest on a connection of
// its own.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "inject/injector.h"

namespace kavrel {

class X11Display;

// What one "btn" message does on X: a button press or release (1 left, 2 middle, 3 right, 8 and
// 9 the side buttons) or wheel notches (4 up, 5 down, 6 left, 7 right).
struct X11ButtonStep {
  unsigned button = 0;
  bool press = false;
};

// The X button and direction of a press or release id (513..520, 523/524 with data 1 or 2);
// none for the wheels and for every other id.
std::optional<X11ButtonStep> x11_button_step(int msg, int data);

// Wheel amounts in 120ths of a notch added up into whole notches; the remainder waits for the
// next amount of the same wheel, so three 40-unit lines make one notch.
class WheelNotches {
 public:
  // Whole notches now due, signed like the amounts (positive: up or right).
  int add(int amount);

 private:
  long rest_ = 0;
};

// The X key code for a key message: the scan code through the evdev table, else a key that has
// only a virtual-key code (input method, half/full width); none when neither names a key.
std::optional<int> x11_keycode_for(int vk, int sc, bool ext);

class X11IO : public Injector {
 public:
  // Connects to `display` (empty: $DISPLAY); none when no X server answers or it lacks XTest,
  // with the reason, for the user, in `why`. Any thread.
  static std::unique_ptr<X11IO> open(const std::string& display = {}, std::string* why = nullptr);
  ~X11IO() override;

  // The root window's bounds, asked afresh; any thread (one round trip).
  Screen screen() override;
  // The pointer's position on the root window; any thread (one round trip).
  std::pair<double, double> get_pos() override;
  // Places the pointer at (x, y) as device motion; any thread, never waits for the server.
  void move_to(long x, long y) override;
  // Presses or releases a button, or turns a wheel by the notches due; any thread, no wait.
  void button(int msg, int data) override;
  // Presses or releases the key the scan code (or, without one, the vk) names; keys this
  // keyboard lacks are ignored. Any thread; one round trip only for vk-only keys.
  void key(int vk, int sc, bool ext, bool up) override;

 private:
  explicit X11IO(std::unique_ptr<X11Display> dpy);
  void click(unsigned button, int times);

  std::mutex mutex_;
  std::unique_ptr<X11Display> dpy_;  // guarded by mutex_
  WheelNotches vertical_;            // guarded by mutex_
  WheelNotches horizontal_;          // guarded by mutex_
};

}  // namespace kavrel
