/*
 * Tests for the socket wrapper over loopback. A taken port raises PortTakenError, and other
 * failures raise SocketError carrying a std::errc code. Every blocking call takes its own timeout
 * in seconds. shutdown ends blocked reads with 0 and blocked accepts with an error. UDP receives
 * report the sender, and a datagram longer than the buffer arrives cut.
 */
#include "link/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/loopback.h"

namespace kavrel {
namespace {

TEST(Socket, TakenPortIsItsOwnError) {
  // Port 0 lets the system choose a free port, and local_endpoint reports which one.
  Socket tcp = Socket::listen_tcp("127.0.0.1", 0);
  EXPECT_THROW(Socket::listen_tcp("127.0.0.1", tcp.local_endpoint().port), PortTakenError);

  Socket udp = Socket::udp();
  udp.bind("127.0.0.1", 0);
  Socket second = Socket::udp();
  EXPECT_THROW(second.bind("127.0.0.1", udp.local_endpoint().port), PortTakenError);
}

TEST(Socket, ConnectToAClosedPortFailsWithTheSystemError) {
  unsigned short port = 0;
  {
    // The listener closes at the end of the scope, so the port is known but nothing listens on it.
    Socket gone = Socket::listen_tcp("127.0.0.1", 0);
    port = gone.local_endpoint().port;
  }
  try {
    Socket::connect_tcp("127.0.0.1", port, 5.0);
    FAIL() << "connected to a closed port";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.code(), std::errc::connection_refused) << e.what();
  }
}

TEST(Socket, EveryWaitHasItsOwnTimeout) {
  auto [a, b] = test::socket_pair();
  char byte = 0;
  const auto timed_out = [](auto&& op) {
    try {
      op();
    } catch (const SocketError& e) {
      return e.code() == std::errc::timed_out;
    }
    return false;
  };
  // Timed-out reads and accepts throw with timed_out.
  EXPECT_TRUE(timed_out([&] { a.read_some(&byte, 1, 0.05); }));
  Socket listener = Socket::listen_tcp("127.0.0.1", 0);
  EXPECT_TRUE(timed_out([&] { listener.accept(0.05); }));

  Socket udp = Socket::udp();
  udp.bind("127.0.0.1", 0);
  Endpoint from;
  // A timed-out UDP receive returns no value instead of throwing.
  EXPECT_FALSE(udp.receive_from(&byte, 1, 0.05, from).has_value());
}

TEST(Socket, ShutdownWakesBlockedReadsAndAccepts) {
  auto [a, b] = test::socket_pair();
  Socket listener = Socket::listen_tcp("127.0.0.1", 0);
  auto read = std::async(std::launch::async, [&a = a] {
    char byte;
    // WAIT_FOREVER, so only the shutdown can end this read.
    return a.read_some(&byte, 1, WAIT_FOREVER);
  });
  auto accept = std::async(std::launch::async, [&listener] { listener.accept(); });
  // Give both a moment to block; either way the shutdown must end them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  a.shutdown();
  listener.shutdown();
  ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The woken read returns 0, the end of the stream.
  EXPECT_EQ(read.get(), 0u);
  ASSERT_EQ(accept.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The woken accept throws instead of returning a socket.
  EXPECT_THROW(accept.get(), SocketError);
}

TEST(Socket, DatagramsCarryTheirSource) {
  Socket receiver = Socket::udp();
  receiver.bind("127.0.0.1", 0);
  Socket sender = Socket::udp();
  // Bound to a different loopback address, so the reported source address can be told apart from
  // the receiver's.
  sender.bind("127.0.0.2", 0);
  sender.send_to("abc", "127.0.0.1", receiver.local_endpoint().port);
  char buf[2];
  Endpoint from;
  // A datagram longer than the buffer arrives cut.
  ASSERT_EQ(receiver.receive_from(buf, sizeof buf, 5.0, from), 2u);
  EXPECT_EQ(std::string_view(buf, 2), "ab");
  EXPECT_EQ(from.ip, "127.0.0.2");
  EXPECT_EQ(from.port, sender.local_endpoint().port);
}

}  // namespace
}  // namespace kavrel
