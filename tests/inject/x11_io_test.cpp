// The X11 injector: the pure mapping from messages to X buttons and key codes, and the real
// thing against a private Xvfb, observed from a second X connection.
#include "inject/x11_io.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <mutex>
#include <vector>

#include "inject/null_injector.h"
#include "platform/x11.h"
#include "platform/xvfb.h"

namespace kavrel {
namespace {

using test::eventually;

struct ButtonRow {
  int msg;
  int data;
  std::optional<X11ButtonStep> step;
};

TEST(X11ButtonStep, MapsPressAndReleaseIdsToXButtons) {
  const ButtonRow rows[] = {
      {513, 7, X11ButtonStep{1, true}},   // data of a plain button is ignored
      {514, 0, X11ButtonStep{1, false}},  //
      {516, 0, X11ButtonStep{3, true}},   // X: 3 is right
      {517, 0, X11ButtonStep{3, false}},  //
      {519, 0, X11ButtonStep{2, true}},   // X: 2 is middle
      {520, 0, X11ButtonStep{2, false}},  //
      {523, 1, X11ButtonStep{8, true}},   //
      {524, 1, X11ButtonStep{8, false}},  //
      {523, 2, X11ButtonStep{9, true}},   //
      {524, 2, X11ButtonStep{9, false}},  //
      {523, 3, std::nullopt},             // no third side button
      {523, 0, std::nullopt},             //
      {512, 0, std::nullopt},             // pointer move
      {522, 120, std::nullopt},           // wheels go through WheelNotches
      {526, 120, std::nullopt},           //
      {515, 0, std::nullopt},             // double click ids are not part of the vocabulary
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "msg " << row.msg << " data " << row.data);
    const auto got = x11_button_step(row.msg, row.data);
    ASSERT_EQ(got.has_value(), row.step.has_value());
    if (got) {
      EXPECT_EQ(got->button, row.step->button);
      EXPECT_EQ(got->press, row.step->press);
    }
  }
}

TEST(WheelNotches, KeepsTheRemainderAcrossAmounts) {
  struct Row {
    std::vector<int> amounts;
    std::vector<int> notches;
  };
  const Row rows[] = {
      {{120, -120, 240}, {1, -1, 2}},         // whole notches pass straight through
      {{40, 40, 40}, {0, 0, 1}},              // three lines from a Mac make one notch
      {{-40, -40, -40, -40}, {0, 0, -1, 0}},  // the same downwards, rest -40 kept
      {{100, 100, 40}, {0, 1, 1}},            // 200 gives one notch and keeps 80
      {{80, -40, -40, 120}, {0, 0, 0, 1}},    // a turn back cancels what was owed
      {{1, 119, 30, -150}, {0, 1, 0, -1}},    // fine-grained wheels add up too
  };
  for (const auto& row : rows) {
    WheelNotches wheel;
    std::vector<int> got;
    for (int a : row.amounts) got.push_back(wheel.add(a));
    EXPECT_EQ(got, row.notches) << testing::PrintToString(row.amounts);
  }
}

TEST(X11KeycodeFor, ScanCodeFirstThenVkOnlyKeys) {
  struct Row {
    int vk, sc;
    bool ext;
    std::optional<int> keycode;
  };
  const Row rows[] = {
      {0, 0x1E, false, 38},            // A
      {0, 0x1D, false, 37},            // left Control
      {0, 0x1D, true, 105},            // right Control: the extended flag matters
      {0, 0x1C, true, 104},            // keypad Enter
      {0, 0x48, true, 111},            // arrow up, not keypad 8
      {0x41, 0x1E, false, 38},         // a Windows main sends both; the scan code decides
      {22, 0, false, 92 + 8},          // input method on: Henkan
      {26, 0, false, 94 + 8},          // input method off: Muhenkan
      {243, 0, false, 85 + 8},         // half/full width
      {0x41, 0, false, std::nullopt},  // a vk alone names no key here
      {0, 0, false, std::nullopt},
      {0, 0x7F, true, std::nullopt},  // unknown scan code, no vk to fall back on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "vk " << row.vk << " sc " << row.sc << " ext " << row.ext);
    EXPECT_EQ(x11_keycode_for(row.vk, row.sc, row.ext), row.keycode);
  }
}

// Records the buttons and keys another client injects, as raw events on the root window.
class RawRecorder {
 public:
  explicit RawRecorder(X11Display& dpy) : dpy_(dpy) {
    dpy_.init_input();
    dpy_.select_raw_input();
    dpy_.sync();
  }
  // Reads events until `done` holds for what was recorded, or 5 s pass.
  template <class Done>
  bool read_until(Done done) {
    return eventually([&] {
      pollfd p{dpy_.fd(), POLLIN, 0};
      poll(&p, 1, 10);
      while (dpy_.pending()) {
        const X11InputEvent ev = dpy_.next_event();
        if (ev.kind == X11InputEvent::Kind::raw_button) {
          buttons.push_back(ev.press ? ev.detail : -ev.detail);
        }
      }
      return done();
    });
  }
  // Button numbers in order, negative for releases.
  std::vector<int> buttons;

