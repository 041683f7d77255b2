/*
 * Supplies the real Clock: seconds from std::chrono::steady_clock and a thread sleep, through one
 * shared function-local instance.
 */
#include "core/clock.h"

#include <chrono>
#include <thread>

namespace kavrel {
namespace {

class SteadyClock final : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep(double seconds) override {
    // Zero or negative waits return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

Clock& system_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace kavrel
