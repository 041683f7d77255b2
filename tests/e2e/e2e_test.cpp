// The real program end to end: two X servers, two kavrel processes, each PC in a network
// namespace of its own, input injected on the main PC's display and observed on the sub PC's.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "core/key.h"
#include "e2e/process.h"
#include "e2e/world.h"
#include "e2e/xdisplay.h"

namespace kavrel::e2e {
namespace {

// Two desktops of different sizes, so that "the same ratio" is not "the same row".
constexpr int MAIN_W = 1280, MAIN_H = 800;
constexpr int SUB_W = 1024, SUB_H = 768;
// Start-up of sanitizer builds on a busy two-core machine is the slow part.
constexpr double START_S = 30.0;
// Anything that crosses the link once.
constexpr double HOP_S = 10.0;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = missing_facilities();
    if (!why.empty()) GTEST_SKIP() << "end-to-end tests skipped: " << why;
    net_ = std::make_unique<NetPair>();
    main_ = std::make_unique<Pc>("desk-main", net_->main_ns(), MAIN_W, MAIN_H);
    sub_ = std::make_unique<Pc>("desk-sub", net_->sub_ns(), SUB_W, SUB_H);
    main_x_ = std::make_unique<XConn>(main_->display());
    sub_x_ = std::make_unique<XConn>(sub_->display());
    recorder_ = std::make_unique<Recorder>(sub_->display());
  }

  void TearDown() override {
    for (Pc* pc : {main_.get(), sub_.get()}) {
      if (!pc || !pc->started()) continue;
      if (HasFailure()) std::fprintf(stderr, "%s", pc->transcript().c_str());
      std::string reports = pc->sanitizer_reports();
      EXPECT_TRUE(reports.empty()) << pc->hostname() << ": " << reports << "\n" << pc->transcript();
    }
    // Programs go before the X servers and namespaces they use.
    recorder_.reset();
    main_x_.reset();
    sub_x_.reset();
    sub_.reset();
    main_.reset();
    net_.reset();
  }

  // Starts the main PC with the sub PC placed right of it; returns the security key it shows.
  std::string start_main() {
    main_->start(Json{{"mode", "main"}, {"placement", Json{{"desk-sub", Json::array({1, 2})}}}});
    static const std::regex key_shape("[2-9A-HJ-NP-Z]{4}(-[2-9A-HJ-NP-Z]{4}){3}");
    std::smatch m;
    auto line = main_->process().wait_line(
        [&](const std::string& l) { return std::regex_search(l, m, key_shape); }, START_S);
    if (!line) return "";
    std::regex_search(*line, m, key_shape);
    return m[0].str();
  }

  void start_sub(const std::string& key, double speed = 1.0) {
    sub_->start(Json{{"mode", "sub"}, {"key", key}, {"speed", speed}});
  }

  // Waits until both ends report the link: the sub PC's "connected" line, the main PC's line
  // naming the sub PC.
  ::testing::AssertionResult linked(size_t main_from = 0, size_t sub_from = 0) {
    if (!sub_->wait_log([](const std::string& t) { return t == "接続しました"; }, START_S,
                        sub_from)) {
      return ::testing::AssertionFailure() << "the sub PC never logged its connection";
    }
    if (!main_->wait_log(
            [](const std::string& t) { return t.rfind("接続しました: desk-sub(", 0) == 0; },
            START_S, main_from)) {
      return ::testing::AssertionFailure() << "the main PC never logged the sub PC";
    }
    return ::testing::AssertionSuccess();
  }

  void pair(double speed = 1.0) {
    std::string key = start_main();
    ASSERT_FALSE(key.empty()) << "the main PC showed no security key";
    start_sub(key, speed);
    ASSERT_TRUE(linked());
  }

  // The main PC has its keyboard and mouse when nobody holds a grab on its display.
  bool main_has_control() { return main_x_->grab_free(); }

  // Everything sent to the sub PC before this call has been applied there when it returns:
  // the link keeps order, so a key tapped now arrives last.
  ::testing::AssertionResult sync() {
    unsigned code = static_cast<unsigned>(sub_x_->keycode(XK_Shift_R));
    recorder_->pump();
    size_t from = recorder_->events().size();
    main_x_->tap(XK_Shift_R);
    bool seen = eventually(
        [&] {
          recorder_->pump();
          return recorder_->saw(true, code, false, from);
        },
        HOP_S);
    if (!seen) return ::testing::AssertionFailure() << "the sub PC never saw the marker key";
    return ::testing::AssertionSuccess();
  }