 private:
  X11Display& dpy_;
};

class X11IOTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    xvfb_ = test::Xvfb::start(800, 600, why);
    if (!xvfb_) GTEST_SKIP() << why;
    std::string open_why;
    io_ = X11IO::open(xvfb_->display(), &open_why);
    ASSERT_TRUE(io_) << open_why;
    observer_ = X11Display::open(xvfb_->display());
    ASSERT_TRUE(observer_);
  }

  bool key_down(int keycode) {
    const auto keys = observer_->query_keymap();
    return (keys[static_cast<std::size_t>(keycode / 8)] >> (keycode % 8)) & 1;
  }
  unsigned buttons_down() { return observer_->query_pointer().value_or(X11Pointer{}).buttons; }

  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<X11IO> io_;
  std::unique_ptr<X11Display> observer_;
};

TEST_F(X11IOTest, ScreenIsTheRootWindowAndMoveToPlacesThePointer) {
  EXPECT_EQ(io_->screen(), Screen(0, 0, 800, 600));
  for (const auto& [x, y] : {std::pair{0L, 0L}, {799L, 599L}, {123L, 456L}}) {
    io_->move_to(x, y);
    ASSERT_TRUE(eventually([&] {
      const auto p = observer_->query_pointer();
      return p && p->x == x && p->y == y;
    })) << x
        << "," << y;
    EXPECT_EQ(io_->get_pos(), (std::pair{static_cast<double>(x), static_cast<double>(y)}));
  }
}

TEST_F(X11IOTest, ButtonsPressAndReleaseTheRightXButtons) {
  struct Row {
    int down, up;
    unsigned mask;  // core mask bit of the X button
  };
  for (const Row& row : {Row{513, 514, 1u << 0}, Row{516, 517, 1u << 2}, Row{519, 520, 1u << 1}}) {
    SCOPED_TRACE(row.down);
    io_->button(row.down, 0);
    ASSERT_TRUE(eventually([&] { return buttons_down() == row.mask; }));
    io_->button(row.up, 0);
    ASSERT_TRUE(eventually([&] { return buttons_down() == 0; }));
  }
}

TEST_F(X11IOTest, SideButtonsAndWheelNotchesReachTheServer) {
  RawRecorder rec(*observer_);
  io_->button(523, 1);
  io_->button(524, 1);
  io_->button(523, 2);
  io_->button(524, 2);
  io_->button(522, 40);  // three lines from a Mac: one notch up
  io_->button(522, 40);
  io_->button(522, 40);
  io_->button(522, -240);  // two notches down
  io_->button(526, 120);   // right
  io_->button(526, -120);  // left
  io_->button(522, 40);    // owed, not yet a notch
  io_->button(512, 0);     // not a button: nothing
  io_->button(513, 0);     // the end marker
  const std::vector<int> want = {8, -8, 9, -9, 4, -4, 5, -5, 5, -5, 7, -7, 6, -6, 1};
  EXPECT_TRUE(rec.read_until([&] { return rec.buttons.size() >= want.size(); }));
  EXPECT_EQ(rec.buttons, want);
}

TEST_F(X11IOTest, KeysPressAndReleaseByScanCodeAndVk) {
  struct Row {
    int vk, sc;
    bool ext;
    int keycode;
  };
  for (const Row& row : {Row{0, 0x1E, false, 38}, Row{0, 0x1D, true, 105},
                         Row{0x0D, 0x1C, true, 104}, Row{22, 0, false, 100}}) {
    SCOPED_TRACE(row.keycode);
    io_->key(row.vk, row.sc, row.ext, false);
    ASSERT_TRUE(eventually([&] { return key_down(row.keycode); }));
    io_->key(row.vk, row.sc, row.ext, true);
    ASSERT_TRUE(eventually([&] { return !key_down(row.keycode); }));
  }
}

TEST_F(X11IOTest, VkOnlyKeyTheKeyboardLacksIsIgnored) {
  // Xvfb's keyboard map gives the half/full-width key (X key code 93) no symbol.
  ASSERT_FALSE(observer_->keycode_has_symbol(93));
  io_->key(243, 0, false, false);
  io_->key(0, 0x1E, false, false);  // A, the end marker
  ASSERT_TRUE(eventually([&] { return key_down(38); }));
  EXPECT_FALSE(key_down(93));
  io_->key(0, 0x1E, false, true);
}

TEST(InjectorFactory, WithoutADisplayLogsWhyAndTracksTheNullPointer) {
  std::vector<std::string> lines;
  std::unique_ptr<Injector> io;
  {
    test::DisplayEnv no_display("");
    io = make_injector([&](const std::string& line) { lines.push_back(line); });
  }
  ASSERT_NE(dynamic_cast<NullInjector*>(io.get()), nullptr);
  EXPECT_EQ(lines,
            std::vector<std::string>{"入力の再現を使えません: X ディスプレイに接続できません"});
  EXPECT_EQ(io->screen(), Screen(0, 0, 1920, 1080));
  io->move_to(10, 20);
  EXPECT_EQ(io->get_pos(), (std::pair{10.0, 20.0}));
}

TEST(InjectorFactory, WithADisplayGivesTheX11Injector) {
  std::string why;
  auto xvfb = test::Xvfb::start(640, 480, why);
  if (!xvfb) GTEST_SKIP() << why;
  std::vector<std::string> lines;
  std::unique_ptr<Injector> io;
  {
    test::DisplayEnv display(xvfb->display());
    io = make_injector([&](const std::string& line) { lines.push_back(line); });
  }
  ASSERT_NE(dynamic_cast<X11IO*>(io.get()), nullptr);
  EXPECT_EQ(io->screen(), Screen(0, 0, 640, 480));
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace kavrel
