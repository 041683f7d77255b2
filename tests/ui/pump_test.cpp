// The event pump: callbacks from any thread run on the GUI thread in posting order, callbacks
// posted by callbacks run in the same tick, and a failing callback does not stop the pump.
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QThread>

#include "ui/pump.h"
#include "wait.h"

namespace kavrel {
namespace {

TEST(EventPump, CallbacksFromTwoThreadsRunOnTheGuiThreadInPostingOrder) {
  EventPump pump;
  std::vector<std::pair<char, int>> ran;  // GUI thread only
  bool all_on_gui_thread = true;
  constexpr int N = 500;

  auto poster = [&](char who, std::promise<void>* first_posted, std::future<void>* wait_for) {
    if (wait_for) wait_for->wait();
    for (int i = 0; i < N; ++i) {
      pump.post([&, who, i] {
        all_on_gui_thread &= QThread::currentThread() == qApp->thread();
        ran.emplace_back(who, i);
      });
      if (i == 0 && first_posted) first_posted->set_value();
    }
  };
  // b starts posting only after a's first callback is queued, so a0 must run before b0.
  std::promise<void> a_first;
  std::future<void> a_first_done = a_first.get_future();
  std::thread a(poster, 'a', &a_first, nullptr);
  std::thread b(poster, 'b', nullptr, &a_first_done);
  a.join();
  b.join();
  pump.poll();

  ASSERT_EQ(ran.size(), 2u * N);
  EXPECT_TRUE(all_on_gui_thread);
  int next[2] = {0, 0};
  for (auto [who, i] : ran) EXPECT_EQ(i, next[who - 'a']++) << "thread " << who << " out of order";
  EXPECT_EQ(ran.front(), std::make_pair('a', 0));
}

TEST(EventPump, CallbackPostedByACallbackRunsInTheSameTick) {
  EventPump pump;
  std::vector<std::string> ran;
  pump.post([&] {
    ran.push_back("first");
    pump.post([&] {
      ran.push_back("posted by first");
      pump.post([&] { ran.push_back("posted by second"); });
    });
  });
  pump.post([&] { ran.push_back("second"); });
  pump.poll();
  EXPECT_EQ(ran,
            (std::vector<std::string>{"first", "second", "posted by first", "posted by second"}));
}

TEST(EventPump, FailingCallbackIsReportedAndTheTimerKeepsTicking) {
  std::vector<std::string> reports;
  EventPump pump(5, [&](const std::string& line) { reports.push_back(line); });
  int ran = 0;
  pump.post([] { throw std::runtime_error("boom"); });
  pump.post([&] { ++ran; });
  pump.post([] { throw 42; });
  pump.start();
  ASSERT_TRUE(test::process_until([&] { return ran == 1; }));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("boom"), std::string::npos);

  // Later ticks still come after the failures.
  pump.post([&] { ++ran; });
  EXPECT_TRUE(test::process_until([&] { return ran == 2; }));
}

}  // namespace
}  // namespace kavrel