  // Pushes the main PC's pointer past its right edge from row `main_y`; true once the sub PC's
  // pointer stands at `expected`.
  ::testing::AssertionResult enter_sub(int main_y, XPoint2 expected) {
    main_x_->warp(MAIN_W / 2, main_y);
    main_x_->move_rel(2 * MAIN_W, 0);
    if (!eventually([&] { return sub_x_->pointer() == expected; }, HOP_S)) {
      XPoint2 p = sub_x_->pointer();
      return ::testing::AssertionFailure()
             << "sub pointer at (" << p.x << ", " << p.y << "), expected (" << expected.x << ", "
             << expected.y << ")";
    }
    // Once a key has made the trip, the capture has long run its grab: probing now cannot
    // race it. While the sub PC has control no local application may get the input.
    if (auto synced = sync(); !synced) return synced;
    if (main_has_control()) return ::testing::AssertionFailure() << "the main PC did not grab";
    return ::testing::AssertionSuccess();
  }

  // Presses Shift on the main PC while the sub PC has control; true once the sub PC holds it.
  ::testing::AssertionResult hold_shift_on_sub() {
    const int shift_sub = sub_x_->keycode(XK_Shift_L);
    main_x_->key(XK_Shift_L, true);
    if (!eventually(
            [&] {
              auto down = sub_x_->keys_down();
              return std::find(down.begin(), down.end(), shift_sub) != down.end();
            },
            HOP_S)) {
      return ::testing::AssertionFailure() << "the sub PC never held Shift";
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<NetPair> net_;
  std::unique_ptr<Pc> main_;
  std::unique_ptr<Pc> sub_;
  std::unique_ptr<XConn> main_x_;
  std::unique_ptr<XConn> sub_x_;
  std::unique_ptr<Recorder> recorder_;
};

TEST_F(EndToEnd, SubPcPairsOnlyWithTheMainPcsKeyAndAnotherNameAndBothStopCleanly) {
  std::string key = start_main();
  ASSERT_FALSE(key.empty()) << "the main PC showed no security key";
  // The key carries the main PC's address in its namespace and the secret it saved.
  auto decoded = decode_key(key);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first, net_->main_ip());
  ASSERT_TRUE(eventually([&] { return main_->saved_config().contains("secret"); }, HOP_S));
  EXPECT_EQ(decoded->second, main_->saved_config()["secret"]);

  std::string other_secret = decoded->second;
  other_secret.back() = other_secret.back() == '0' ? '1' : '0';
  struct Row {
    const char* what;
    const char* hostname;
    std::string key;
    const char* expect;  // a text the sub PC reports
  };
  const Row rows[] = {
      {"another secret", "desk-sub", encode_key(decoded->first, other_secret),
       "セキュリティキーが違います"},
      {"the main PC's own name", "desk-main", key, "メインPCと同じ名前のPCです"},
      {"the key as shown", "desk-sub", key, "接続しました"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sub_->set_hostname(row.hostname);
    start_sub(row.key);
    EXPECT_TRUE(sub_->process().wait_line(
        [&](const std::string& l) { return contains(l, row.expect); }, START_S))
        << "no line with " << row.expect;
  }
  EXPECT_TRUE(linked());
  // Both end with status 0 when asked to stop.
  for (Pc* pc : {sub_.get(), main_.get()}) {
    auto status = pc->stop();
    ASSERT_TRUE(status) << pc->hostname() << " did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << pc->hostname();
  }
}

TEST_F(EndToEnd, PointerCrossesToTheSubPcAtTheSameRatioAndComesBackTwoPixelsInside) {
  ASSERT_NO_FATAL_FAILURE(pair());
  struct Row {
    int main_y;  // row where the main PC's pointer leaves
    int sub_y;   // trunc(main_y / 799 * 767)
    int home_y;  // trunc(sub_y / 767 * 799)
  };
  // The sub PC reports an edge at most once per 0.1 s and drops the reports in between, as a
  // hand that keeps pushing sends more. One push per row is enough when the rows keep apart.
  const auto edge_throttle = std::chrono::milliseconds(150);
  auto last_home = std::chrono::steady_clock::now() - edge_throttle;
  for (Row row : {Row{200, 191, 198}, Row{0, 0, 0}, Row{MAIN_H - 1, SUB_H - 1, MAIN_H - 1}}) {
    SCOPED_TRACE("leaving at row " + std::to_string(row.main_y));
    ASSERT_TRUE(enter_sub(row.main_y, {0, row.sub_y}));
    std::this_thread::sleep_until(last_home + edge_throttle);
    // Pushing left on the sub PC's left edge hands control back.
    main_x_->move_rel(-40, 0);
    XPoint2 home{MAIN_W - 1 - 2, row.home_y};
    ASSERT_TRUE(eventually([&] { return main_x_->pointer() == home; }, HOP_S))
        << "main pointer at " << main_x_->pointer().x << "," << main_x_->pointer().y;
    last_home = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return main_has_control(); }, HOP_S));
    EXPECT_EQ(sub_x_->pointer(), (XPoint2{0, row.sub_y})) << "the sub PC's pointer stays put";
  }
}

