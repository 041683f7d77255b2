// The sub PC's client against a main PC scripted by the test over loopback, with a recording
// injector, an in-memory clipboard and a clock whose waits take no real time.
#include "subpc/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/messages.h"
#include "support/fake_clipboard.h"
#include "support/fake_clock.h"
#include "support/fake_injector.h"
#include "support/scripted_main.h"

namespace kavrel::test {
namespace {

using ::testing::UnorderedElementsAre;

constexpr char kSecret[] = "0123456789ab";
constexpr char kSubName[] = "SUB";

const std::string kConnected = "connected";
const std::string kConnecting = "connecting";
const std::string kWaiting = "waiting";
const std::string kSearch = "search";
const std::string kBadName = "badkey: メインPCと同じ名前のPCです。PCの名前を変えてください";
const std::string kBadKey =
    "badkey: セキュリティキーが違います。メインPCの画面のキーを確認してください";
const std::string kLogConnected = "log: 接続しました";
const std::string kLogDisconnected = "log: 切断されました。自動で再接続します…";

// The texts shown with the states that have only one.
const std::map<std::string, std::string> kStatusTexts = {
    {"connecting", "メインPCに接続しています…"},
    {"waiting", "メインPCが見つかりません。自動で再接続を続けています…"},
    {"connected", "メインPCと接続しています"},
};

using Events = std::vector<std::string>;

// Everything the client reported, in order: states, log lines, searches and sleeps.
class Timeline {
 public:
  void add(std::string event) {
    std::function<void(const Events&)> hook;
    Events snapshot;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      changed_.notify_all();
      hook = hook_;
      if (hook) snapshot = events_;
    }
    if (hook) hook(snapshot);
  }
  // Runs after every event, on the thread that reported it.
  void on_event(std::function<void(const Events&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // The events with each run of equal sleeps folded into "sleep NxS".
  Events folded() const {
    std::lock_guard lock(mutex_);
    Events out;
    for (std::size_t i = 0; i < events_.size();) {
      std::size_t j = i + 1;
      if (events_[i].rfind("sleep ", 0) == 0) {
        while (j < events_.size() && events_[j] == events_[i]) ++j;
      }
      out.push_back(j - i == 1 ? events_[i]
                               : "sleep " + std::to_string(j - i) + "x" + events_[i].substr(6));
      i = j;
    }
    return out;
  }
  bool wait_count(const std::string& event, std::size_t n, double seconds = 10.0) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >= n;
    });
  }
  static std::size_t count(const Events& events, const std::string& event) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Events events_;                            // guarded by mutex_
  std::function<void(const Events&)> hook_;  // guarded by mutex_
};

std::string sleep_event(double seconds) {
  std::ostringstream out;
  out << "sleep " << seconds;
  return out.str();
}

// One client on its own thread, a scripted main PC, and the fakes around them.
class Rig {
 public:
  explicit Rig(std::string main_addr = "127.0.0.1", ConnOptions main_conn = {})
      : main(std::move(main_addr), main_conn) {
    clock.on_sleep([this](double s) {
      timeline.add(sleep_event(s));
      std::shared_ptr<std::function<void(double)>> hook;
      {
        std::lock_guard lock(mutex_);
        hook = sleep_hook_;
      }
      if (hook) (*hook)(s);
    });
  }
  ~Rig() { finish(); }

  // What the broadcast search answers; set before start().
  std::optional<std::string> found;
  FakeInjector io;
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  FakeClock clock;
  Timeline timeline;
  ScriptedMain main;
  std::unique_ptr<Client> client;

  // Runs after each of the client's sleeps (after it is on the timeline), on its run thread.
  void on_sleep(std::function<void(double)> hook) {
    std::lock_guard lock(mutex_);
    sleep_hook_ = std::make_shared<std::function<void(double)>>(std::move(hook));
  }
  // Stops the client, from its own thread, as soon as the timeline satisfies `done`.
  void stop_when(std::function<bool(const Events&)> done) {
    timeline.on_event([this, done = std::move(done)](const Events& events) {
      if (done(events)) client->stop();
    });
  }

