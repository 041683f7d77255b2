// The main PC's server against scripted sub PCs over loopback: admission and the registry,
// control switching, the clipboard relay, and the two ways start can fail.
#include "mainpc/server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/discovery.h"
#include "mainpc/peers.h"
#include "support/fake_capture.h"
#include "support/fake_clipboard.h"

namespace kavrel {
namespace {

using test::CaptureCall;
using test::EnterCall;
using test::eventually;
using test::LeaveCall;
using test::RawSubPeer;
using test::SubPeer;

// The desk of every test: M in the centre, A right of it, B above A, D above M, C left of M and
// E below A. Which of them connect is up to each test; C and E never do.
Layout desk() {
  return Layout(
      {{"M", {1, 1}}, {"A", {1, 2}}, {"B", {0, 2}}, {"D", {0, 1}}, {"C", {1, 0}}, {"E", {2, 2}}});
}

Json enter(std::string_view side, double r) {
  return msg_enter(side, r);
}

// A started server on 127.0.0.1 with a fake capture (800 x 600) and a fake clipboard.
class Rig {
 public:
  explicit Rig(bool deny_input = false, unsigned short discovery_port = 0)
      : capture(Screen(0, 0, 800, 600), deny_input),
        clipboard(std::make_shared<test::FakeClipboard>()) {
    ServerOptions o;
    o.bind_addr = "127.0.0.1";
    o.port = 0;
    o.discovery_port = discovery_port;
    o.conn = test::test_conn();
    o.clipboard = clipboard;
    o.capture_factory = capture.factory();
    server = std::make_unique<Server>("M", test::kSecret, rec.log_fn(), rec.change_fn(), true, o);
  }
  ~Rig() { server.reset(); }

  void start() {
    server->start();
    server->set_layout(desk());
  }

  // A scripted sub PC, once the server has admitted it.
  std::unique_ptr<SubPeer> join(const std::string& name) {
    const std::string line = "接続しました: " + name + "(Windows, 127.0.0.1)";
    const std::size_t before = rec.count(line);
    auto peer = std::make_unique<SubPeer>(server->port(), name);
    EXPECT_TRUE(eventually([&] { return rec.count(line) > before; })) << name << " not admitted";
    return peer;
  }

  // Hands control to A by pushing M's pointer against its right edge.
  void give_control_to_a(SubPeer& a) {
    const std::size_t seen = a.received().size();
    ASSERT_TRUE(server->on_local_move(799, 300));
    ASSERT_TRUE(a.wait_kind("enter", seen));
    capture.clear_calls();
  }