TEST_F(EndToEnd, RelativeMovesArriveScaledBySpeed) {
  std::string key = start_main();
  ASSERT_FALSE(key.empty());
  struct Row {
    double speed;
    XPoint2 moved;  // after ten moves of (+3, +2)
  };
  const int entry_y = 383;  // row 400 of 800 on a desktop 768 high
  for (Row row : {Row{0.5, {15, 10}}, Row{1.5, {45, 30}}, Row{2.0, {60, 40}}}) {
    SCOPED_TRACE("speed " + std::to_string(row.speed));
    size_t main_mark = main_->started() ? main_->log_mark() : 0;
    start_sub(key, row.speed);
    ASSERT_TRUE(linked(main_mark));
    ASSERT_TRUE(enter_sub(400, {0, entry_y}));
    for (int i = 0; i < 10; ++i) main_x_->move_rel(3, 2);
    ASSERT_TRUE(sync());
    EXPECT_EQ(sub_x_->pointer(), (XPoint2{row.moved.x, entry_y + row.moved.y}));
    // Home again for the next speed.
    main_x_->tap(XK_Scroll_Lock);
    ASSERT_TRUE(eventually([&] { return main_has_control(); }, HOP_S));
  }
}

TEST_F(EndToEnd, ButtonsWheelsAndATypedWordArrive) {
  ASSERT_NO_FATAL_FAILURE(pair());
  ASSERT_TRUE(enter_sub(400, {0, 383}));
  // Left, middle, right, the four wheel directions and both side buttons.
  for (unsigned button : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    SCOPED_TRACE("button " + std::to_string(button));
    recorder_->clear();
    main_x_->button(button, true);
    main_x_->button(button, false);
    ASSERT_TRUE(sync());
    EXPECT_TRUE(recorder_->saw(false, button, true));
    EXPECT_TRUE(recorder_->saw(false, button, false));
  }
  recorder_->clear();
  main_x_->type("Kavrel-42 ok");
  ASSERT_TRUE(sync());
  EXPECT_EQ(recorder_->typed(), "Kavrel-42 ok");
  EXPECT_TRUE(sub_x_->keys_down().empty());
  // The main PC's own applications saw none of it: its keyboard was taken.
  EXPECT_FALSE(main_has_control());
}

TEST_F(EndToEnd, ScrollLockBringsControlHomeIsNotForwardedAndReleasesHeldKeys) {
  ASSERT_NO_FATAL_FAILURE(pair());
  ASSERT_TRUE(enter_sub(300, {0, 287}));
  ASSERT_TRUE(hold_shift_on_sub());
  recorder_->clear();
  main_x_->tap(XK_Scroll_Lock);
  // Control home: the sub PC lets go of the Shift it holds, the main PC its grab.
  EXPECT_TRUE(eventually([&] { return sub_x_->keys_down().empty(); }, HOP_S))
      << "keys still down on the sub PC";
  EXPECT_TRUE(eventually([&] { return main_has_control(); }, HOP_S));
  EXPECT_EQ(main_x_->pointer(), (XPoint2{MAIN_W / 2, MAIN_H / 2}));
  recorder_->pump();
  EXPECT_FALSE(recorder_->saw(true, static_cast<unsigned>(sub_x_->keycode(XK_Scroll_Lock)), true));
  main_x_->key(XK_Shift_L, false);
  EXPECT_TRUE(main_x_->keys_down().empty());
}

