/*
 * Implements the X helpers of the end-to-end tests. Xvfb starts the server with -displayfd and
 * takes the first non-empty stdout line as its display number. XConn, Recorder and SelectionLog
 * each open their own connection through open_display and close it in their destructors. XConn
 * injects input through XTest and calls XSync after each request, so the server has handled it
 * before the call returns. Recorder and SelectionLog buffer what arrives only when pump() is
 * called, so a test must pump before it reads events() or owners(). The clipboard helpers run
 * xclip against the given DISPLAY.
 */
#include "e2e/xdisplay.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <cctype>
#include <stdexcept>

namespace kavrel::e2e {
namespace {

Display* open_display(const std::string& name) {
  Display* dpy = nullptr;
  // The assignment inside the lambda keeps the last XOpenDisplay result, so a successful try
  // leaves dpy set when eventually gives up waiting; 10.0 is the time limit passed to it.
  eventually([&] { return (dpy = XOpenDisplay(name.c_str())) != nullptr; }, 10.0);
  // Still null after the wait means the server never accepted a connection.
  if (!dpy) throw std::runtime_error("cannot open display " + name);
  return dpy;
}

}  // namespace

Xvfb::Xvfb(int width, int height) : width_(width), height_(height) {
  // For example 1920 by 1080 gives "1920x1080x24", a screen of 24-bit depth.
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -displayfd picks a free display number and writes it to stdout once the server listens.
  server_ = std::make_unique<Child>(ChildOptions{
      {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen},
      {},
      "",
      "",
      ""});
  // Xvfb writes the chosen display number to stdout (fd 1), so the first non-empty line within 15
  // seconds is that number.
  auto line = server_->wait_line([](const std::string& l) { return !l.empty(); }, 15.0);
  if (!line) throw std::runtime_error("Xvfb did not start: " + server_->err_text());
  // A line "3" becomes the display name ":3".
  name_ = ":" + *line;
  // The probe connection proves the server answers before the constructor returns; it is closed at
  // once.
  Display* probe = open_display(name_);
  XCloseDisplay(probe);
}

XConn::XConn(const std::string& display) : dpy_(open_display(display)) {}

XConn::~XConn() {
  if (dpy_) XCloseDisplay(dpy_);
}

void XConn::move_rel(int dx, int dy) {
  XTestFakeRelativeMotionEvent(dpy_, dx, dy, CurrentTime);
  // Without XSync the request could stay in Xlib's output buffer and the test would check results
  // before the motion happened.
  XSync(dpy_, False);
}

void XConn::warp(int x, int y) {
  // With no source window and the root as destination, x and y are absolute root coordinates.
  XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
  XSync(dpy_, False);
}

int XConn::keycode(unsigned long keysym) {
  // Returns 0 when no key code on the server maps to the keysym.
  return XKeysymToKeycode(dpy_, keysym);
}

void XConn::key(unsigned long keysym, bool down) {
  int code = keycode(keysym);
  // A 0 key code cannot be faked, so it is reported instead of being sent.
  if (code == 0) throw std::runtime_error("no key code for keysym " + std::to_string(keysym));
  XTestFakeKeyEvent(dpy_, static_cast<unsigned>(code), down ? True : False, CurrentTime);
  XSync(dpy_, False);
}

void XConn::tap(unsigned long keysym) {
  key(keysym, true);
  key(keysym, false);
}

void XConn::type(const std::string& text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // The cast to unsigned char keeps std::isupper and std::tolower defined for bytes above 127.
    bool upper = std::isupper(u) != 0;
    // Latin-1 key symbols of lower-case letters, digits, '-' and ' ' are their ASCII codes.
    unsigned long sym = upper ? static_cast<unsigned long>(std::tolower(u)) : u;
    // Shift goes down before the letter and up after it, so for 'A' the server sees Shift, then a
    // press and release of the 'a' key (keysym 97).
    if (upper) key(XK_Shift_L, true);
    tap(sym);
    if (upper) key(XK_Shift_L, false);
  }
}

void XConn::button(unsigned button, bool down) {
  XTestFakeButtonEvent(dpy_, button, down ? True : False, CurrentTime);
  XSync(dpy_, False);
}

