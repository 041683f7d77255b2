// The X11 capture: the pure translation of X buttons, keys and motion into messages, and the
// real capture against a private Xvfb, driven through XTest from a second connection.
#include "capture/x11_input.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <mutex>
#include <vector>

#include "capture/null_capture.h"
#include "platform/x11.h"
#include "platform/xvfb.h"

namespace kavrel {
namespace {

using test::eventually;

// Lets each expected message be written as JSON text and compared as a Json value.
Json parsed(const char* text) {
  return Json::parse(text);
}

// Buttons 1 to 3 give a press code and a release code each; wheel buttons 4 to 7 give one code per
// axis with data 120 or -120; side buttons 8 and 9 share one press and one release code and differ
// only in data 1 or 2; buttons 0 and 10 give nothing.
TEST(X11ButtonMessage, ButtonsWheelsAndSideButtons) {
  struct Row {
    int button;
    bool press;
    std::optional<Json> msg;
  };
  const Row rows[] = {
      {1, true, parsed(R"({"t":"btn","msg":513,"data":0})")},
      {1, false, parsed(R"({"t":"btn","msg":514,"data":0})")},
      {2, true, parsed(R"({"t":"btn","msg":519,"data":0})")},  // X: 2 is middle
      {2, false, parsed(R"({"t":"btn","msg":520,"data":0})")},
      {3, true, parsed(R"({"t":"btn","msg":516,"data":0})")},  // X: 3 is right
      {3, false, parsed(R"({"t":"btn","msg":517,"data":0})")},
      {4, true, parsed(R"({"t":"btn","msg":522,"data":120})")},   // up: away from the user
      {5, true, parsed(R"({"t":"btn","msg":522,"data":-120})")},  // down
      {6, true, parsed(R"({"t":"btn","msg":526,"data":-120})")},  // left
      {7, true, parsed(R"({"t":"btn","msg":526,"data":120})")},   // right
      {4, false, std::nullopt},  // a notch counts once, on its press
      {7, false, std::nullopt},
      {8, true, parsed(R"({"t":"btn","msg":523,"data":1})")},
      {8, false, parsed(R"({"t":"btn","msg":524,"data":1})")},
      {9, true, parsed(R"({"t":"btn","msg":523,"data":2})")},
      {9, false, parsed(R"({"t":"btn","msg":524,"data":2})")},
      {10, true, std::nullopt},
      {0, true, std::nullopt},
  };
  // SCOPED_TRACE names the failing row, since every row goes through the same EXPECT.
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "button " << row.button << " press " << row.press);
    EXPECT_EQ(x11_button_message(row.button, row.press), row.msg);
  }
}

// vk is always 0 and the scan code carries the key; ext tells apart keys sharing a scan code, as
// left Ctrl 37 and right Ctrl 105 both give 29. Keycodes 8 and 255 give nothing, as does the home
// key both down and up.
TEST(X11KeyMessage, ScanCodesFromKeyCodesAndNoHomeKey) {
  struct Row {
    int keycode;
    bool press;
    std::optional<Json> msg;
  };
  const Row rows[] = {
      {38, true, parsed(R"({"t":"key","vk":0,"sc":30,"ext":false,"up":false})")},  // A
      {38, false, parsed(R"({"t":"key","vk":0,"sc":30,"ext":false,"up":true})")},
      {105, true, parsed(R"({"t":"key","vk":0,"sc":29,"ext":true,"up":false})")},  // right Ctrl
      {37, true, parsed(R"({"t":"key","vk":0,"sc":29,"ext":false,"up":false})")},  // left Ctrl
      {111, true, parsed(R"({"t":"key","vk":0,"sc":72,"ext":true,"up":false})")},  // arrow up
      {79, true, parsed(R"({"t":"key","vk":0,"sc":71,"ext":false,"up":false})")},  // keypad 7
      {X11_HOME_KEYCODE, true, std::nullopt},  // Scroll Lock never leaves this PC
      {X11_HOME_KEYCODE, false, std::nullopt},
      {8, true, std::nullopt},    // evdev 0: no key
      {255, true, std::nullopt},  // no scan code for it
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "keycode " << row.keycode << " press " << row.press);
    EXPECT_EQ(x11_key_message(row.keycode, row.press), row.msg);
  }
}

