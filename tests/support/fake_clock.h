#pragma once
// A clock whose time moves only when told: sleep() advances it at once and records how long was
// asked for, so a 15 s wait takes no real time and a test can read back exactly how it was slept.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace kavrel::test {

// Every member is safe from any thread.
class FakeClock : public Clock {
 public:
  using SleepHook = std::function<void(double seconds)>;

  explicit FakeClock(double start = 0.0) : now_(start) {}

  double now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Advances the time, records the sleep, then runs the hook on the sleeping thread (outside
  // the clock's lock, so the hook may use the clock). Yields once so that a loop that keeps
  // sleeping does not starve the test's own threads.
  void sleep(double seconds) override {
    std::shared_ptr<SleepHook> hook;
    {
      std::lock_guard lock(mutex_);
      now_ += seconds;
      sleeps_.push_back(seconds);
      hook = hook_;
    }
    if (hook) (*hook)(seconds);
    std::this_thread::yield();
  }

  // Moves the time on without a sleep; the test's thread.
  void advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
  }
  std::vector<double> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Called after every sleep, on the thread that slept: lets a test change the world at an
  // exact point of a loop (open a port, stop the loop) without racing it.
  void on_sleep(SleepHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::make_shared<SleepHook>(std::move(hook));
  }

 private:
  mutable std::mutex mutex_;
  double now_;                  // guarded by mutex_
  std::vector<double> sleeps_;  // guarded by mutex_
  // Shared rather than copied per call, so a hook may keep state between calls.
  std::shared_ptr<SleepHook> hook_;  // guarded by mutex_
};

}  // namespace kavrel::test