  test::Recorder rec;
  test::FakeCaptureRig capture;
  std::shared_ptr<test::FakeClipboard> clipboard;
  std::unique_ptr<Server> server;
};

// Waits until `peer` has received a "clip" with `text` at index `from` or later.
bool got_clip(const SubPeer& peer, const std::string& text, std::size_t from = 0) {
  return eventually([&] {
    const auto msgs = peer.received();
    for (std::size_t i = from; i < msgs.size(); ++i) {
      if (msgs[i] == msg_clip(text)) return true;
    }
    return false;
  });
}

// ---- start ----

TEST(ServerStart, TakenPortFailsBeforeAnythingStarts) {
  Socket holder = Socket::listen_tcp("127.0.0.1", 0);
  test::FakeCaptureRig capture;
  auto clipboard = std::make_shared<test::FakeClipboard>();
  test::Recorder rec;
  ServerOptions o;
  o.bind_addr = "127.0.0.1";
  o.port = holder.local_endpoint().port;
  o.discovery_port = 0;
  o.clipboard = clipboard;
  o.capture_factory = capture.factory();
  Server server("M", test::kSecret, rec.log_fn(), rec.change_fn(), true, o);

  EXPECT_THROW(server.start(), PortTakenError);
  EXPECT_FALSE(capture.started());
  EXPECT_EQ(clipboard->reads(), 0) << "the clipboard watcher was started";
}

TEST(ServerStart, WithoutInputPermissionTheRestKeepsServing) {
  // A free loopback UDP port for the responder.
  unsigned short udp_port = 0;
  {
    Socket probe = Socket::udp();
    probe.bind("127.0.0.1", 0);
    udp_port = probe.local_endpoint().port;
  }
  Rig rig(/*deny_input=*/true, udp_port);
  EXPECT_THROW(rig.server->start(), InputPermissionError);
  rig.server->set_layout(desk());

  auto a = rig.join("A");
  auto b = rig.join("B");
  a->send(msg_clip("kept in step"));
  EXPECT_TRUE(got_clip(*b, "kept in step"));
  // The responder binds on its own thread; ask until it answers.
  EXPECT_TRUE(eventually(
      [&] { return discover_main(test::kSecret, 0.3, "127.0.0.1", udp_port) == "127.0.0.1"; }));
}

// ---- control switching ----

TEST(ServerControl, NoSubPcLeavesEveryEdgeFree) {
  Rig rig;
  rig.start();
  for (auto [x, y] : {std::pair{0.0, 300.0}, {799.0, 300.0}, {400.0, 0.0}, {799.0, 0.0}}) {
    EXPECT_FALSE(rig.server->on_local_move(x, y)) << x << "," << y;
  }
  EXPECT_TRUE(rig.capture.calls().empty());
}

TEST(ServerControl, LocalMoveAtAnEdge) {
  struct Row {
    const char* what;
    std::vector<std::string> join;
    double x, y;
    std::optional<std::string> target;  // who receives control, none: nobody
    std::string side;
    double r;
  };
  const Row rows[] = {
      {"right edge at a quarter", {"A", "B"}, 799, 149.75, "A", "left", 0.25},
      {"top-right corner: right wins", {"A", "B", "D"}, 799, 0, "A", "left", 0.0},
      {"corner with nobody right: up", {"B", "D"}, 799, 0, "D", "down", 1.0},
      {"left edge, C placed but away", {"A", "B"}, 0, 300, std::nullopt, "", 0},
      {"top edge, nobody above", {"A", "B"}, 400, 0, std::nullopt, "", 0},
      {"inside the desktop", {"A", "B"}, 400, 300, std::nullopt, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    rig.start();
    std::map<std::string, std::unique_ptr<SubPeer>> peers;
    for (const auto& name : row.join) peers[name] = rig.join(name);

    EXPECT_EQ(rig.server->on_local_move(row.x, row.y), row.target.has_value());
    EXPECT_EQ(rig.server->current(), row.target);
    if (!row.target) {
      EXPECT_TRUE(rig.capture.calls().empty());
      continue;
    }
    EXPECT_EQ(rig.capture.calls(), std::vector<CaptureCall>{EnterCall()});
    auto got = peers[*row.target]->wait_kind("enter");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, enter(row.side, row.r));
  }
}

TEST(ServerControl, CornerPassesOverANeighbourWhoseLinkHasDied) {
  // A link is dead but still registered only while its clean-up waits for the server's lock.
  // D's edge report holds that lock while control comes home (inside leave_remote), and there
  // the pointer reaches M's top-right corner.
  Rig rig;
  rig.start();
  auto d = rig.join("D");
  RawSubPeer a(rig.server->port(), "A");
  ASSERT_TRUE(eventually([&] { return rig.server->connected().count("A") > 0; }));
  ASSERT_TRUE(rig.server->on_local_move(400, 0));
  ASSERT_TRUE(d->wait_kind("enter"));

  std::optional<bool> moved;
  std::atomic<bool> done{false};
  rig.capture.on_leave([&] {
    rig.capture.on_leave(nullptr);
    a.end_sending();
    // Once the server has closed A's link, A's clean-up waits for the lock held here.
    if (a.read_until_end()) moved = rig.capture.sink().on_local_move(799, 0);
    done = true;
  });
  const std::size_t d_seen = d->received().size();
  d->send(msg_edge("down", 0.5));

  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(moved, true);
  EXPECT_EQ(rig.server->current(), "D");
  auto got = d->wait_kind("enter", d_seen);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, enter("down", 1.0));
  EXPECT_TRUE(eventually([&] { return rig.server->connected() == std::set<std::string>{"D"}; }));
}

TEST(ServerControl, EdgeReportFromThePcUnderControl) {
  struct Row {
    const char* what;
    Json edge;
    std::optional<std::string> now;    // `current` afterwards
    bool a_leaves;                     // A receives "leave"
    std::optional<Json> b_enter;       // what B receives, if anything
    std::vector<CaptureCall> pointer;  // capture calls after the report
  };
  Json no_dir = Json::object();
  no_dir["t"] = "edge";
  const Row rows[] = {
      {"left: home at the inset edge point",
       msg_edge("left", 0.6),
       std::nullopt,
       true,
       std::nullopt,
       {LeaveCall(797, 359)}},
      {"up: on to B, pointer stays parked", msg_edge("up", 0.3), "B", true, enter("down", 0.3), {}},
      {"right: nobody there", msg_edge("right", 0.5), "A", false, std::nullopt, {}},
      {"down: E placed but away", msg_edge("down", 0.5), "A", false, std::nullopt, {}},
      {"no direction name", msg_edge("sideways", 0.5), "A", false, std::nullopt, {}},
      {"no direction at all", no_dir, "A", false, std::nullopt, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    rig.start();
    auto a = rig.join("A");
    auto b = rig.join("B");
    rig.give_control_to_a(*a);
    const std::size_t a_seen = a->received().size();

    a->send(row.edge);
    // A's handler reads in order: once B has A's clipboard text, the report was handled.
    a->send(msg_clip("sync"));
    ASSERT_TRUE(got_clip(*b, "sync"));

    EXPECT_EQ(rig.server->current(), row.now);
    EXPECT_EQ(rig.capture.calls(), row.pointer);
    if (row.a_leaves) {
      EXPECT_TRUE(a->wait_kind("leave", a_seen));
    }
    if (row.b_enter) {
      auto got = b->wait_kind("enter");
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *row.b_enter);
    }
    // Whoever holds control gets the next input; a stray "leave" to A would come before it.
    if (row.now) {
      EXPECT_TRUE(rig.server->send_current(msg_mv(3, 4)));
      SubPeer& holder = *row.now == "A" ? *a : *b;
      EXPECT_TRUE(holder.wait_kind("mv"));
    }
    if (row.now == "A") {
      const auto kinds = a->kinds();
      EXPECT_EQ(std::vector<std::string>(kinds.begin() + a_seen, kinds.end()),
                std::vector<std::string>{"mv"});
    }
  }
}

TEST(ServerControl, EdgeFromAPcNotUnderControlIsIgnoredUnread) {
  Rig rig;
  rig.start();
  auto a = rig.join("A");
  auto b = rig.join("B");
  rig.give_control_to_a(*a);

  Json bad_r = msg_edge("down", 0.5);
  bad_r["r"] = "not a number";
  b->send(bad_r);
  b->send(msg_edge("down", std::numeric_limits<double>::quiet_NaN()));
  b->send(msg_edge("left", 0.5));
  b->send(msg_clip("sync"));
  ASSERT_TRUE(got_clip(*a, "sync"));

  EXPECT_EQ(rig.server->current(), "A");
  EXPECT_EQ(rig.server->connected(), (std::set<std::string>{"A", "B"}));
  EXPECT_TRUE(rig.capture.calls().empty());
  EXPECT_EQ(a->kinds(), (std::vector<std::string>{"enter", "clip"}));
}

TEST(ServerControl, UnusableRatioEndsTheLinkAndBringsControlHome) {
  // Lines a peer could write; our own writer turns a non-finite number into null.
  const char* lines[] = {
      R"({"t": "edge", "dir": "left", "r": null})",
      R"({"t": "edge", "dir": "left", "r": "0.5"})",
      R"({"t": "edge", "dir": "left", "r": 1e999})",
      R"({"t": "edge", "dir": "left", "r": -1e999})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    Rig rig;
    rig.start();
    RawSubPeer a(rig.server->port(), "A");
    ASSERT_TRUE(eventually([&] { return rig.server->connected().count("A") > 0; }));
    ASSERT_TRUE(rig.server->on_local_move(799, 300));
    const auto entered = a.next_message();
    ASSERT_TRUE(entered);
    ASSERT_EQ(kind_of(*entered), "enter");
    rig.capture.clear_calls();

    a.write_line(line);
    const auto sent = a.read_until_end();
    ASSERT_TRUE(sent) << "the link stayed open";
    EXPECT_TRUE(sent->empty()) << "no leave for a PC that is gone: " << sent->front();
    ASSERT_TRUE(rig.capture.wait_calls(1));
    EXPECT_EQ(rig.capture.calls(), std::vector<CaptureCall>{LeaveCall(400, 300)});
    EXPECT_EQ(rig.server->current(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return rig.server->connected().empty(); }));
  }
}