// Each row feeds a fresh accumulator; sums are cut toward zero and the whole part handed out, so
// three 0.4 steps give nothing, nothing, then (1, 0), and a first (-0.6, 0.5) gives nothing
// because neither axis reaches a whole pixel. A zero move gives nothing.
TEST(MotionAccumulator, HandsOutWholePixelsAndKeepsFractions) {
  struct Row {
    std::vector<std::pair<double, double>> in;
    std::vector<std::optional<std::pair<long, long>>> out;
  };
  using P = std::pair<long, long>;
  const Row rows[] = {
      {{{5, -3}}, {P{5, -3}}},
      {{{0.4, 0}, {0.4, 0}, {0.4, 0}}, {std::nullopt, std::nullopt, P{1, 0}}},
      {{{-0.6, 0.5}, {-0.6, 0.5}}, {std::nullopt, P{-1, 1}}},  // rest (-0.2, 0) is kept
      {{{1.5, 0}, {-1.5, 0}}, {P{1, 0}, P{-1, 0}}},            // 0.5 then -1.0: back to 0
      {{{0, 0}}, {std::nullopt}},
  };
  for (const auto& row : rows) {
    MotionAccumulator acc;
    std::vector<std::optional<std::pair<long, long>>> got;
    for (const auto& [dx, dy] : row.in) got.push_back(acc.add(dx, dy));
    EXPECT_EQ(got, row.out);
  }
}

// Plays the server's part: home until the pointer touches the right edge, then remote; the home
// key brings control home to (100, 200). Calls back into the capture as the server does, under
// its own lock.
class ServerLikeSink : public CaptureSink {
 public:
  bool remote() override {
    std::lock_guard lock(mutex_);
    return remote_;
  }
  // Records every position, even while remote; only the first one at or past right_edge_ while
  // home turns remote, calls enter_remote while still holding mutex_, and returns true.
  bool on_local_move(double x, double y) override {
    std::lock_guard lock(mutex_);
    moves_.emplace_back(x, y);
    if (remote_ || x < right_edge_) return false;
    remote_ = true;
    capture_->enter_remote();
    return true;
  }
  // While home the message is dropped and false returned.
  bool send_current(Json msg) override {
    std::lock_guard lock(mutex_);
    if (!remote_) return false;
    sent_.push_back(std::move(msg));
    return true;
  }
  // Counts every call, even when already home; the flag changes under the lock, but leave_remote
  // runs after the lock is released and sets the pointer at (100, 200), where the tests look for
  // it.
  void return_home() override {
    {
      std::lock_guard lock(mutex_);
      ++homes_;
      if (!remote_) return;
      remote_ = false;
    }
    capture_->leave_remote(100, 200);
  }

  // SetUp calls this before capture_->start(), since a crossing move dereferences capture_.
  void attach(Capture& capture, long right_edge) {
    std::lock_guard lock(mutex_);
    capture_ = &capture;
    right_edge_ = right_edge;
  }
  // Returns copies taken under the lock, so tests can inspect them while the capture keeps adding.
  std::vector<std::pair<double, double>> moves() {
    std::lock_guard lock(mutex_);
    return moves_;
  }
  std::vector<Json> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void clear_sent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  int homes() {
    std::lock_guard lock(mutex_);
    return homes_;
  }

 private:
  std::mutex mutex_;
  Capture* capture_ = nullptr;                    // guarded by mutex_
  long right_edge_ = 0;                           // guarded by mutex_
  bool remote_ = false;                           // guarded by mutex_
  std::vector<std::pair<double, double>> moves_;  // guarded by mutex_
  std::vector<Json> sent_;                        // guarded by mutex_
  int homes_ = 0;                                 // guarded by mutex_
};

