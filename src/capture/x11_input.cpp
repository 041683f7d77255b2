#include "capture/x11_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>

#include "core/thread_name.h"
#include "inject/evdev_keys.h"
#include "link/messages.h"
#include "platform/x11.h"

namespace kavrel {
namespace {

constexpr int WHEEL_NOTCH = 120;

Screen to_screen(const X11Rect& r) {
  return Screen(r.x, r.y, r.w, r.h);
}

}  // namespace

std::optional<Json> x11_button_message(int button, bool press) {
  switch (button) {
    case 1:
      return msg_btn(press ? WM_LDOWN : WM_LUP, 0);
    case 2:
      return msg_btn(press ? WM_MDOWN : WM_MUP, 0);
    case 3:
      return msg_btn(press ? WM_RDOWN : WM_RUP, 0);
    case 8:
    case 9:
      return msg_btn(press ? WM_XDOWN : WM_XUP, button - 7);
    default:
      break;
  }
  // A wheel notch is a press and release pair; the press alone counts.
  if (!press) return std::nullopt;
  switch (button) {
    case 4:
      return msg_btn(WM_WHEEL, WHEEL_NOTCH);
    case 5:
      return msg_btn(WM_WHEEL, -WHEEL_NOTCH);
    case 6:
      return msg_btn(WM_HWHEEL, -WHEEL_NOTCH);
    case 7:
      return msg_btn(WM_HWHEEL, WHEEL_NOTCH);
    default:
      return std::nullopt;
  }
}

std::optional<Json> x11_key_message(int keycode, bool press) {
  if (keycode == X11_HOME_KEYCODE) return std::nullopt;
  const auto win = evdev_to_win(keycode - X11_KEYCODE_OFFSET);
  if (!win) return std::nullopt;
  return msg_key(0, win->first, win->second, !press);
}

std::optional<std::pair<long, long>> MotionAccumulator::add(double dx, double dy) {
  rx_ += dx;
  ry_ += dy;
  const long wx = static_cast<long>(std::trunc(rx_));
  const long wy = static_cast<long>(std::trunc(ry_));
  if (wx == 0 && wy == 0) return std::nullopt;
  rx_ -= static_cast<double>(wx);
  ry_ -= static_cast<double>(wy);
  return std::make_pair(wx, wy);
}

std::unique_ptr<X11Input> X11Input::open(CaptureSink& sink, const std::string& display,
                                         std::string* why) {
  auto dpy = X11Display::open(display);
  if (!dpy) {
    if (why) *why = "X ディスプレイに接続できません";
    return nullptr;
  }
  if (!dpy->init_input()) {
    if (why) *why = "X サーバーに XInput2 がありません";
    return nullptr;
  }
  return std::unique_ptr<X11Input>(new X11Input(sink, std::move(dpy)));
}

X11Input::X11Input(CaptureSink& sink, std::unique_ptr<X11Display> dpy)
    : sink_(sink),
      dpy_(std::move(dpy)),
      screen_(to_screen(dpy_->root_bounds())),
      park_(screen_.center()) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

X11Input::~X11Input() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wake_write_ >= 0) (void)!write(wake_write_, "x", 1);
  if (thread_.joinable()) thread_.join();
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

Screen X11Input::screen() {
  return screen_;
}

void X11Input::start() {
  dpy_->select_raw_input();
  dpy_->sync();
  thread_ = std::thread([this] { run(); });
}

void X11Input::enter_remote() {
  queue(Command{true, 0, 0});
}

void X11Input::leave_remote(long x, long y) {
  queue(Command{false, x, y});
}

void X11Input::queue(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
  }
  // A full pipe already holds a wake-up, so a failed write loses nothing.
  if (wake_write_ >= 0) (void)!write(wake_write_, "x", 1);
}

bool X11Input::run_commands() {
  std::deque<Command> todo;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    todo.swap(commands_);
  }
  for (const Command& c : todo) {
    if (c.park) {
      motion_.reset();
      dpy_->warp_pointer(park_.x, park_.y);
      grab_wanted_ = true;
      grabbed_ = dpy_->grab_input();
    } else {
      grab_wanted_ = false;
      if (grabbed_) dpy_->ungrab_input();
      grabbed_ = false;
      dpy_->warp_pointer(c.x, c.y);
    }
  }
  if (!todo.empty()) dpy_->flush();
  return true;
}

void X11Input::run() {
  name_this_thread("kv-capture");
  while (run_commands()) {
    while (dpy_->pending()) {
      const X11InputEvent ev = dpy_->next_event();
      if (ev.kind == X11InputEvent::Kind::other) continue;
      if (sink_.remote()) {
        handle_remote(ev);
      } else if (ev.kind == X11InputEvent::Kind::raw_motion) {
        moved_home_ = true;
      }
    }
    // One position query per batch of motion is enough: only where the pointer ended matters.
    if (moved_home_) {
      moved_home_ = false;
      if (const auto p = dpy_->query_pointer()) {
        sink_.on_local_move(static_cast<double>(p->x), static_cast<double>(p->y));
      }
    }
    if (moved_remote_) {
      moved_remote_ = false;
      // Another client may have held a grab when control left; try again while parked.
      if (grab_wanted_ && !grabbed_) grabbed_ = dpy_->grab_input();
      dpy_->warp_pointer(park_.x, park_.y);
      dpy_->flush();
    }
    // The sink may have queued a command (on_local_move parks the pointer); run it before
    // sleeping. Round trips in it can also fill Xlib's queue, so look there again too.
    if (!run_commands()) break;
    if (dpy_->pending()) continue;
    pollfd fds[2] = {{dpy_->fd(), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (poll(fds, wake_read_ >= 0 ? 2 : 1, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char buf[64];
      while (read(wake_read_, buf, sizeof buf) > 0) {
      }
    }
  }
}

void X11Input::handle_remote(const X11InputEvent& ev) {
  using Kind = X11InputEvent::Kind;
  switch (ev.kind) {
    case Kind::raw_motion:
      moved_remote_ = true;
      if (const auto d = motion_.add(ev.dx, ev.dy)) send(msg_mv(d->first, d->second));
      break;
    case Kind::raw_button:
      // Wheel notches made up from smooth scrolling arrive as grabbed button presses instead.
      if (ev.emulated) break;
      if (auto msg = x11_button_message(ev.detail, ev.press)) send(std::move(*msg));
      break;
    case Kind::button_press:
      if (ev.emulated && ev.detail >= 4 && ev.detail <= 7) {
        if (auto msg = x11_button_message(ev.detail, true)) send(std::move(*msg));
      }
      break;
    case Kind::raw_key:
      if (ev.detail == X11_HOME_KEYCODE) {
        if (ev.press) sink_.return_home();
        break;
      }
      if (auto msg = x11_key_message(ev.detail, ev.press)) send(std::move(*msg));
      break;
    case Kind::key_repeat:
      // A held key repeats as further presses, as it would on the sub PC's own keyboard.
      if (auto msg = x11_key_message(ev.detail, true)) send(std::move(*msg));
      break;
    case Kind::other:
      break;
  }
}

void X11Input::send(Json msg) {
  // False means control came home meanwhile; the server calls leave_remote itself.
  (void)sink_.send_current(std::move(msg));
}

}  // namespace kavrel