TEST(ServerControl, HomeKeyAndStopBringControlHomeOnce) {
  struct Row {
    const char* what;
    void (*go_home)(Server&);
  };
  const Row rows[] = {
      {"home key", [](Server& s) { s.return_home(); }},
      {"stop", [](Server& s) { s.stop(); }},
      {"input with nobody under control", [](Server& s) { (void)s.send_current(msg_mv(1, 1)); }},
  };
  Rig rig;
  rig.start();
  auto a = rig.join("A");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Home already: nothing happens.
    rig.capture.clear_calls();
    row.go_home(*rig.server);
    EXPECT_TRUE(rig.capture.calls().empty());
    EXPECT_FALSE(rig.server->send_current(msg_mv(1, 1)));
  }
  for (const Row& row : {rows[0], rows[1]}) {
    SCOPED_TRACE(row.what);
    const std::size_t seen = a->received().size();
    rig.give_control_to_a(*a);
    row.go_home(*rig.server);
    EXPECT_EQ(rig.capture.calls(), std::vector<CaptureCall>{LeaveCall(400, 300)});
    EXPECT_EQ(rig.server->current(), std::nullopt);
    EXPECT_TRUE(a->wait_kind("leave", seen));
    row.go_home(*rig.server);
    EXPECT_EQ(rig.capture.calls().size(), 1u) << "a second time moves nothing";
  }
}