class X11InputTest : public testing::Test {
 protected:
  // Each test gets its own 800x600 Xvfb and is skipped, not failed, when none can start. driver_
  // is a second connection used to fake input, move and query the pointer, and probe the grab.
  void SetUp() override {
    std::string why;
    xvfb_ = test::Xvfb::start(800, 600, why);
    if (!xvfb_) GTEST_SKIP() << why;
    driver_ = X11Display::open(xvfb_->display());
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->init_input());
    std::string open_why;
    capture_ = X11Input::open(sink_, xvfb_->display(), &open_why);
    ASSERT_TRUE(capture_) << open_why;
    // 799 is the last column of an 800-wide screen, so only a move reaching that column crosses.
    sink_.attach(*capture_, 799);
    driver_->warp_pointer(400, 300);
    // The pointer starts centred and synced before capture begins, so the first faked move of (30,
    // 20) must land on (430, 320).
    driver_->sync();
    capture_->start();
  }

  bool pointer_at(long x, long y) {
    const auto p = driver_->query_pointer();
    // A failed pointer query counts as not there.
    return p && p->x == x && p->y == y;
  }
  // Pushes the pointer right until control leaves and the pointer is parked.
  void go_remote() {
    // Each try pushes another 50 pixels; from x 400 the edge is reached within eight pushes, and
    // the loop ends only once the sink is remote and the pointer is back at (400, 300).
    ASSERT_TRUE(eventually([&] {
      driver_->fake_relative_motion(50, 0);
      driver_->flush();
      return sink_.remote() && pointer_at(400, 300);
    }));
    // Moves sent while pushing were the crossing's own; start the record afresh once the
    // grab is in place (another client can no longer grab).
    ASSERT_TRUE(eventually([&] { return !other_client_can_grab(); }));
    sink_.clear_sent();
  }
  // A successful grab is released and synced at once, so the probe does not stay in the capture's
  // way; false means some other client, here the capture, holds the input.
  bool other_client_can_grab() {
    if (!driver_->grab_input()) return false;
    driver_->ungrab_input();
    driver_->sync();
    return true;
  }
  // Press and release are only queued; callers flush to send them.
  void tap_key(unsigned keycode) {
    driver_->fake_key(keycode, true);
    driver_->fake_key(keycode, false);
  }
  void click(unsigned button) {
    driver_->fake_button(button, true);
    driver_->fake_button(button, false);
  }

  ServerLikeSink sink_;
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<X11Display> driver_;
  std::unique_ptr<X11Input> capture_;
};

// The screen is the root window: origin (0, 0) and Xvfb's 800x600.
TEST_F(X11InputTest, ScreenIsTheRootWindow) {
  EXPECT_EQ(capture_->screen(), Screen(0, 0, 800, 600));
}

// Home moves report absolute positions, 400 + 30 and 300 + 20, and no grab is held. The push of
// 1000 stops at column 799 with y still 320, which crosses, parks the pointer at the centre and
// grabs.
TEST_F(X11InputTest, HomeMovesReportThePositionAndTheEdgeCrossingParksAndGrabs) {
  driver_->fake_relative_motion(30, 20);
  driver_->flush();
  ASSERT_TRUE(eventually([&] {
    const auto m = sink_.moves();
    return !m.empty() && m.back() == std::pair{430.0, 320.0};
  }));
  EXPECT_FALSE(sink_.remote());
  EXPECT_TRUE(other_client_can_grab());

  driver_->fake_relative_motion(1000, 0);
  driver_->flush();
  ASSERT_TRUE(eventually([&] { return sink_.remote() && pointer_at(400, 300); }));
  EXPECT_EQ(sink_.moves().back(), (std::pair{799.0, 320.0}));
  EXPECT_TRUE(eventually([&] { return !other_client_can_grab(); }));
}

// While remote, relative motion becomes mv messages with the raw deltas, not positions; the list
// expects messages in the order the input was faked, and wheel clicks only on their press.
TEST_F(X11InputTest, WhileRemoteInputBecomesMessagesAndThePointerStaysParked) {
  go_remote();
  driver_->fake_relative_motion(7, -3);
  driver_->fake_relative_motion(-2, 5);
  click(1);
  click(3);
  click(2);
  click(4);
  click(5);
  click(6);
  click(7);
  click(8);
  click(9);
  tap_key(38);   // A
  tap_key(105);  // right Control
  driver_->flush();
  const std::vector<Json> want = {
      parsed(R"({"t":"mv","dx":7,"dy":-3})"),
      parsed(R"({"t":"mv","dx":-2,"dy":5})"),
      parsed(R"({"t":"btn","msg":513,"data":0})"),
      parsed(R"({"t":"btn","msg":514,"data":0})"),
      parsed(R"({"t":"btn","msg":516,"data":0})"),
      parsed(R"({"t":"btn","msg":517,"data":0})"),
      parsed(R"({"t":"btn","msg":519,"data":0})"),
      parsed(R"({"t":"btn","msg":520,"data":0})"),
      parsed(R"({"t":"btn","msg":522,"data":120})"),
      parsed(R"({"t":"btn","msg":522,"data":-120})"),
      parsed(R"({"t":"btn","msg":526,"data":-120})"),
      parsed(R"({"t":"btn","msg":526,"data":120})"),
      parsed(R"({"t":"btn","msg":523,"data":1})"),
      parsed(R"({"t":"btn","msg":524,"data":1})"),
      parsed(R"({"t":"btn","msg":523,"data":2})"),
      parsed(R"({"t":"btn","msg":524,"data":2})"),
      parsed(R"({"t":"key","vk":0,"sc":30,"ext":false,"up":false})"),
      parsed(R"({"t":"key","vk":0,"sc":30,"ext":false,"up":true})"),
      parsed(R"({"t":"key","vk":0,"sc":29,"ext":true,"up":false})"),
      parsed(R"({"t":"key","vk":0,"sc":29,"ext":true,"up":true})"),
  };
  // Waits until at least as many messages arrived, then compares all of them, so extra messages
  // fail too.
  EXPECT_TRUE(eventually([&] { return sink_.sent().size() >= want.size(); }));
  EXPECT_EQ(sink_.sent(), want);
  // Remote motion must leave the pointer parked at the centre.
  EXPECT_TRUE(eventually([&] { return pointer_at(400, 300); }));
}

