/*
 * Queues callbacks under a mutex from any thread and drains them on the GUI thread. The drain runs
 * from a single-shot QTimer that re-arms itself after each drain. Ticks therefore never overlap,
 * and a slow drain delays the next tick instead of stacking ticks.
 */
#include "ui/pump.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace kavrel {

EventPump::EventPump(int period_ms, ReportFn report) : report_(std::move(report)) {
  if (!report_) {
    report_ = [](const std::string& line) { std::fprintf(stderr, "kavrel: %s\n", line.c_str()); };
  }
  timer_.setSingleShot(true);
  timer_.setInterval(period_ms);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    poll();
    // The timer is re-armed only after poll() returns, so a period is counted from the end of each
    // drain.
    timer_.start();
  });
}

void EventPump::post(Fn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(fn));
}

void EventPump::start() {
  timer_.start();
}

// Each callback is taken under the lock but run outside it, so a callback can post without
// deadlocking.
bool EventPump::take(Fn& fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return false;
  fn = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void EventPump::poll() {
  Fn fn;
  while (take(fn)) {
    try {
      fn();
    } catch (const std::exception& e) {
      report_(std::string("a posted callback failed: ") + e.what());
    } catch (...) {
      report_("a posted callback failed");
    }
    // Resetting fn releases the callback's captures before the next one is taken.
    fn = nullptr;
  }
}

}  // namespace kavrel