TEST(ServerControl, LosingThePcUnderControlBringsThePointerToTheCentre) {
  Rig rig;
  rig.start();
  auto a = rig.join("A");
  auto b = rig.join("B");
  rig.give_control_to_a(*a);
  const int changes = rig.rec.changes();

  a->close();
  ASSERT_TRUE(rig.capture.wait_calls(1));
  EXPECT_EQ(rig.capture.calls(), std::vector<CaptureCall>{LeaveCall(400, 300)});
  EXPECT_EQ(rig.server->current(), std::nullopt);
  EXPECT_TRUE(
      eventually([&] { return rig.rec.count("切断されました: A(再接続を待っています)") == 1; }));
  EXPECT_EQ(rig.server->connected(), std::set<std::string>{"B"});
  EXPECT_TRUE(eventually([&] { return rig.rec.changes() == changes + 1; }));
  EXPECT_FALSE(rig.server->send_current(msg_mv(1, 1)));
}

// ---- registry ----

TEST(ServerRegistry, SameNameReplacesTheOlderLinkQuietly) {
  auto rig = std::make_unique<Rig>();
  rig->start();
  auto old_a = rig->join("A");
  rig->give_control_to_a(*old_a);

  auto new_a = rig->join("A");
  EXPECT_TRUE(old_a->wait_ended()) << "the older link was not closed";
  EXPECT_EQ(rig->server->current(), "A");
  EXPECT_EQ(rig->server->connected(), std::set<std::string>{"A"});

  ASSERT_TRUE(rig->server->send_current(msg_mv(5, 0)));
  auto mv = new_a->wait_kind("mv");
  ASSERT_TRUE(mv);
  EXPECT_EQ(*mv, msg_mv(5, 0));
  EXPECT_EQ(new_a->kinds(), std::vector<std::string>{"mv"}) << "replacement sent enter/leave";
  EXPECT_TRUE(rig->capture.calls().empty());

  // Tearing the server down ends the newer link too; only that one is reported as gone.
  test::Recorder& rec = rig->rec;
  rig->server.reset();
  EXPECT_EQ(rec.count("接続しました: A(Windows, 127.0.0.1)"), 2u);
  EXPECT_EQ(rec.count("切断されました: A(再接続を待っています)"), 1u);
  EXPECT_EQ(rec.changes(), 3);
}