// Holding A must give at least two press messages; the key is released at the end so the display
// is not left with it down.
TEST_F(X11InputTest, HeldKeyRepeatsAsPresses) {
  go_remote();
  driver_->fake_key(38, true);
  driver_->flush();
  const Json press = parsed(R"({"t":"key","vk":0,"sc":30,"ext":false,"up":false})");
  EXPECT_TRUE(eventually([&] {
    const auto sent = sink_.sent();
    return std::count(sent.begin(), sent.end(), press) >= 2;
  }));
  driver_->fake_key(38, false);
  driver_->flush();
}

// The home key while remote calls return_home exactly once, puts the pointer at (100, 200),
// releases the grab and is not itself sent.
TEST_F(X11InputTest, ScrollLockComesHomeUnforwardedAndLeaveRemoteReleasesThePointer) {
  go_remote();
  tap_key(X11_HOME_KEYCODE);
  driver_->flush();
  ASSERT_TRUE(eventually([&] { return sink_.homes() == 1 && !sink_.remote(); }));
  EXPECT_TRUE(eventually([&] { return pointer_at(100, 200); }));
  EXPECT_TRUE(eventually([&] { return other_client_can_grab(); }));
  EXPECT_TRUE(sink_.sent().empty());

  // Home again: moves are offered to the server once more.
  driver_->fake_relative_motion(5, 5);
  driver_->flush();
  EXPECT_TRUE(eventually([&] {
    const auto m = sink_.moves();
    // The move of (5, 5) from (100, 200) is reported as the home position (105, 205).
    return !m.empty() && m.back() == std::pair{105.0, 205.0};
  }));
}

// A sink for captures that are never driven.
struct IdleSink : CaptureSink {
  // Stays home and refuses every message, for captures that are only built.
  bool remote() override { return false; }
  bool on_local_move(double, double) override { return false; }
  bool send_current(Json) override { return false; }
  void return_home() override {}
};

// make_capture runs while DisplayEnv sets an empty display, so it must fall back to NullCapture,
// take its screen from fallback_screen and log one line through options.log.
TEST(CaptureFactory, WithoutADisplayLogsWhyAndCapturesNothing) {
  IdleSink sink;
  std::vector<std::string> lines;
  CaptureOptions options;
  options.fallback_screen = Screen(0, 0, 1280, 720);
  options.log = [&](const std::string& line) { lines.push_back(line); };
  std::unique_ptr<Capture> capture;
  {
    test::DisplayEnv no_display("");
    capture = make_capture(sink, options);
  }
  ASSERT_NE(dynamic_cast<NullCapture*>(capture.get()), nullptr);
  EXPECT_EQ(capture->screen(), Screen(0, 0, 1280, 720));
  EXPECT_EQ(lines, std::vector<std::string>{
                       "入力のキャプチャを使えません: X ディスプレイに接続できません"});
}

// No fallback_screen is set here, so the 640x480 can only come from the display, and nothing is
// logged.
TEST(CaptureFactory, WithADisplayGivesTheX11Capture) {
  std::string why;
  auto xvfb = test::Xvfb::start(640, 480, why);
  if (!xvfb) GTEST_SKIP() << why;
  IdleSink sink;
  std::vector<std::string> lines;
  CaptureOptions options;
  options.log = [&](const std::string& line) { lines.push_back(line); };
  std::unique_ptr<Capture> capture;
  {
    test::DisplayEnv display(xvfb->display());
    capture = make_capture(sink, options);
  }
  ASSERT_NE(dynamic_cast<X11Input*>(capture.get()), nullptr);
  EXPECT_EQ(capture->screen(), Screen(0, 0, 640, 480));
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace kavrel
