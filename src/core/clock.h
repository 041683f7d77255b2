#pragma once
// Time comes in through this seam so that tests of long waits run in milliseconds.

namespace kavrel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic clock; any thread.
  virtual double now() = 0;
  // Blocks the calling thread for `seconds`; any thread.
  virtual void sleep(double seconds) = 0;
};

// The real monotonic clock and sleep; shared, stateless, any thread.
Clock& system_clock();

}  // namespace kavrel