TEST_F(EndToEnd, ClipboardTextTravelsBothWaysWithoutEcho) {
  ASSERT_NO_FATAL_FAILURE(pair());
  struct Row {
    bool from_main;
    std::string text;
  };
  const Row rows[] = {
      {true, "plain text from the main PC"},
      {false, "サブPCからの日本語テキスト"},
      {true, "二行の\n日本語 ✓ and ASCII"},
  };
  int serial = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Pc& src = row.from_main ? *main_ : *sub_;
    Pc& dst = row.from_main ? *sub_ : *main_;
    SelectionLog src_owners(src.display());
    src_owners.pump();
    auto owner = clipboard_set(src.display(), row.text);
    ASSERT_TRUE(eventually(
        [&] {
          src_owners.pump();
          return !src_owners.owners().empty();
        },
        HOP_S));
    size_t after_ours = src_owners.owners().size();
    ASSERT_TRUE(eventually([&] { return clipboard_get(dst.display()) == row.text; }, HOP_S))
        << "arrived: " << clipboard_get(dst.display()).value_or("(nothing)");
    // Text copied on the other PC afterwards is a marker: an echo of row.text would have come
    // back before it, over the same link.
    std::string marker = "marker " + std::to_string(++serial);
    auto back = clipboard_set(dst.display(), marker);
    ASSERT_TRUE(eventually([&] { return clipboard_get(src.display()) == marker; }, HOP_S));
    src_owners.pump();
    EXPECT_EQ(src_owners.owners().size(), after_ours + 1)
        << "the source PC's clipboard was set more than once: the text came back";
  }
}

TEST_F(EndToEnd, SubPcFindsTheMainPcAtItsNewAddressByBroadcast) {
  ASSERT_NO_FATAL_FAILURE(pair());
  size_t main_mark = main_->log_mark();
  size_t sub_mark = sub_->log_mark();
  net_->change_main_ip("10.99.0.3");
  // The old link dies of silence, the old address fails twice, the search finds the new one.
  EXPECT_TRUE(sub_->wait_log(
      [](const std::string& t) { return t == "メインPCの新しいアドレスを見つけました: 10.99.0.3"; },
      60.0, sub_mark));
  ASSERT_TRUE(linked(main_mark, sub_mark));
  EXPECT_TRUE(enter_sub(400, {0, 383}));
}

TEST_F(EndToEnd, LosingTheSubPcWithControlBringsControlHomeAndLeavesNoKeyDown) {
  std::string key = start_main();
  ASSERT_FALSE(key.empty());
  struct Row {
    const char* what;
    int signal;
    double home_within_s;  // the link ends at once on a stop or a kill, after 6 s of silence
                           // when frozen
  };
  for (Row row : {Row{"stopped", SIGTERM, 6.0}, Row{"killed", SIGKILL, 6.0},
                  Row{"frozen", SIGSTOP, 6.0 + 3.0}}) {
    SCOPED_TRACE(row.what);
    size_t main_mark = main_->started() ? main_->log_mark() : 0;
    start_sub(key);
    ASSERT_TRUE(linked(main_mark));
    ASSERT_TRUE(enter_sub(400, {0, 383}));
    ASSERT_TRUE(hold_shift_on_sub());
    sub_->process().signal(row.signal);
    EXPECT_TRUE(eventually([&] { return main_has_control(); }, row.home_within_s))
        << "control did not come home";
    main_x_->key(XK_Shift_L, false);
    EXPECT_TRUE(main_x_->keys_down().empty());
    if (row.signal == SIGTERM) {
      // A sub PC told to stop lets go of what it held before it exits.
      auto status = sub_->process().wait_exit(10.0);
      ASSERT_TRUE(status) << "the sub PC did not end";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
      EXPECT_TRUE(eventually([&] { return sub_x_->keys_down().empty(); }, HOP_S))
          << "keys still down on the sub PC";
    } else if (row.signal == SIGSTOP) {
      // A frozen sub PC that wakes finds its link gone and lets go of what it held.
      sub_->process().signal(SIGCONT);
      EXPECT_TRUE(eventually([&] { return sub_x_->keys_down().empty(); }, HOP_S))
          << "keys still down on the sub PC";
    } else {
      // The X server keeps the keys of a client that died down (no process is left to let go
      // of them); the next row starts from a clean keyboard.
      sub_x_->key(XK_Shift_L, false);
    }
  }
}

}  // namespace
}  // namespace kavrel::e2e
