// The single-instance signal over loopback: what the listener takes as "show", what it ignores,
// and that nothing a local client does can stop it from serving the next start.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/instance.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

constexpr double WAIT = 10.0;

struct Listening {
  std::shared_ptr<std::atomic<int>> shows = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<InstanceListener> listener;

  explicit Listening(InstanceOptions options = {}) {
    std::optional<Socket> sock = claim_instance(0);
    EXPECT_TRUE(sock.has_value());
    auto shows_seen = shows;
    listener = InstanceListener::start(
        std::move(*sock), [shows_seen] { ++*shows_seen; }, options);
  }
  ~Listening() { listener->stop(); }
  unsigned short port() const { return listener->port(); }
};

// Sends `payload` and waits until the listener has closed the connection, which it does only
// after it has acted on what it read. Closing with unread bytes left resets the connection.
void send_and_wait_handled(unsigned short port, std::string_view payload) {
  Socket sock = Socket::connect_tcp("127.0.0.1", port, WAIT);
  sock.write_all(payload, WAIT);
  char buf[8];
  try {
    EXPECT_EQ(sock.read_some(buf, sizeof buf, WAIT), 0u) << "the listener answered something";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.code(), std::errc::connection_reset) << e.what();
  }
}

TEST(InstanceSignal, OnlyExactlyShowInTheFirstReadCounts) {
  struct Case {
    std::string payload;
    int shows;
  };
  const Case cases[] = {
      {"show", 1},
      {"show\n", 0},
      {"showshow", 0},
      {"sho", 0},
      {"SHOW", 0},
      {"hello", 0},
      {std::string("show\0", 5), 0},
      {std::string(40, 'x'), 0},
  };
  Listening l;
  for (const Case& c : cases) {
    int before = l.shows->load();
    send_and_wait_handled(l.port(), c.payload);
    EXPECT_EQ(l.shows->load() - before, c.shows) << "payload: " << c.payload;
  }
}

TEST(InstanceSignal, SilentLocalClientDoesNotHoldTheListener) {
  Listening l(InstanceOptions{.read_timeout = 0.2, .retry_wait = 0.05});
  Socket silent = Socket::connect_tcp("127.0.0.1", l.port(), WAIT);
  send_and_wait_handled(l.port(), "show");
  EXPECT_EQ(l.shows->load(), 1);
}

TEST(InstanceSignal, ProbeReachesARunningCopyAndFailsWithoutOne) {
  Listening l;
  EXPECT_TRUE(probe_instance(l.port(), WAIT));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (l.shows->load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(l.shows->load(), 1);

  // After stop() the port refuses: a copy started now must not hand over to this one.
  l.listener->stop();
  EXPECT_FALSE(probe_instance(l.port(), WAIT));
}

TEST(InstanceSignal, SecondClaimOfAHeldPortFails) {
  std::optional<Socket> first = claim_instance(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(claim_instance(first->local_endpoint().port).has_value());
}

}  // namespace
}  // namespace kavrel
