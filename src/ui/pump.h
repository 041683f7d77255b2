#pragma once
// The event pump: the only road from other threads to the window. Callbacks queue from any
// thread and run one at a time, in posting order, on the GUI thread.
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <QTimer>

namespace kavrel {

inline constexpr int PUMP_PERIOD_MS = 150;

class EventPump {
 public:
  using Fn = std::function<void()>;
  using ReportFn = std::function<void(const std::string&)>;

  // report receives a line for each callback that failed; none: standard error. GUI thread.
  explicit EventPump(int period_ms = PUMP_PERIOD_MS, ReportFn report = {});

  // Queues fn. Any thread, the GUI thread included; never blocks on the GUI thread.
  void post(Fn fn);
  // Arms the first tick one period from now. GUI thread.
  void start();
  // One tick: runs queued callbacks until the queue is empty, also those posted meanwhile.
  // A failing callback is reported and the rest still run. GUI thread.
  void poll();

 private:
  bool take(Fn& fn);

  ReportFn report_;
  QTimer timer_;
  std::mutex mutex_;
  std::deque<Fn> queue_;  // guarded by mutex_
};

}  // namespace kavrel