  void start(std::string host = "127.0.0.1", bool fake_time = true) {
    ClientOptions options;
    options.port = main.port();
    options.clipboard = clipboard;
    options.clock = fake_time ? &clock : nullptr;
    options.discover = [this](const std::string& secret) {
      timeline.add(secret == kSecret ? kSearch : "search with another secret");
      return found;
    };
    client = std::make_unique<Client>(
        io, std::move(host), kSecret, kSubName, 1.0,
        [this](const std::string& line) { timeline.add("log: " + line); },
        [this](const std::string& state, const std::string& text) {
          if (state == "badkey") {
            timeline.add("badkey: " + text);
          } else {
            const auto it = kStatusTexts.find(state);
            timeline.add(it != kStatusTexts.end() && it->second == text
                             ? state
                             : "unexpected status " + state + ": " + text);
          }
        },
        options);
    auto done = std::make_shared<std::promise<void>>();
    returned_ = done->get_future();
    runner_ = std::thread([this, done] {
      client->run();
      done->set_value();
    });
  }
  // True when run() returned within `seconds`.
  bool returned_within(double seconds) {
    return returned_.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
  }
  void finish() {
    if (client) client->stop();
    main.stop_listening();  // resets a connection the client may still be handshaking on
    if (runner_.joinable()) runner_.join();
  }

  // Accepts and admits the client.
  std::shared_ptr<Conn> link() {
    auto conn = main.accept_admitted(kSecret);
    EXPECT_TRUE(conn) << "the client was not admitted";
    return conn;
  }
  // Waits until the client has applied everything sent so far, and returns the injector calls
  // it made since the last settle. A wheel turn is the marker: the client passes it on
  // without remembering it.
  std::vector<InjectCall> settle(Conn& conn) {
    const InjectCall marker = Button(WM_WHEEL, 7000 + ++markers_);
    conn.send(msg_btn(WM_WHEEL, static_cast<int>(marker.b)));
    EXPECT_TRUE(io.wait_call(marker)) << "the client did not apply " << marker;
    auto calls = io.calls();
    calls.erase(std::find(calls.begin(), calls.end(), marker), calls.end());
    io.clear_calls();
    return calls;
  }

 private:
  std::mutex mutex_;
  // Shared rather than copied per call, so a hook may keep state between calls.
  std::shared_ptr<std::function<void(double)>> sleep_hook_;  // guarded by mutex_
  std::thread runner_;
  std::future<void> returned_;
  int markers_ = 0;
};

Json parse(const char* text) {
  return Json::parse(text);
}

// ---- Pointer ----

TEST(ClientPointer, RemaindersCarryFractionsOfAPixelToTheNextMove) {
  struct Row {
    double speed;
    std::vector<long> dx;
    std::vector<long> steps;  // expected movement of each message
  };
  const Row rows[] = {
      // 0.3 + 0.3 + 0.3 stays below a pixel; the fourth moves and leaves about 0.2, which the
      // seventh completes.
      {0.3, {1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 1, 0, 0, 1}},
      // Truncation toward zero keeps the sign of the remainder.
      {0.5, {-1, -1, -1}, {0, -1, 0}},
      {1.5, {1, 1, 1, 1}, {1, 2, 1, 2}},
  };
  Rig rig;
  rig.start();
  auto conn = rig.link();
  ASSERT_TRUE(conn);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "speed " << row.speed);
    rig.client->set_speed(row.speed);
    conn->send(msg_enter("up", 0.5));
    ASSERT_EQ(rig.settle(*conn), std::vector<InjectCall>{Move(399, 0)});
    for (long dx : row.dx) conn->send(msg_mv(dx, 0));
    const auto calls = rig.settle(*conn);
    ASSERT_EQ(calls.size(), row.dx.size());
    std::vector<long> steps;
    long x = 399;
    for (const auto& c : calls) {
      steps.push_back(c.a - x);
      x = c.a;
    }
    EXPECT_EQ(steps, row.steps);
  }
}

