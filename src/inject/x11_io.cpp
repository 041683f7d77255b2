/*
 * Implements the Injector interface for an X server through XTest. Windows mouse message ids
 * become X button presses and releases. Wheel amounts are gathered into whole notches of 120,
 * which become clicks of buttons 4 to 7. Keys go from scan code, or from vk alone, to an evdev
 * code and then to an X key code. X11IO::open returns an instance only when a display connects and
 * offers XTest. Each public method takes mutex_ before touching the display, and each injected
 * action ends with a flush.
 */
#include "inject/x11_io.h"

#include <cstdlib>

#include "inject/evdev_keys.h"
#include "link/messages.h"
#include "platform/x11.h"

namespace kavrel {
namespace {

constexpr int WHEEL_NOTCH = 120;

}  // namespace

// X buttons 1, 2 and 3 are left, middle and right; X-button numbers 1 and 2 become X buttons 8 and
// 9, and any other data drops the event.
std::optional<X11ButtonStep> x11_button_step(int msg, int data) {
  switch (msg) {
    case WM_LDOWN:
      return X11ButtonStep{1, true};
    case WM_LUP:
      return X11ButtonStep{1, false};
    case WM_MDOWN:
      return X11ButtonStep{2, true};
    case WM_MUP:
      return X11ButtonStep{2, false};
    case WM_RDOWN:
      return X11ButtonStep{3, true};
    case WM_RUP:
      return X11ButtonStep{3, false};
    case WM_XDOWN:
    case WM_XUP:
      if (data != 1 && data != 2) return std::nullopt;
      return X11ButtonStep{static_cast<unsigned>(7 + data), msg == WM_XDOWN};
    default:
      return std::nullopt;
  }
}

// Example: amounts of 60 and then 90 first leave rest 60 and 0 notches, then rest 150, one notch
// and rest 30; a following -150 gives rest -120, -1 notch and rest 0.
int WheelNotches::add(int amount) {
  rest_ += amount;
  const long notches = rest_ / WHEEL_NOTCH;  // toward zero, so the rest keeps the sign
  rest_ -= notches * WHEEL_NOTCH;
  return static_cast<int>(notches);
}

// The scan code is tried first; a scan code of 0, or one the tables do not know, falls back to the
// vk-only mapping. Example: evdev 30 becomes X key code 38.
std::optional<int> x11_keycode_for(int vk, int sc, bool ext) {
  std::optional<int> evdev;
  if (sc != 0) evdev = win_to_evdev(sc, ext);
  if (!evdev) evdev = win_vk_to_evdev(vk);
  if (!evdev) return std::nullopt;
  return *evdev + X11_KEYCODE_OFFSET;
}

// When `why` is given, it receives the reason for a null result, which the factory logs.
std::unique_ptr<X11IO> X11IO::open(const std::string& display, std::string* why) {
  auto dpy = X11Display::open(display);
  if (!dpy) {
    if (why) *why = "X ディスプレイに接続できません";
    return nullptr;
  }
  if (!dpy->has_xtest()) {
    if (why) *why = "X サーバーに XTest がありません";
    return nullptr;
  }
  return std::unique_ptr<X11IO>(new X11IO(std::move(dpy)));
}

X11IO::X11IO(std::unique_ptr<X11Display> dpy) : dpy_(std::move(dpy)) {}

X11IO::~X11IO() = default;

Screen X11IO::screen() {
  std::lock_guard lock(mutex_);
  const X11Rect r = dpy_->root_bounds();
  return Screen(r.x, r.y, r.w, r.h);
}

std::pair<double, double> X11IO::get_pos() {
  std::lock_guard lock(mutex_);
  const auto p = dpy_->query_pointer();
  // A failed pointer query reports the origin rather than an error.
  if (!p) return {0.0, 0.0};
  return {static_cast<double>(p->x), static_cast<double>(p->y)};
}

void X11IO::move_to(long x, long y) {
  std::lock_guard lock(mutex_);
  dpy_->fake_motion(x, y);
  dpy_->flush();
}

void X11IO::button(int msg, int data) {
  std::lock_guard lock(mutex_);
  if (msg == WM_WHEEL || msg == WM_HWHEEL) {
    const bool vertical = msg == WM_WHEEL;
    // The vertical and horizontal wheels keep separate remainders, so a leftover part of a notch
    // on one never affects the other.
    const int notches = (vertical ? vertical_ : horizontal_).add(data);
    if (notches == 0) return;
    // Positive amounts turn up (away from the user) or to the right.
    const unsigned button = vertical ? (notches > 0 ? 4 : 5) : (notches > 0 ? 7 : 6);
    // Example: a vertical amount of -240 gives -2 notches, so button 5 is clicked twice.
    click(button, std::abs(notches));
    return;
  }
  const auto step = x11_button_step(msg, data);
  if (!step) return;
  dpy_->fake_button(step->button, step->press);
  dpy_->flush();
}

// Runs with mutex_ already held by button; each click is a press followed by a release, with one
// flush after all of them.
void X11IO::click(unsigned button, int times) {
  for (int i = 0; i < times; ++i) {
    dpy_->fake_button(button, true);
    dpy_->fake_button(button, false);
  }
  dpy_->flush();
}

void X11IO::key(int vk, int sc, bool ext, bool up) {
  // The lookup uses only constant tables, so it runs before the lock is taken.
  const auto keycode = x11_keycode_for(vk, sc, ext);
  if (!keycode) return;
  std::lock_guard lock(mutex_);
  const auto [lo, hi] = dpy_->keycode_range();
  // Key codes outside the server's reported range are dropped.
  if (*keycode < lo || *keycode > hi) return;
  // Keys that arrive as a vk alone are optional keys (input method, half/full width): a
  // keyboard map without them would turn the press into nothing useful, or into something else.
  const bool vk_only = sc == 0 || !win_to_evdev(sc, ext);
  if (vk_only && !dpy_->keycode_has_symbol(*keycode)) return;
  // !up turns the wire's release flag into the press flag that fake_key takes.
  dpy_->fake_key(static_cast<unsigned>(*keycode), !up);
  dpy_->flush();
}

}  // namespace kavrel