XPoint2 XConn::pointer() {
  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

std::vector<int> XConn::keys_down() {
  char map[32];
  // The keymap is 32 bytes, one bit per key code 0 to 255; key code 50 is bit 2 of byte 6.
  XQueryKeymap(dpy_, map);
  std::vector<int> down;
  for (int code = 0; code < 256; ++code) {
    if (map[code / 8] & (1 << (code % 8))) down.push_back(code);
  }
  return down;
}

bool XConn::grab_free() {
  Window root = DefaultRootWindow(dpy_);
  // A grab succeeds only when no other client holds one, and any successful grab is released at
  // once so the probe leaves nothing held.
  int pointer = XGrabPointer(dpy_, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                             None, CurrentTime);
  if (pointer == GrabSuccess) XUngrabPointer(dpy_, CurrentTime);
  int keyboard = XGrabKeyboard(dpy_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (keyboard == GrabSuccess) XUngrabKeyboard(dpy_, CurrentTime);
  XSync(dpy_, False);
  // Both grabs must have succeeded; a grab held by another client on either device makes this
  // false.
  return pointer == GrabSuccess && keyboard == GrabSuccess;
}

Recorder::Recorder(const std::string& display) : dpy_(open_display(display)) {
  int screen = DefaultScreen(dpy_);
  XSetWindowAttributes attrs{};
  // Override-redirect maps the window directly, without going through a window manager.
  attrs.override_redirect = True;
  attrs.event_mask =
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  // Covering the whole screen means the pointer is over this window wherever it lands, so button
  // events reach it.
  window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0,
                          static_cast<unsigned>(DisplayWidth(dpy_, screen)),
                          static_cast<unsigned>(DisplayHeight(dpy_, screen)), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy_, window_);
  XEvent ev;
  // Waiting for MapNotify, selected through StructureNotifyMask, ensures the window is viewable
  // before the focus is set, since X rejects focus on an unviewable window.
  do {
    XNextEvent(dpy_, &ev);
  } while (ev.type != MapNotify);
  // Keys without a focus window would go nowhere: no window manager gives focus on a bare Xvfb.
  XSetInputFocus(dpy_, window_, RevertToPointerRoot, CurrentTime);
  XSync(dpy_, False);
}

Recorder::~Recorder() {
  if (dpy_) XCloseDisplay(dpy_);
}

void Recorder::pump() {
  // XPending does not block, so pump only drains events that have already arrived and returns at
  // once when there are none.
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    Event rec;
    switch (ev.type) {
      case KeyPress:
      case KeyRelease: {
        rec.key = true;
        rec.press = ev.type == KeyPress;
        rec.detail = ev.xkey.keycode;
        // Only presses get text, so typed() counts each typed character once.
        if (rec.press) {
          char buf[16];
          KeySym sym;
          // XLookupString applies the modifier state, so a press with Shift held yields "A"; keys
          // like Shift itself yield no characters.
          int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
          rec.text.assign(buf, static_cast<size_t>(n > 0 ? n : 0));
        }
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        rec.press = ev.type == ButtonPress;
        rec.detail = ev.xbutton.button;
        break;
      default:
        // Other events, such as MapNotify, are read and dropped without being recorded.
        continue;
    }
    events_.push_back(rec);
  }
}

std::string Recorder::typed() const {
  std::string text;
  for (const auto& e : events_) text += e.text;
  return text;
}

bool Recorder::saw(bool key, unsigned detail, bool press, size_t from) const {
  // Starting at `from` lets a test check only events that arrived after a mark, such as
  // events().size() taken before acting.
  for (size_t i = from; i < events_.size(); ++i) {
    const Event& e = events_[i];
    if (e.key == key && e.detail == detail && e.press == press) return true;
  }
  return false;
}

SelectionLog::SelectionLog(const std::string& display) : dpy_(open_display(display)) {
  int error_base = 0;
  // Extension event codes are assigned at run time, so event_base_ is kept to recognise XFixes
  // events in pump().
  if (!XFixesQueryExtension(dpy_, &event_base_, &error_base)) {
    throw std::runtime_error("no XFixes on " + display);
  }
  Atom clipboard = XInternAtom(dpy_, "CLIPBOARD", False);
  // Watching the root window for the CLIPBOARD selection reports every owner change, window
  // destruction and client close.
  XFixesSelectSelectionInput(dpy_, DefaultRootWindow(dpy_), clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(dpy_, False);
}

SelectionLog::~SelectionLog() {
  if (dpy_) XCloseDisplay(dpy_);
}

void SelectionLog::pump() {
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == event_base_ + XFixesSelectionNotify) {
      const auto* sel = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&ev);
      // Destroy and client-close notices are logged as 0; a set-owner notice logs the new owner
      // window.
      owners_.push_back(sel->subtype == XFixesSetSelectionOwnerNotify ? sel->owner : 0);
    }
  }
}

std::unique_ptr<Child> clipboard_set(const std::string& display, const std::string& text) {
  // -quiet keeps xclip in the foreground serving the selection, so the selection lasts as long as
  // the returned Child runs.
  return std::make_unique<Child>(ChildOptions{
      {"xclip", "-quiet", "-selection", "clipboard", "-i"}, {{"DISPLAY", display}}, "", "", text});
}

std::optional<std::string> clipboard_get(const std::string& display) {
  CommandResult r = run_command(
      ChildOptions{{"xclip", "-selection", "clipboard", "-o"}, {{"DISPLAY", display}}, "", "", ""},
      5.0);
  // A non-zero exit status from xclip within the 5 second limit means no readable clipboard.
  if (r.status != 0) return std::nullopt;
  return r.out;
}

}  // namespace kavrel::e2e
