#pragma once
// X servers and X clients for the end-to-end tests: a private Xvfb, a driver that injects input
// through XTest and reads the pointer and the keymap, a window that records the keys and buttons
// it receives, and a log of who took the clipboard.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/process.h"

using Display = struct _XDisplay;

namespace kavrel::e2e {

struct XPoint2 {
  int x = 0;
  int y = 0;
  bool operator==(const XPoint2&) const = default;
};

// One Xvfb on a free display number, TCP off; killed with the object.
class Xvfb {
 public:
  // Starts the server and waits until it answers; throws std::runtime_error when it does not.
  Xvfb(int width, int height);
  const std::string& name() const { return name_; }  // ":N"
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::unique_ptr<Child> server_;
  std::string name_;
  int width_;
  int height_;
};

// One client connection, used from the test's thread only.
class XConn {
 public:
  explicit XConn(const std::string& display);
  ~XConn();
  XConn(const XConn&) = delete;
  XConn& operator=(const XConn&) = delete;
  Display* raw() const { return dpy_; }

  // XTest relative pointer motion, as a mouse produces it.
  void move_rel(int dx, int dy);
  // Places the pointer without any device event (no raw motion reaches anyone).
  void warp(int x, int y);
  void key(unsigned long keysym, bool down);
  void tap(unsigned long keysym);
  // Types ASCII letters, digits, '-' and ' ', with Shift for capitals.
  void type(const std::string& text);
  void button(unsigned button, bool down);
  XPoint2 pointer();
  // X key codes that are down now.
  std::vector<int> keys_down();
  int keycode(unsigned long keysym);
  // True when no other client holds a pointer or keyboard grab.
  bool grab_free();

 private:
  Display* dpy_ = nullptr;
};

// A window covering the whole screen with the input focus, recording what it receives.
class Recorder {
 public:
  struct Event {
    bool press = false;
    bool key = false;     // a key (detail: key code) or a button (detail: button number)
    unsigned detail = 0;  // key code or button
    std::string text;     // what a key press types
  };

  explicit Recorder(const std::string& display);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Reads what has arrived so far; the test's thread.
  void pump();
  const std::vector<Event>& events() const { return events_; }
  // Text typed since the last clear.
  std::string typed() const;
  // Whether such an event arrived, at index `from` or later.
  bool saw(bool key, unsigned detail, bool press, size_t from = 0) const;
  void clear() { events_.clear(); }

 private:
  Display* dpy_ = nullptr;
  unsigned long window_ = 0;
  std::vector<Event> events_;
};

// Every change of the CLIPBOARD selection's owner on one display, in order.
class SelectionLog {
 public:
  explicit SelectionLog(const std::string& display);
  ~SelectionLog();
  SelectionLog(const SelectionLog&) = delete;
  SelectionLog& operator=(const SelectionLog&) = delete;

  void pump();
  // Owner windows seen so far (0: the selection was given up).
  const std::vector<unsigned long>& owners() const { return owners_; }

 private:
  Display* dpy_ = nullptr;
  int event_base_ = 0;
  std::vector<unsigned long> owners_;
};

// Makes `text` the CLIPBOARD of `display` by an xclip that keeps serving it until someone else
// takes the selection.
std::unique_ptr<Child> clipboard_set(const std::string& display, const std::string& text);
// The CLIPBOARD text of `display`; none when nobody owns it or it cannot be read.
std::optional<std::string> clipboard_get(const std::string& display);

}  // namespace kavrel::e2e
