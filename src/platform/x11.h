#pragma once
// The thin X11 binding: one connection to an X server with exactly the Xlib, XInput2 and XTest
// calls the X11 capture and injector need. No Xlib header leaks out of this file; the backends
// above it hold the logic and never call Xlib themselves.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

struct _XDisplay;

namespace kavrel {

struct X11Rect {
  long x = 0;
  long y = 0;
  long w = 0;
  long h = 0;
};

// The pointer's position on the root window and the core button mask (bit n-1 for button n,
// buttons 1 to 5 only: the core protocol knows no more).
struct X11Pointer {
  long x = 0;
  long y = 0;
  unsigned buttons = 0;
};

// One input event read from the connection, reduced to what the backends look at.
struct X11InputEvent {
  enum class Kind {
    other,         // anything the backends ignore
    raw_motion,    // device motion; dx/dy are the motion after acceleration
    raw_button,    // a device button changed; detail = button number
    raw_key,       // a device key changed; detail = X key code
    button_press,  // a button press delivered to our grab; detail = button number
    key_repeat,    // a key press the keyboard's auto-repeat made; detail = X key code
  };
  Kind kind = Kind::other;
  int detail = 0;
  bool press = false;     // raw_button, raw_key: true for a press
  bool emulated = false;  // the server made it up (wheel notches from smooth scrolling)
  double dx = 0.0;
  double dy = 0.0;
};

class X11Display {
 public:
  // Connects to `name` (empty: $DISPLAY); none when no X server answers. Any thread.
  static std::unique_ptr<X11Display> open(const std::string& name = {});
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  // The connection's socket, for waiting on it with poll(). Never blocks.
  int fd() const;
  // Bounds of the root window (the whole desktop), asked of the server afresh. Round trip.
  X11Rect root_bounds();
  // The pointer's position and buttons; none when it is on another screen. Round trip.
  std::optional<X11Pointer> query_pointer();
  // Which keys are down: bit (code % 8) of byte (code / 8) for each X key code. Round trip.
  std::array<std::uint8_t, 32> query_keymap();
  // Lowest and highest X key code of the keyboard.
  std::pair<int, int> keycode_range() const;
  // True when the key code is in range and the keyboard map gives it a symbol. Round trip.
  bool keycode_has_symbol(int keycode);

  // Moves the pointer to (x, y) of the root window without an input event. Queued, no wait.
  void warp_pointer(long x, long y);
  // Synthetic input through XTest, as if a device had produced it. Queued, no wait.
  void fake_motion(long x, long y);
  void fake_relative_motion(long dx, long dy);
  void fake_button(unsigned button, bool press);
  void fake_key(unsigned keycode, bool press);

  // Sends queued requests without waiting (XFlush).
  void flush();
  // Sends queued requests and waits until the server has handled them (XSync). Round trip.
  void sync();

  // True when the server offers XTest. Round trip.
  bool has_xtest();
  // Prepares XInput2 (version 2.2); false when the server lacks it. Round trip.
  bool init_input();
  // Selects raw motion, raw buttons and raw keys of every master device on the root window.
  void select_raw_input();
  // Grabs the master pointer and keyboard so that only this connection sees their events (raw
  // events, button presses and key presses); false when another client holds a grab.
  // Round trips.
  bool grab_input();
  // Releases both grabs. Queued, no wait.
  void ungrab_input();
  // True when an event is waiting to be read (reads the socket without blocking).
  bool pending();
  // The next event; blocks until one arrives, so call it when pending() is true.
  X11InputEvent next_event();

 private:
  explicit X11Display(_XDisplay* dpy);

  _XDisplay* dpy_;
  unsigned long root_;
  int xi_opcode_ = -1;
  int pointer_id_ = 0;   // master pointer, found by init_input
  int keyboard_id_ = 0;  // its paired master keyboard
};

}  // namespace kavrel
