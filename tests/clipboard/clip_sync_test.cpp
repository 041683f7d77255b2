/*
 * Tests ClipSync, which polls a clipboard at an interval, reports each local text change through a
 * callback, and writes text received from elsewhere through apply_remote without sending it back.
 * Watched wraps a FakeClipboard that counts its reads, so the tests wait on read counts and
 * reports instead of sleeping. The cases cover the text present at start, repeated and empty
 * copies, line-end conversion, failing sets, unreadable clipboards, receipts on several threads,
 * and stopping while waiting or reading.
 */
#include "clipboard/clip_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "support/fake_clipboard.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::FakeClipboard;
using Texts = std::vector<std::string>;

// Poll interval in seconds: 5 ms keeps the settle waits short.
constexpr double FAST = 0.005;

// A watcher on a fake clipboard with its reports recorded.
class Watched {
 public:
  // The fake is configured by `setup` before the watcher reads it for the first time.
  explicit Watched(const std::string& initial, double interval = FAST,
                   const std::function<void(FakeClipboard&)>& setup = {})
      : clipboard_(std::make_shared<FakeClipboard>(initial)) {
    if (setup) setup(*clipboard_);
    sync_ = std::make_unique<ClipSync>(
        clipboard_, [this](const std::string& text) { record(text); }, interval);
  }

  FakeClipboard& clipboard() { return *clipboard_; }
  ClipSync& sync() { return *sync_; }
  // Destroying the ClipSync is how these tests stop it; the recorded reports stay readable
  // afterwards.
  void destroy() { sync_.reset(); }

  Texts reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Gives up after 10 seconds and returns false, so a report that never comes fails the test
  // instead of hanging it.
  bool wait_reports(size_t count) {
    std::unique_lock lock(mutex_);
    return reported_.wait_for(lock, 10s, [&] { return reports_.size() >= count; });
  }
  // Three more polls: the first may have read before the caller's change, the second reads
  // after it, and its report (if any) is made before the third read.
  void settle() {
    int since = clipboard_->reads();
    ASSERT_TRUE(clipboard_->wait_reads(since, 3)) << "the watcher stopped polling";
  }

 private:
  // Called from the watcher; notifying under the lock wakes any wait_reports already waiting.
  void record(const std::string& text) {
    std::lock_guard lock(mutex_);
    reports_.push_back(text);
    reported_.notify_all();
  }

  std::shared_ptr<FakeClipboard> clipboard_;
  std::mutex mutex_;
  std::condition_variable reported_;
  Texts reports_;  // guarded by mutex_
  std::unique_ptr<ClipSync> sync_;
};

// The first read only sets the baseline, so three polls later there is still nothing to report.
TEST(ClipSync, TextOnTheClipboardAtStartIsNotSent) {
  Watched w("already there");
  w.settle();
  EXPECT_EQ(w.reports(), Texts{});
}

// The second copy of the same text is not a change; settle gives it the polls it would need to be
// reported before "second" is copied.
TEST(ClipSync, LocalCopyIsSentOnceAndCopyingTheSameTextAgainSendsNothing) {
  Watched w("");
  w.clipboard().copy_locally("hello 日本");
  ASSERT_TRUE(w.wait_reports(1));
  w.clipboard().copy_locally("hello 日本");
  w.settle();
  w.clipboard().copy_locally("second");
  ASSERT_TRUE(w.wait_reports(2));
  w.settle();
  EXPECT_EQ(w.reports(), (Texts{"hello 日本", "second"}));
}

// Empty text is never reported, yet afterwards the same "a" counts as new, so the empty read did
// replace the remembered text.
TEST(ClipSync, EmptyingLocallySendsNothingAndTheSameTextLaterIsSentAgain) {
  Watched w("");
  w.clipboard().copy_locally("a");
  ASSERT_TRUE(w.wait_reports(1));
  w.clipboard().copy_locally("");
  w.settle();
  EXPECT_EQ(w.reports(), Texts{"a"});
  w.clipboard().copy_locally("a");
  ASSERT_TRUE(w.wait_reports(2));
  EXPECT_EQ(w.reports(), (Texts{"a", "a"}));
}

