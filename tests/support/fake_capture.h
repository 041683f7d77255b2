#pragma once
// A recording capture for server tests: reports a chosen desktop, records every enter_remote and
// leave_remote, can refuse to start as a system without input permission would, and hands tests
// the sink it was made for so they can play the capture's part.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture.h"
#include "geometry/screen.h"

namespace kavrel::test {

// One call the server made on its capture.
struct CaptureCall {
  enum Kind { kEnter, kLeave };
  Kind kind = kEnter;
  long x = 0;  // leave_remote only
  long y = 0;
  bool operator==(const CaptureCall&) const = default;
};

inline CaptureCall EnterCall() {
  return {CaptureCall::kEnter, 0, 0};
}
inline CaptureCall LeaveCall(long x, long y) {
  return {CaptureCall::kLeave, x, y};
}

// What the fake records; shared between the test and the capture the server owns, so it
// outlives the server. Every member is safe to use from any thread.
class FakeCaptureRig {
 public:
  explicit FakeCaptureRig(Screen screen = Screen(0, 0, 800, 600), bool deny_start = false)
      : state_(std::make_shared<State>(screen, deny_start)) {}

  // The factory to put into ServerOptions::capture_factory.
  std::function<std::unique_ptr<Capture>(CaptureSink&)> factory() const {
    return [state = state_](CaptureSink& sink) -> std::unique_ptr<Capture> {
      {
        std::lock_guard lock(state->mutex);
        state->sink = &sink;
      }
      return std::make_unique<Fake>(state);
    };
  }

  // The server the capture calls into; valid while that server lives.
  CaptureSink& sink() const {
    std::lock_guard lock(state_->mutex);
    return *state_->sink;
  }
  std::vector<CaptureCall> calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  void clear_calls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
  }
  bool started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }
  bool swap() const {
    std::lock_guard lock(state_->mutex);
    return state_->swap;
  }
  // Runs `hook` inside every later leave_remote, on the server's thread and with whatever the
  // server holds at that moment, so a test can act in the middle of a switch.
  void on_leave(std::function<void()> hook) {
    std::lock_guard lock(state_->mutex);
    state_->leave_hook = std::move(hook);
  }
  // Waits up to `seconds` until at least `n` calls are recorded; true when they are.
  bool wait_calls(std::size_t n, double seconds = 5.0) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&] { return state_->calls.size() >= n; });
  }

 private:
  struct State {
    State(Screen s, bool deny) : screen(s), deny_start(deny) {}
    std::mutex mutex;
    std::condition_variable changed;
    Screen screen;
    bool deny_start;
    CaptureSink* sink = nullptr;       // guarded by mutex
    std::vector<CaptureCall> calls;    // guarded by mutex
    bool started = false;              // guarded by mutex
    bool swap = true;                  // guarded by mutex
    std::function<void()> leave_hook;  // guarded by mutex
  };

  class Fake : public Capture {
   public:
    explicit Fake(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Screen screen() override { return state_->screen; }
    void start() override {
      std::lock_guard lock(state_->mutex);
      state_->started = true;
      if (state_->deny_start) throw InputPermissionError("input access denied");
    }
    void enter_remote() override { record(EnterCall()); }
    void leave_remote(long x, long y) override {
      record(LeaveCall(x, y));
      std::function<void()> hook;
      {
        std::lock_guard lock(state_->mutex);
        hook = state_->leave_hook;
      }
      if (hook) hook();
    }
    void set_swap(bool swap) override {
      std::lock_guard lock(state_->mutex);
      state_->swap = swap;
    }

   private:
    void record(CaptureCall call) {
      std::lock_guard lock(state_->mutex);
      state_->calls.push_back(call);
      state_->changed.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace kavrel::test
