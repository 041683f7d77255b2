// Pointer moves flooded from the main PC while every other thread of the server is busy: control
// switching from the capture's path and from edge reports, clipboard relay both ways, and sub PCs
// joining, replacing each other and leaving. Each sub PC must see its messages whole and in
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "integration/rig.h"

namespace kavrel {
namespace {

using test::eventually;
using test::MainPc;
using test::SubPc;
using test::SubPeer;

constexpr long kMoves = 4000;

// Walks what one sub PC received: "enter" only while not under control, "leave" and "mv" only
// while under control; appends the sequence numbers carried in "mv" to `seqs`.
::testing::AssertionResult well_formed(const std::vector<Json>& msgs, std::vector<long>& seqs) {
  bool active = false;
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const std::string_view kind = kind_of(msgs[i]);
    if (kind == "enter") {
      if (active) return ::testing::AssertionFailure() << "enter while active at " << i;
      active = true;
    } else if (kind == "leave") {
      if (!active) return ::testing::AssertionFailure() << "leave while inactive at " << i;
      active = false;
    } else if (kind == "mv") {
      if (!active) return ::testing::AssertionFailure() << "mv while inactive at " << i;
      seqs.push_back(read_mv(msgs[i]).dx);
    }
  }
  return ::testing::AssertionSuccess();
}

std::size_t moves_in(const SubPeer& peer) {
  std::size_t n = 0;
  for (const auto& m : peer.received()) n += kind_of(m) == "mv";
  return n;
}

void pace() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Flood, EverySubPcGetsItsMessagesInOrder) {
  // A right of M and B above A take control; C and D are nowhere on the grid and only churn.
  MainPc m(Layout({{"M", {1, 1}}, {"A", {1, 2}}, {"B", {0, 2}}}));
  const unsigned short port = m.server->port();
  SubPeer a(port, "A");
  SubPeer b(port, "B");
  ASSERT_TRUE(eventually([&] { return m.server->connected().size() == 2; }));

  std::vector<char> delivered(kMoves + 1, 0);
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;

  // The capture's mouse path: only it leaves home, so testing first is safe.
  busy.emplace_back([&] {
    while (!done) {
      if (!m.server->remote()) {
        m.server->on_local_move(799, 300);
      } else {
        m.server->return_home();
      }
      pace();
    }
  });
  // Edge reports: A up to B, B down to A, A left to home.
  busy.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      a.send(msg_edge(i % 3 == 0 ? "left" : "up", 0.5));
      b.send(msg_edge("down", 0.5));
      pace();
    }
  });
  // Clipboard text from both sides.
  busy.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      a.send(msg_clip("a" + std::to_string(i)));
      b.send(msg_clip("b" + std::to_string(i)));
      m.clipboard->copy_locally("m" + std::to_string(i));
      pace();
    }
  });
  // Sub PCs that come and go: a real client, and a name that keeps replacing itself.
  busy.emplace_back([&] {
    while (!done) {
      SubPc c(port, "C", Screen(0, 0, 640, 480));
      SubPeer d1(port, "D");
      SubPeer d2(port, "D");
      eventually([&] { return m.server->connected().count("C") > 0 || done; });
    }
  });

  std::thread flood([&] {
    for (long seq = 1; seq <= kMoves; ++seq)
      delivered[seq] = m.server->send_current(msg_mv(seq, 0));
  });
  flood.join();
  done = true;
  for (auto& t : busy) t.join();

  std::vector<long> want;
  for (long seq = 1; seq <= kMoves; ++seq) {
    if (delivered[seq]) want.push_back(seq);
  }
  ASSERT_FALSE(want.empty()) << "control never left home";
  ASSERT_TRUE(eventually([&] { return moves_in(a) + moves_in(b) >= want.size(); }))
      << moves_in(a) + moves_in(b) << " of " << want.size() << " moves arrived";

  std::vector<long> at_a, at_b;
  EXPECT_TRUE(well_formed(a.received(), at_a));
  EXPECT_TRUE(well_formed(b.received(), at_b));
  EXPECT_TRUE(std::is_sorted(at_a.begin(), at_a.end(), std::less_equal<long>()));
  EXPECT_TRUE(std::is_sorted(at_b.begin(), at_b.end(), std::less_equal<long>()));
  std::vector<long> all = at_a;
  all.insert(all.end(), at_b.begin(), at_b.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, want) << "moves lost, duplicated or sent while home";
}

}  // namespace
}  // namespace kavrel