TEST(ServerRegistry, AdmissionLogNamesTheSystemAndAddress) {
  Rig rig;
  rig.start();
  SubPeer mac(rig.server->port(), "Mac本", test::kSecret, "Mac");
  EXPECT_TRUE(
      eventually([&] { return rig.rec.count("接続しました: Mac本(Mac, 127.0.0.1)") == 1; }));
  EXPECT_EQ(rig.rec.changes(), 1);
}

TEST(ServerRegistry, DestroyingTheServerEndsEveryLink) {
  auto rig = std::make_unique<Rig>();
  rig->start();
  auto a = rig->join("A");
  // A peer still in the handshake: connected, never answering.
  Socket silent = Socket::connect_tcp("127.0.0.1", rig->server->port(), 5.0);
  char buf[256];
  ASSERT_GT(silent.read_some(buf, sizeof buf, 5.0), 0u);

  rig.reset();
  EXPECT_TRUE(a->wait_ended(1.0));
  std::size_t n = 1;
  while (n > 0) n = silent.read_some(buf, sizeof buf, 1.0);
}

// ---- clipboard relay ----

TEST(ServerClipboard, RelayNeverReturnsTextToItsSender) {
  Rig rig;
  rig.start();
  auto a = rig.join("A");
  auto b = rig.join("B");
  auto c = rig.join("C");

  a->send(msg_clip("from A"));
  EXPECT_TRUE(got_clip(*b, "from A"));
  EXPECT_TRUE(got_clip(*c, "from A"));
  EXPECT_TRUE(eventually([&] { return rig.clipboard->content() == "from A"; }));
  // B answers only after it has A's text, so anything echoed to A would arrive first.
  b->send(msg_clip("from B"));
  ASSERT_TRUE(got_clip(*a, "from B"));
  EXPECT_EQ(a->received().front(), msg_clip("from B"));

  Json empty = Json::object();
  empty["t"] = "clip";
  a->send(empty);
  EXPECT_TRUE(got_clip(*b, "", 1));
  EXPECT_TRUE(got_clip(*c, "", 1));
  EXPECT_TRUE(eventually([&] {
    const auto sets = rig.clipboard->sets();
    return !sets.empty() && sets.back().empty();
  }));
}

TEST(ServerClipboard, TextCopiedOnTheMainPcGoesToEverySubPc) {
  Rig rig;
  rig.start();
  auto a = rig.join("A");
  auto b = rig.join("B");
  rig.clipboard->copy_locally("コピーした");
  EXPECT_TRUE(got_clip(*a, "コピーした"));
  EXPECT_TRUE(got_clip(*b, "コピーした"));
}

}  // namespace
}  // namespace kavrel
