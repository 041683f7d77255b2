// A real server and real clients over loopback: control travels the grid and comes home, input
// reaches the sub PC that has control, clipboard text goes round, and a main PC that vanishes
// mid-drag leaves nothing held down on its sub PCs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "integration/rig.h"

namespace kavrel {
namespace {

using test::Button;
using test::CaptureCall;
using test::EnterCall;
using test::eventually;
using test::InjectCall;
using test::Key;
using test::LeaveCall;
using test::MainPc;
using test::Move;
using test::SubPc;

// M in the centre, A right of it, B above A.
Layout desk() {
  return Layout({{"M", {1, 1}}, {"A", {1, 2}}, {"B", {0, 2}}});
}

// The calls recorded from index `from` on.
std::vector<InjectCall> since(const test::FakeInjector& io, std::size_t from) {
  const auto calls = io.calls();
  return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end()};
}

TEST(EndToEnd, ControlTravelsTheGridAndInputFollowsIt) {
  MainPc m(desk());
  SubPc a(m.server->port(), "A", Screen(0, 0, 1000, 500));
  SubPc b(m.server->port(), "B", Screen(0, 0, 800, 600));
  ASSERT_TRUE(eventually([&] { return m.server->connected() == std::set<std::string>{"A", "B"}; }));

  // M's right edge at a quarter: A's pointer enters on its left edge at a quarter.
  ASSERT_TRUE(m.server->on_local_move(799, 149.75));
  ASSERT_TRUE(a.io.wait_call(Move(0, 124)));
  EXPECT_TRUE(eventually([&] {
    const auto states = a.states();
    return !states.empty() && states.back() == "connected";
  }));

  // Input goes to A in order; a button and a key stay held.
  const std::size_t mark = a.io.calls().size();
  ASSERT_TRUE(m.server->send_current(msg_mv(10, 5)));
  ASSERT_TRUE(m.server->send_current(msg_btn(WM_LDOWN, 0)));
  ASSERT_TRUE(m.server->send_current(msg_key(65, 30, false, false)));
  ASSERT_TRUE(a.io.wait_for([&](const auto& calls) { return calls.size() >= mark + 3; }));
  EXPECT_EQ(since(a.io, mark), (std::vector<InjectCall>{Move(10, 129), Button(WM_LDOWN, 0),
                                                        Key(65, 30, false, false)}));

  // Up past A's top edge: B (above A) takes over by its bottom edge; A lets go of everything.
  const std::size_t a_mark = a.io.calls().size();
  ASSERT_TRUE(m.server->send_current(msg_mv(0, -200)));
  ASSERT_TRUE(b.io.wait_call(Move(7, 599)));  // 10/999 along B's 800 columns
  EXPECT_EQ(m.server->current(), "B");
  ASSERT_TRUE(a.io.wait_for([&](const auto& calls) { return calls.size() >= a_mark + 3; }));
  EXPECT_EQ(since(a.io, a_mark),
            (std::vector<InjectCall>{Move(10, 0), Key(65, 30, false, true), Button(WM_LUP, 0)}));

  // Down past B's bottom edge: back to A by its top edge.
  ASSERT_TRUE(m.server->send_current(msg_mv(0, 10)));
  ASSERT_TRUE(a.io.wait_call(Move(8, 0)));  // 7/799 along A's 1000 columns
  EXPECT_EQ(m.server->current(), "A");

  // Left past A's left edge: home, the pointer 2 px inside M's right edge at A's top row. A may
  // still be within its edge throttle from the crossing before, so keep pushing.
  ASSERT_TRUE(eventually([&] {
    m.server->send_current(msg_mv(-2000, 0));
    return !m.server->current();
  }));
  EXPECT_EQ(m.capture.calls(), (std::vector<CaptureCall>{EnterCall(), LeaveCall(797, 0)}));
  EXPECT_FALSE(m.server->send_current(msg_mv(1, 1)));
}

TEST(EndToEnd, ClipboardTextGoesRoundButNeverBack) {
  MainPc m(desk());
  SubPc a(m.server->port(), "A", Screen(0, 0, 1000, 500));
  SubPc b(m.server->port(), "B", Screen(0, 0, 800, 600));
  ASSERT_TRUE(eventually([&] { return m.server->connected() == std::set<std::string>{"A", "B"}; }));
  // The watchers read the clipboards once at start; after that only changes are reported.
  ASSERT_TRUE(eventually([&] {
    return a.clipboard->reads() > 1 && b.clipboard->reads() > 1 && m.clipboard->reads() > 1;
  }));

  a.clipboard->copy_locally("Aで コピー\n2行目");
  EXPECT_TRUE(eventually([&] { return m.clipboard->content() == "Aで コピー\n2行目"; }));
  EXPECT_TRUE(eventually([&] { return b.clipboard->content() == "Aで コピー\n2行目"; }));

  m.clipboard->copy_locally("from M");
  EXPECT_TRUE(eventually([&] { return a.clipboard->content() == "from M"; }));
  EXPECT_TRUE(eventually([&] { return b.clipboard->content() == "from M"; }));
  // A's own text never came back to A; B's copy of it was never reported back either.
  EXPECT_EQ(a.clipboard->sets(), std::vector<std::string>{"from M"});
  EXPECT_EQ(m.clipboard->sets(), std::vector<std::string>{"Aで コピー\n2行目"});
}

TEST(EndToEnd, MainPcGoneMidDragReleasesEverythingHeld) {
  auto m = std::make_unique<MainPc>(desk());
  SubPc a(m->server->port(), "A", Screen(0, 0, 1000, 500));
  ASSERT_TRUE(eventually([&] { return m->server->connected().count("A") > 0; }));
  ASSERT_TRUE(m->server->on_local_move(799, 300));

  const std::vector<Json> held = {msg_btn(WM_LDOWN, 0), msg_btn(WM_XDOWN, 1),
                                  msg_key(16, 42, false, false), msg_key(243, 41, false, false),
                                  msg_mv(5, 0)};
  for (const Json& msg : held) ASSERT_TRUE(m->server->send_current(msg));
  ASSERT_TRUE(a.io.wait_call(Key(243, 41, false, false)));
  ASSERT_TRUE(
      a.io.wait_for([](const auto& calls) { return calls.back().kind == InjectCall::kMove; }));
  const std::size_t mark = a.io.calls().size();

  m.reset();
  ASSERT_TRUE(a.io.wait_for([&](const auto& calls) { return calls.size() >= mark + 3; }));
  // Keys first, then buttons; the half-width key is forgotten without a release.
  EXPECT_EQ(since(a.io, mark), (std::vector<InjectCall>{Key(16, 42, false, true), Button(WM_LUP, 0),
                                                        Button(WM_XUP, 1)}));
  EXPECT_TRUE(eventually([&] { return a.rec.count("切断されました。自動で再接続します…") == 1; }));
}

}  // namespace
}  // namespace kavrel
