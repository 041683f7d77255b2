#pragma once
// A recording injector for client tests: a chosen desktop, a pointer that goes where move_to
// puts it, and every move, button and key in the order the client made them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "geometry/screen.h"
#include "inject/injector.h"

namespace kavrel::test {

// One call the client made on its injector.
struct InjectCall {
  enum Kind { kMove, kButton, kKey };
  Kind kind = kMove;
  long a = 0;  // move: x; button: msg; key: vk
  long b = 0;  // move: y; button: data; key: sc
  bool ext = false;
  bool up = false;
  bool operator==(const InjectCall&) const = default;
};

inline InjectCall Move(long x, long y) {
  return {InjectCall::kMove, x, y, false, false};
}
inline InjectCall Button(int msg, int data) {
  return {InjectCall::kButton, msg, data, false, false};
}
inline InjectCall Key(int vk, int sc, bool ext, bool up) {
  return {InjectCall::kKey, vk, sc, ext, up};
}

inline std::ostream& operator<<(std::ostream& out, const InjectCall& c) {
  switch (c.kind) {
    case InjectCall::kMove:
      return out << "move(" << c.a << ", " << c.b << ")";
    case InjectCall::kButton:
      return out << "button(" << c.a << ", " << c.b << ")";
    case InjectCall::kKey:
      return out << "key(" << c.a << ", " << c.b << ", " << (c.ext ? "ext" : "-") << ", "
                 << (c.up ? "up" : "down") << ")";
  }
  return out;
}

// Every member is safe from any thread: the client injects on its run thread while the test
// reads and waits on its own.
class FakeInjector : public Injector {
 public:
  explicit FakeInjector(Screen screen = Screen(0, 0, 800, 600)) : screen_(screen) {}

  Screen screen() override {
    std::lock_guard lock(mutex_);
    ++screen_calls_;
    return screen_;
  }
  std::pair<double, double> get_pos() override {
    std::lock_guard lock(mutex_);
    return pos_;
  }
  void move_to(long x, long y) override {
    std::lock_guard lock(mutex_);
    pos_ = {static_cast<double>(x), static_cast<double>(y)};
    record(Move(x, y));
  }
  void button(int msg, int data) override {
    std::lock_guard lock(mutex_);
    record(Button(msg, data));
  }
  void key(int vk, int sc, bool ext, bool up) override {
    std::lock_guard lock(mutex_);
    record(Key(vk, sc, ext, up));
  }

  // The desktop the next screen() reports, as when monitors change.
  void set_screen(Screen screen) {
    std::lock_guard lock(mutex_);
    screen_ = screen;
  }
  // Puts the pointer somewhere without recording a call, as the user's own mouse would.
  void set_pos(double x, double y) {
    std::lock_guard lock(mutex_);
    pos_ = {x, y};
  }
  std::vector<InjectCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::size_t screen_calls() const {
    std::lock_guard lock(mutex_);
    return screen_calls_;
  }
  // Waits up to `seconds` until `done` holds for the calls so far; true when it does.
  bool wait_for(const std::function<bool(const std::vector<InjectCall>&)>& done,
                double seconds = 5.0) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return done(calls_); });
  }
  // Waits until a call equal to `call` has been recorded.
  bool wait_call(const InjectCall& call, double seconds = 5.0) const {
    return wait_for(
        [&](const std::vector<InjectCall>& calls) {
          for (const auto& c : calls) {
            if (c == call) return true;
          }
          return false;
        },
        seconds);
  }

 private:
  void record(const InjectCall& call) {  // mutex_ held
    calls_.push_back(call);
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Screen screen_;                        // guarded by mutex_
  std::pair<double, double> pos_{0, 0};  // guarded by mutex_
  std::vector<InjectCall> calls_;        // guarded by mutex_
  std::size_t screen_calls_ = 0;         // guarded by mutex_
};

}  // namespace kavrel::test