TEST(ClientPointer, EnterPlacesThePointerOnItsSideOfTheCurrentDesktop) {
  struct Row {
    const char* enter;
    Screen screen;
    InjectCall placed;
  };
  const Screen desk(0, 0, 800, 600);
  const Row rows[] = {
      {R"({"t": "enter"})", desk, Move(0, 299)},
      {R"({"t": "enter", "side": "right", "r": 0.25})", desk, Move(799, 149)},
      {R"({"t": "enter", "side": "up", "r": 1.7})", desk, Move(799, 0)},
      {R"({"t": "enter", "side": "down", "r": -0.2})", desk, Move(0, 599)},
      // Monitors changed since the last enter: the desktop is asked for again.
      {R"({"t": "enter", "side": "left", "r": 0.0})", Screen(-400, -10, 801, 600), Move(-400, -10)},
  };
  Rig rig;
  rig.start();
  auto conn = rig.link();
  ASSERT_TRUE(conn);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.enter);
    rig.io.set_screen(row.screen);
    conn->send(parse(row.enter));
    EXPECT_EQ(rig.settle(*conn), std::vector<InjectCall>{row.placed});
  }
}

TEST(ClientPointer, EnterForgetsTheRemainderOfAnEarlierPeriodOfControl) {
  Rig rig;
  rig.start();
  auto conn = rig.link();
  ASSERT_TRUE(conn);
  rig.client->set_speed(0.5);
  conn->send(msg_enter("up", 0.5));
  conn->send(msg_mv(1, 1));  // half a pixel on each axis stays behind
  conn->send(msg_leave());
  conn->send(msg_enter("up", 0.5));
  conn->send(msg_mv(1, 1));  // would move one pixel had the halves survived
  EXPECT_EQ(rig.settle(*conn),
            (std::vector<InjectCall>{Move(399, 0), Move(399, 0), Move(399, 0), Move(399, 0)}));
}

TEST(ClientPointer, PushingPastAnEdgeReportsItAtMostOncePerTenthOfASecond) {
  Rig rig;
  rig.start();
  auto conn = rig.link();
  ASSERT_TRUE(conn);
  conn->send(msg_enter("right", 0.5));
  ASSERT_EQ(rig.settle(*conn), std::vector<InjectCall>{Move(799, 299)});

  conn->send(msg_mv(5, 0));
  EXPECT_EQ(rig.settle(*conn), std::vector<InjectCall>{Move(799, 299)});
  rig.clock.advance(0.05);
  conn->send(msg_mv(5, 0));  // too soon: no report, the pointer still kept inside
  EXPECT_EQ(rig.settle(*conn), std::vector<InjectCall>{Move(799, 299)});
  rig.clock.advance(0.05);
  conn->send(msg_mv(5, 10));  // a tenth of a second after the first report, and still active
  EXPECT_EQ(rig.settle(*conn), std::vector<InjectCall>{Move(799, 309)});

  // A local copy makes the client send one more message, which bounds the reading.
  rig.clipboard->copy_locally("end of the edges");
  std::vector<Json> sent;
  for (Json m = next_message(*conn); m != msg_clip("end of the edges"); m = next_message(*conn)) {
    sent.push_back(m);
  }
  EXPECT_EQ(sent,
            (std::vector{msg_edge("right", 299.0 / 599.0), msg_edge("right", 309.0 / 599.0)}));
}

TEST(ClientPointer, MovesWhileNotInControlAreIgnoredUnread) {
  Rig rig;
  rig.start();
  auto conn = rig.link();
  ASSERT_TRUE(conn);
  conn->send(parse(R"({"t": "mv"})"));
  conn->send(msg_mv(5, 5));
  EXPECT_TRUE(rig.settle(*conn).empty());
  conn->send(msg_enter("left", 0.5));
  conn->send(msg_leave());
  conn->send(parse(R"({"t": "mv", "dy": 3})"));
  EXPECT_EQ(rig.settle(*conn), std::vector<InjectCall>{Move(0, 299)});
  EXPECT_EQ(rig.timeline.folded(), (Events{kConnecting, kConnected, kLogConnected}));
}

// ---- Held keys and buttons ----

