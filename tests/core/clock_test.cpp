/*
 * Checks that sleeping 0.02 on the system clock advances now() by at least that much.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(SystemClock, SleepAdvancesTheMonotonicClock) {
  Clock& clock = system_clock();
  const double before = clock.now();
  clock.sleep(0.02);
  EXPECT_GE(clock.now() - before, 0.02);
}

}  // namespace
}  // namespace kavrel
