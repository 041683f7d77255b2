#include "link/discovery.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "core/key.h"
#include "support/loopback.h"

namespace kavrel {
namespace {

constexpr char SECRET[] = "0123456789ab";
constexpr char OTHER_SECRET[] = "ba9876543210";

std::string request(std::string_view secret) {
  return std::string(FIND_MAGIC) + find_tag(secret);
}
std::string reply(std::string_view secret) {
  return std::string(HERE_MAGIC) + find_tag(secret);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Datagrams that must not match `expected`.
std::vector<std::pair<const char*, std::string>> near_misses(const std::string& expected,
                                                             std::string_view magic,
                                                             std::string_view other_magic) {
  const std::string tag = expected.substr(magic.size());
  return {
      {"one byte more", expected + " "},
      {"one byte less", expected.substr(0, expected.size() - 1)},
      {"tag in capitals", std::string(magic) + upper(tag)},
      {"another secret's tag", std::string(magic) + find_tag(OTHER_SECRET)},
      {"the other magic", std::string(other_magic) + tag},
      {"magic alone", std::string(magic)},
  };
}

// A responder on 127.0.0.1 at a free port, stopped and joined on destruction.
class Responder {
 public:
  explicit Responder(std::string secret) {
    Socket sock = Socket::udp();
    sock.bind("127.0.0.1", 0);
    port_ = sock.local_endpoint().port;
    thread_ = std::thread([this, s = std::move(sock), secret]() mutable {
      serve_discovery(std::move(s), secret, &stop_);
    });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  unsigned short port() const { return port_; }

 private:
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Discovery, SearchFindsTheResponderWithTheSameSecret) {
  Responder responder(SECRET);
  EXPECT_EQ(discover_main(SECRET, 5.0, "127.0.0.1", responder.port()), "127.0.0.1");
  EXPECT_EQ(discover_main(OTHER_SECRET, 0.2, "127.0.0.1", responder.port()), std::nullopt);
}

TEST(Discovery, ResponderAnswersOnlyTheExactRequest) {
  Responder responder(SECRET);
  Socket asker = Socket::udp();
  asker.bind("127.0.0.1", 0);
  char buf[256];
  Endpoint from;
  for (const auto& [what, datagram] : near_misses(request(SECRET), FIND_MAGIC, HERE_MAGIC)) {
    asker.send_to(datagram, "127.0.0.1", responder.port());
    EXPECT_FALSE(asker.receive_from(buf, sizeof buf, 0.2, from).has_value()) << what;
  }
  asker.send_to(request(SECRET), "127.0.0.1", responder.port());
  const auto n = asker.receive_from(buf, sizeof buf, 5.0, from);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string_view(buf, *n), reply(SECRET));
  EXPECT_EQ(from.port, responder.port());
}

TEST(Discovery, SearchIgnoresRepliesThatDoNotMatchExactly) {
  // A fake main PC answers from 127.0.0.3 with near misses and, for the last case, with the
  // right reply from 127.0.0.2: only that one may name the address found.
  const auto misses = near_misses(reply(SECRET), HERE_MAGIC, FIND_MAGIC);
  for (bool then_right : {false, true}) {
    Socket fake = Socket::udp();
    fake.bind("127.0.0.1", 0);
    auto search = std::async(std::launch::async, [port = fake.local_endpoint().port] {
      return discover_main(SECRET, 0.5, "127.0.0.1", port);
    });
    char buf[256];
    Endpoint asker;
    const auto n = fake.receive_from(buf, sizeof buf, 5.0, asker);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(std::string_view(buf, *n), request(SECRET));
    Socket wrong = Socket::udp();
    wrong.bind("127.0.0.3", 0);
    for (const auto& [what, datagram] : misses) wrong.send_to(datagram, asker.ip, asker.port);
    Socket right = Socket::udp();
    right.bind("127.0.0.2", 0);
    if (then_right) right.send_to(reply(SECRET), asker.ip, asker.port);
    EXPECT_EQ(search.get(), then_right ? std::optional<std::string>("127.0.0.2") : std::nullopt);
  }
}

TEST(Discovery, ResponderEndsAtOnceWhenThePortIsTaken) {
  Socket holder = Socket::udp();
  holder.bind("127.0.0.1", 0);
  std::atomic<bool> never{false};
  auto loop = std::async(std::launch::async, [port = holder.local_endpoint().port, &never] {
    discovery_loop(SECRET, "127.0.0.1", port, &never);
  });
  EXPECT_EQ(loop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Two network namespaces joined by a veth pair, with addresses that exist only inside them.
// Removed again on destruction, whatever happened.
class NamespacePair {
 public:
  NamespacePair()
      : a_("kvlink-a-" + std::to_string(getpid())), b_("kvlink-b-" + std::to_string(getpid())) {}
  ~NamespacePair() {
    run("ip netns del " + a_);
    run("ip netns del " + b_);
  }

  // Builds both; false (with the reason) where this system cannot.
  bool make(std::string& why) {
    if (geteuid() != 0) {
      why = "needs root";
      return false;
    }
    if (!run("ip netns add " + a_) || !run("ip netns add " + b_)) {
      why = "'ip netns add' failed";
      return false;
    }
    const bool ok =
        run("ip link add va netns " + a_ + " type veth peer name vb netns " + b_) &&
        run("ip -n " + a_ + " addr add 10.213.0.1/24 dev va") &&
        run("ip -n " + b_ + " addr add 10.213.0.2/24 dev vb") &&
        run("ip -n " + a_ + " link set lo up") && run("ip -n " + b_ + " link set lo up") &&
        run("ip -n " + a_ + " link set va up") && run("ip -n " + b_ + " link set vb up");
    if (!ok) why = "the veth pair could not be set up";
    return ok;
  }
  // The limited broadcast needs a route of its own inside the searching namespace.
  bool route_broadcast() { return run("ip -n " + a_ + " route add 255.255.255.255/32 dev va"); }

  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  static bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::string a_;
  std::string b_;
};

// Runs `work` on a new thread that has entered the named network namespace; every socket it
// opens lives there.
template <typename Work>
auto in_namespace(const std::string& name, Work work) {
  return std::async(std::launch::async, [name, work]() mutable {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + name);
    close(fd);
    return work();
  });
}

TEST(Discovery, RealBroadcastInsidePrivateNamespaces) {
  NamespacePair ns;
  std::string why;
  if (!ns.make(why)) GTEST_SKIP() << "network namespaces cannot be made here (" << why << ")";

  std::atomic<bool> stop{false};
  std::promise<unsigned short> bound;
  auto responder = in_namespace(ns.b(), [&] {
    Socket sock = Socket::udp();
    sock.bind("0.0.0.0", 0);
    bound.set_value(sock.local_endpoint().port);
    serve_discovery(std::move(sock), SECRET, &stop);
    return 0;
  });
  // Declared after the responder so that it stops the responder before that is waited for.
  struct StopOnExit {
    std::atomic<bool>& stop;
    ~StopOnExit() { stop = true; }
  } stop_on_exit{stop};
  auto port_future = bound.get_future();
  ASSERT_EQ(port_future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const unsigned short port = port_future.get();
  const auto search = [&] {
    return in_namespace(ns.a(),
                        [port] { return discover_main(SECRET, 0.5, "255.255.255.255", port); })
        .get();
  };

  // Without a route for it the broadcast cannot leave, and the search gives up at once.
  EXPECT_EQ(search(), std::nullopt);
  ASSERT_TRUE(ns.route_broadcast());
  // The veth pair may still be coming up; search until it answers.
  std::optional<std::string> found;
  for (int attempt = 0; attempt < 10 && !found; ++attempt) found = search();
  EXPECT_EQ(found, "10.213.0.2");
}

}  // namespace
}  // namespace kavrel