TEST(ClientRelease, LeaveReleasesWhatIsStillHeld) {
  struct Row {
    const char* name;
    std::vector<Json> held;
    std::vector<InjectCall> released;
  };
  const Row rows[] = {
      {"extra button 1", {msg_btn(WM_XDOWN, 1)}, {Button(WM_XUP, 1)}},
      {"keys before buttons",
       {msg_btn(WM_LDOWN, 0), msg_key(65, 30, false, false)},
       {Key(65, 30, false, true), Button(WM_LUP, 0)}},
      {"released already",
       {msg_btn(WM_RDOWN, 0), msg_btn(WM_RUP, 0), msg_key(66, 48, true, false),
        msg_key(66, 48, true, true)},
       {}},
      {"half-width key forgotten", {msg_key(243, 41, false, false)}, {}},
      {"release pairs with its data",
       {msg_btn(WM_XDOWN, 2), msg_btn(WM_XUP, 1)},
       {Button(WM_XUP, 2)}},
  };
  Rig rig;
  rig.start();
  auto conn = rig.link();
  ASSERT_TRUE(conn);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn->send(msg_enter("left", 0.5));
    for (const Json& m : row.held) conn->send(m);
    rig.settle(*conn);
    conn->send(msg_leave());
    EXPECT_EQ(rig.settle(*conn), row.released);
    conn->send(msg_leave());  // nothing is left to release
    EXPECT_TRUE(rig.settle(*conn).empty());
  }
}

TEST(ClientRelease, LosingTheMainPcMidDragReleasesEverythingHeld) {
  Rig rig;
  rig.start();
  auto conn = rig.link();
  ASSERT_TRUE(conn);
  conn->send(msg_enter("left", 0.5));
  conn->send(msg_key(160, 42, false, false));  // shift
  conn->send(msg_key(65, 30, false, false));
  conn->send(msg_key(244, 41, false, false));  // half-width key: never released
  conn->send(msg_btn(WM_LDOWN, 0));
  conn->send(msg_btn(WM_XDOWN, 2));
  conn->send(msg_mv(3, 4));
  rig.settle(*conn);
  conn->close();

  ASSERT_TRUE(rig.timeline.wait_count(kConnecting, 2));
  const auto released = rig.io.calls();
  ASSERT_EQ(released.size(), 4u);
  // Keys first, then buttons; within each, any order.
  EXPECT_THAT(std::vector(released.begin(), released.begin() + 2),
              UnorderedElementsAre(Key(160, 42, false, true), Key(65, 30, false, true)));
  EXPECT_THAT(std::vector(released.begin() + 2, released.end()),
              UnorderedElementsAre(Button(WM_LUP, 0), Button(WM_XUP, 2)));
  EXPECT_EQ(Timeline::count(rig.timeline.folded(), kLogDisconnected), 1u);
}

// ---- How a link ends ----

using MainScript = std::function<void(Rig&)>;

// Refuses the next connection with `error` as the first message after "auth".
void refuse_with(ScriptedMain& main, const char* error) {
  auto peer = main.accept_raw();
  ASSERT_TRUE(peer);
  EXPECT_EQ(kind_of(hello_and_auth(*peer)), "auth");
  peer->send(parse(error));
  EXPECT_TRUE(peer->peer_closes()) << "the refused client kept the link";
}

void admit_then_send(ScriptedMain& main, const std::vector<const char*>& msgs) {
  auto conn = main.accept_admitted(kSecret);
  ASSERT_TRUE(conn);
  for (const char* m : msgs) conn->send(parse(m));
  EXPECT_TRUE(peer_closes(*conn)) << "the client kept a link it could not read";
}