// sets() shows apply_remote hands the received text over unchanged, even to a clipboard that keeps
// LF only; the watcher must still take the converted text, e.g. "x\ny\n", as its own.
TEST(ClipSync, ReceivedTextIsSetAndNotSentBack) {
  struct Case {
    const char* name;
    bool lf_only;
    bool set_fails;
    std::string received;
    std::string clipboard_after;
    Texts reports;
  };
  const Case cases[] = {
      {"plain text", false, false, "x\r\ny 日本", "x\r\ny 日本", {}},
      {"CR LF on a clipboard that keeps LF only", true, false, "x\r\ny\r\n", "x\ny\n", {}},
      {"empty text empties the clipboard", false, false, "", "", {}},
      // The old text differs from the remembered one, so it goes out as a change.
      {"setting fails", false, true, "new", "old", {"old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w("old", FAST, [&](FakeClipboard& clipboard) {
      clipboard.set_lf_only(c.lf_only);
      clipboard.set_set_fails(c.set_fails);
    });
    w.sync().apply_remote(c.received);
    EXPECT_EQ(w.clipboard().sets(), Texts{c.received});
    w.settle();
    EXPECT_EQ(w.clipboard().content(), c.clipboard_after);
    EXPECT_EQ(w.reports(), c.reports);
  }
}

// Interval 0 polls without pause while two threads apply 500 texts each, every one stored in a
// form different from what was received; a single report of any of them fails the test.
TEST(ClipSync, TextsReceivedOnSeveralThreadsWhilePollingAreNeverEchoed) {
  Watched w("", 0.0, [](FakeClipboard& c) { c.set_lf_only(true); });
  auto receive = [&](const std::string& tag) {
    for (int i = 0; i < 500; ++i) w.sync().apply_remote(tag + std::to_string(i) + "\r\n");
  };
  std::thread a(receive, "a"), b(receive, "b");
  a.join();
  b.join();
  w.settle();
  EXPECT_EQ(w.reports(), Texts{});
}

// While reads fail, the local change to "b" is not reported and "a" stays the remembered text, so
// "a" readable again is not a change either.
TEST(ClipSync, UnreadableClipboardReportsNothingAndKeepsTheLastText) {
  Watched w("a");
  w.clipboard().set_readable(false);
  w.clipboard().copy_locally("b");
  w.settle();
  // Readable again with the text seen before: nothing new.
  w.clipboard().copy_locally("a");
  w.clipboard().set_readable(true);
  w.settle();
  EXPECT_EQ(w.reports(), Texts{});
  w.clipboard().copy_locally("c");
  ASSERT_TRUE(w.wait_reports(1));
  EXPECT_EQ(w.reports(), Texts{"c"});
}

// With a one-hour interval, destruction must wake the sleeping watcher rather than wait out the
// interval.
TEST(ClipSync, StopEndsALongWaitPromptly) {
  Watched w("", 3600.0);
  auto stopped = std::async(std::launch::async, [&] { w.destroy(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

// The watcher's read is held inside the fake after "b" was copied; stop must return while that
// read is still blocked, and the read finishing later must not report "b".
TEST(ClipSync, NoReportAfterStopReturnsEvenForAReadInFlight) {
  Watched w("a");
  w.clipboard().close_gate();
  w.clipboard().copy_locally("b");
  ASSERT_TRUE(w.clipboard().wait_reader_at_gate());
  // stop() does not wait for the read held at the gate.
  auto stopped = std::async(std::launch::async, [&] { w.sync().stop(); });
  bool returned = stopped.wait_for(10s) == std::future_status::ready;
  // The gate is opened before the assertion so a failed stop does not leave the watcher blocked
  // for good.
  w.clipboard().open_gate();
  ASSERT_TRUE(returned);
  w.destroy();
  EXPECT_EQ(w.reports(), Texts{});
}

}  // namespace
}  // namespace kavrel