TEST(ClientLinkEnd, EachEndingIsReportedAndWaitedOutAsItShouldBe) {
  struct Row {
    const char* name;
    MainScript script;
    Events expected;  // up to the next attempt
  };
  const Events refused_name = {kConnecting, kBadName, "sleep 75x0.2", kConnecting};
  const Events refused_key = {kConnecting, kBadKey, "sleep 75x0.2", kConnecting};
  const Events quiet = {kConnecting, "sleep 10x0.2", kConnecting};
  const Events disconnect = {kConnecting,      kConnected,     kLogConnected,
                             kLogDisconnected, "sleep 10x0.2", kConnecting};
  const Row rows[] = {
      {"admitted after a refusal",
       [](Rig& r) {
         refuse_with(r.main, R"({"t": "error"})");
         auto conn = r.link();
         ASSERT_TRUE(conn);
         conn->send(msg_ping());
         ASSERT_TRUE(r.timeline.wait_count(kLogConnected, 1));
         conn->close();
       },
       {kConnecting, kBadKey, "sleep 75x0.2", kConnecting, kConnected, kLogConnected,
        kLogDisconnected, "sleep 10x0.2", kConnecting}},
      {"refused for its name",
       [](Rig& r) { refuse_with(r.main, R"({"t": "error", "code": "name"})"); }, refused_name},
      {"refused for its key",
       [](Rig& r) { refuse_with(r.main, R"({"t": "error", "code": "key"})"); }, refused_key},
      {"refused with another code",
       [](Rig& r) { refuse_with(r.main, R"({"t": "error", "code": "Name"})"); }, refused_key},
      {"refused without a code", [](Rig& r) { refuse_with(r.main, R"({"t": "error"})"); },
       refused_key},
      {"main closes before hello",
       [](Rig& r) {
         auto peer = r.main.accept_raw();
         ASSERT_TRUE(peer);
         peer->close();
       },
       quiet},
      {"hello without a nonce",
       [](Rig& r) {
         auto peer = r.main.accept_raw();
         ASSERT_TRUE(peer);
         peer->send(parse(R"({"t": "hello"})"));
         EXPECT_TRUE(peer->peer_closes());
       },
       quiet},
      {"mv without dx",
       [](Rig& r) {
         admit_then_send(r.main, {R"({"t": "enter"})", R"({"t": "mv", "dy": 1})"});
       },
       disconnect},
      {"btn without msg", [](Rig& r) { admit_then_send(r.main, {R"({"t": "btn", "data": 1})"}); },
       disconnect},
      {"key without vk",
       [](Rig& r) {
         admit_then_send(r.main, {R"({"t": "key", "sc": 30, "ext": false, "up": false})"});
       },
       disconnect},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The main sends no ping of its own after "hello", so the message the script sends right
    // after auth is the first the client reads.
    ConnOptions quiet_main;
    quiet_main.ping_interval = 60.0;
    Rig rig("127.0.0.1", quiet_main);
    const std::size_t attempts = Timeline::count(row.expected, kConnecting);
    rig.stop_when(
        [attempts](const Events& e) { return Timeline::count(e, kConnecting) == attempts; });
    rig.start();
    row.script(rig);
    ASSERT_TRUE(rig.timeline.wait_count(kConnecting, attempts));
    EXPECT_EQ(rig.timeline.folded(), row.expected);
  }
}

TEST(ClientLinkEnd, RunOutlivesAClientDroppedAfterStop) {
  Rig rig;
  rig.start();
  auto peer = rig.main.accept_raw();  // the client now waits for "hello"
  ASSERT_TRUE(peer);
  ASSERT_TRUE(rig.timeline.wait_count(kConnecting, 1));
  rig.client->stop();
  rig.client.reset();  // as a window does when the user connects again
  peer->close();       // the handshake fails; the loop cleans up and ends
  EXPECT_TRUE(rig.returned_within(10.0));
}

TEST(ClientLinkEnd, StopDuringTheWaitAfterARefusalEndsRunPromptly) {
  Rig rig;
  rig.start("127.0.0.1", /*fake_time=*/false);
  refuse_with(rig.main, R"({"t": "error", "code": "key"})");
  ASSERT_TRUE(rig.timeline.wait_count(kBadKey, 1));
  // The client has closed the link and sits in its 15 s wait.
  rig.client->stop();
  EXPECT_TRUE(rig.returned_within(5.0)) << "run() sat out the wait after stop()";
}

TEST(ClientLinkEnd, TheWaitAfterARefusalEndsWithinASliceOfStop) {
  Rig rig;
  rig.on_sleep([&rig, slices = 0](double) mutable {
    if (++slices == 3) rig.client->stop();
  });
  rig.start();
  refuse_with(rig.main, R"({"t": "error", "code": "key"})");
  ASSERT_TRUE(rig.returned_within(10.0)) << ::testing::PrintToString(rig.timeline.folded());
  EXPECT_EQ(rig.timeline.folded(), (Events{kConnecting, kBadKey, "sleep 3x0.2"}));
}

// ---- Finding the main PC ----

TEST(ClientSearch, SearchesFromTheSecondFailedConnectOnUntilAConnectSucceeds) {
  Rig rig;
  rig.main.stop_listening();
  rig.on_sleep([&rig, plain_sleeps = 0](double s) mutable {
    if (s != RETRY_INTERVAL) {
      rig.main.stop_listening();  // the link has ended: the main PC is gone again
      return;
    }
    ++plain_sleeps;
    if (plain_sleeps == 2) rig.main.listen_again();
    if (plain_sleeps == 4) rig.client->stop();
  });
  rig.start();
  ASSERT_TRUE(rig.timeline.wait_count(kConnecting, 3));
  {
    auto peer = rig.main.accept_raw();  // answers the challenge, then drops the link at once
    ASSERT_TRUE(peer);
    EXPECT_EQ(kind_of(hello_and_auth(*peer)), "auth");
  }
  ASSERT_TRUE(rig.returned_within(10.0)) << ::testing::PrintToString(rig.timeline.folded());
  EXPECT_EQ(rig.timeline.folded(),
            (Events{kConnecting, kWaiting, "sleep 2", kConnecting, kSearch, kWaiting, "sleep 2",
                    kConnecting, kLogDisconnected, "sleep 10x0.2", kConnecting, kWaiting, "sleep 2",
                    kConnecting, kSearch, kWaiting, "sleep 2"}));
}

TEST(ClientSearch, OnlyANewAddressIsFollowedAndAtOnce) {
  struct Row {
    std::optional<std::string> found;
    Events expected;
  };
  const Events not_found = {kConnecting, kWaiting, "sleep 2", kConnecting,
                            kSearch,     kWaiting, "sleep 2"};
  const Row rows[] = {
      {std::nullopt, not_found},
      {"127.0.0.1", not_found},  // the address already in use
      {"127.0.0.2",
       {kConnecting, kWaiting, "sleep 2", kConnecting, kSearch,
        "log: メインPCの新しいアドレスを見つけました: 127.0.0.2", kConnecting, kConnected,
        kLogConnected}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.found.value_or("none"));
    // Nothing listens on the key's address at the main PC's port.
    Rig rig("127.0.0.2");
    rig.found = row.found;
    rig.stop_when([](const Events& e) { return Timeline::count(e, "sleep 2") == 2; });
    rig.start("127.0.0.1");
    std::shared_ptr<Conn> conn;  // kept open until the client has stopped
    if (row.found == "127.0.0.2") {
      conn = rig.link();
      ASSERT_TRUE(conn);
      conn->send(msg_ping());
      ASSERT_TRUE(rig.timeline.wait_count(kLogConnected, 1));
      rig.client->stop();
    }
    ASSERT_TRUE(rig.returned_within(10.0)) << ::testing::PrintToString(rig.timeline.folded());
    EXPECT_EQ(rig.timeline.folded(), row.expected);
  }
}

// ---- Clipboard ----

TEST(ClientClipboard, TextTravelsBothWaysAndIsNeverEchoed) {
  Rig rig;
  rig.clipboard->copy_locally("there before the client");
  rig.start();
  auto conn = rig.link();
  ASSERT_TRUE(conn);
  conn->send(msg_clip("from the main PC"));
  rig.settle(*conn);
  EXPECT_EQ(rig.clipboard->content(), "from the main PC");
  rig.clipboard->copy_locally("copied here");
  EXPECT_EQ(next_message(*conn), msg_clip("copied here"));
}

}  // namespace
}  // namespace kavrel::test
