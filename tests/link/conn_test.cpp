/*
 * Checks Conn, which carries one JSON object per line over a socket. Reading skips pings, accepts
 * CRLF and a last line without a line feed, and ends with typed errors on bad lines, idle peers
 * and over-long lines. Writing escapes texts onto one line in UTF-8, and a write that stops moving
 * closes the link. link_and_peer pairs a Conn with a raw peer socket so the test can write and
 * read the exact bytes on the wire, while link_pair joins two Conns. Pings start as soon as a Conn
 * is created, close may be called from any thread any number of times, and nothing sent after
 * close reaches the wire.
 */
#include "link/conn.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/errors.h"
#include "link/messages.h"
#include "support/loopback.h"

namespace kavrel {
namespace {

using test::eventually;
using test::link_and_peer;
using test::link_pair;
using test::quick;

TEST(Conn, RecvMsgSkipsPingsBeforeTheFirstMessage) {
  auto [conn, peer] = link_and_peer();
  // Two pings, the second ended by CRLF, come before the hello; recv_msg must pass over both and
  // return the hello.
  peer.write("{\"t\": \"ping\"}\n{\"t\": \"ping\"}\r\n{\"t\": \"hello\", \"nonce\": \"ab\"}\n");
  const Json msg = conn->recv_msg();
  EXPECT_EQ(kind_of(msg), "hello");
  EXPECT_EQ(read_nonce(msg), "ab");
}

TEST(Conn, FirstPingLeavesAtOnceAndEveryIntervalAfter) {
  ConnOptions slow = quick();
  // With this interval, the one ping the peer reads can only be the ping sent when the link
  // opened.
  slow.ping_interval = 60;  // a second ping would show only after a minute
  auto [conn, peer] = link_and_peer(slow);
  EXPECT_EQ(peer.read_line(), R"({"t": "ping"})");

  auto [fast, fast_peer] = link_and_peer(quick());
  // With quick() options the pings keep coming at their interval, three in a row before anything
  // else.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fast_peer.read_line(), R"({"t": "ping"})");
}

TEST(Conn, TextsTravelOnOneLineAndArriveUnchanged) {
  // Line feeds, CR, tabs, quotes, backslashes and U+2028/U+2029 must all be escaped or kept so
  // that each message stays on one line; the empty text must survive as well.
  const std::string texts[] = {
      "line\nfeeds\n\nand\r\nCRLF",
      "tab\there",
      "quotes \" and 'single' and \\ backslash \\n",
      "日本語のテキスト、全角スペース　と絵文字😀",
      "separators \u2028 and \u2029 end no line",
      "",
  };
  auto [a, b] = link_pair();
  // All six messages are sent before any is read, so framing, not timing, keeps them apart.
  for (const auto& text : texts) a->send(msg_clip(text));
  for (const auto& text : texts) EXPECT_EQ(read_clip_text(b->recv_msg()), text);
}

TEST(Conn, WritesNonAsciiAsUtf8OnTheWire) {
  auto [conn, peer] = link_and_peer();
  conn->send(msg_clip("日本\n"));
  EXPECT_EQ(peer.read_message(), "{\"t\": \"clip\", \"text\": \"日本\\n\"}");
}

TEST(Conn, RecvFailsOnLinesThatAreNotObjects) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"array", "[1, 2]\n"},
      {"number", "42\n"},
      {"empty line", "\n"},
      {"NaN", "{\"r\": NaN}\n"},
      {"invalid UTF-8", "{\"t\": \"clip\", \"text\": \"\xC3\x28\"}\n"},
      {"not JSON", "hello\n"},
      {"cut object at the end of the stream", "{\"t\": \"clip\""},
  };
  for (const auto& c : cases) {
    // A fresh link for each case; shutting the peer's socket down makes the cut object at the end
    // of the stream a format error rather than a wait.
    auto [conn, peer] = link_and_peer();
    peer.write(c.bytes);
    peer.socket().shutdown();
    EXPECT_THROW(conn->recv(), FormatError) << c.what;
  }
}

TEST(Conn, LastLineWithoutLineFeedIsReturnedThenTheEnd) {
  auto [conn, peer] = link_and_peer();
  peer.write("{\"t\": \"clip\", \"text\": \"one\"}\r\n{\"t\": \"clip\", \"text\": \"two\"}");
  peer.socket().shutdown();
  // CRLF ends the first line, and the second counts as a whole line although no line feed follows
  // it.
  EXPECT_EQ(read_clip_text(conn->recv()), "one");
  EXPECT_EQ(read_clip_text(conn->recv()), "two");
  try {
    conn->recv();
    FAIL() << "the end of the stream was not reported";
  } catch (const PeerClosedError& e) {
    // Only once every line has been returned does recv report the end, as PeerClosedError with
    // this message.
    EXPECT_STREQ(e.what(), "相手が切断しました");
  }
}

TEST(Conn, SilentPeerFailsTheReaderAfterTheIdleTimeout) {
  // The peer never writes, so recv has to give up with LinkTimeoutError once the 0.3 s idle
  // time-out passes.
  auto [conn, peer] = link_and_peer(quick(0.3));
  EXPECT_THROW(conn->recv(), LinkTimeoutError);
}

TEST(Conn, LineThatKeepsArrivingNeverTimesOut) {
  // The line takes about three idle time-outs to arrive, but a byte comes every 30 ms.
  auto [conn, peer] = link_and_peer(quick(0.3));
  // Writes one byte at a time; a timer that measured the whole line instead of the gap between
  // bytes would end the read.
  std::jthread trickle([&peer] {
    const std::string line = "{\"t\": \"clip\", \"text\": \"" + std::string(30, 'x') + "\"}\n";
    for (char c : line) {
      peer.write(std::string_view(&c, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  EXPECT_EQ(read_clip_text(conn->recv()), std::string(30, 'x'));
}

TEST(Conn, CloseFromManyThreadsAtOnceClosesOnce) {
  auto [conn, peer] = link_and_peer();
  std::atomic<bool> go{false};
  std::vector<std::thread> closers;
  for (int i = 0; i < 4; ++i) {
    // Each thread copies the shared pointer, so the Conn lives on while all four race to close it
    // and then send.
    closers.emplace_back([&, c = conn] {
      while (!go.load()) std::this_thread::yield();
      c->close();
      c->send(msg_clip("after close"));
    });
  }
  go = true;
  for (auto& t : closers) t.join();
  // Closing once more after the threads have finished must also be harmless.
  conn->close();
  EXPECT_FALSE(conn->alive());
  // read_to_end returns once the closed link ends the stream; none of the late sends may appear in
  // it.
  EXPECT_EQ(peer.read_to_end().find("after close"), std::string::npos);
}

TEST(Conn, MessageSentAfterCloseNeverReachesTheWire) {
  auto [conn, peer] = link_and_peer();
  conn->send(msg_clip("before"));
  EXPECT_EQ(peer.read_message(), R"({"t": "clip", "text": "before"})");
  conn->close();
  conn->send(msg_clip("after"));
  const std::string rest = peer.read_to_end();
  EXPECT_EQ(rest.find("after"), std::string::npos) << rest;
}

TEST(Conn, CloseWakesABlockedReader) {
  // A 30 s idle time-out means the time-out cannot be what ends recv here; close from the other
  // thread after 50 ms must wake it with some LinkError.
  auto [conn, peer] = link_and_peer(quick(30));
  std::jthread closer([c = conn] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c->close();
  });
  EXPECT_THROW(conn->recv(), LinkError);
}

TEST(Conn, FiftyMegabyteTextCrossesIntact) {
  // Mixed content so that escaping and UTF-8 take part, not just one repeated byte; a block of
  // odd length repeated, so no piece boundary of the writer lines up with it.
  std::string block;
  // A fixed seed gives the same text on every run.
  std::mt19937 random(7);
  const std::string pieces[] = {"abcdefghij", "\n", "\t\"\\", "日本語", "😀", "\x01"};
  while (block.size() < 999'983) block += pieces[random() % std::size(pieces)];
  std::string text;
  // Reserving up front spares the repeated growth of a 50 MB string.
  text.reserve(50'000'000 + block.size());
  while (text.size() < 50'000'000) text += block;

  auto [a, b] = link_pair(quick(DEAD_TIMEOUT));
  a->send(msg_clip(text));
  a->send(msg_clip("next"));
  // EXPECT_TRUE on the comparison keeps a failure from printing two 50 MB strings.
  EXPECT_TRUE(read_clip_text(b->recv_msg()) == text);
  // The message after the large one must arrive whole, so the large message ended exactly at its
  // own line feed.
  EXPECT_EQ(read_clip_text(b->recv_msg()), "next");
}

// A link whose socket buffers are small, so that the writer depends on the reader's pace
// within a few dozen kilobytes rather than megabytes.
test::LinkAndPeer narrow_link(double dead_timeout) {
  test::SocketPair p = test::socket_pair();
  const int size = 64 * 1024;
  // Only the writer's send buffer and the peer's receive buffer are narrowed, the two buffers the
  // data has to pass through.
  setsockopt(p.a.native(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(p.b.native(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return {Conn::create(std::move(p.a), quick(dead_timeout)), test::RawPeer(std::move(p.b))};
}

TEST(Conn, StalledWriteClosesTheLink) {
  // The peer reads nothing: once the socket buffers fill, no byte moves and the link closes.
  auto [conn, peer] = narrow_link(0.3);
  // 4 MiB is far more than the narrowed buffers can hold, so the write has to stall.
  conn->send(msg_clip(std::string(4 << 20, 'x')));
  EXPECT_TRUE(eventually([&] { return !conn->alive(); }));
}

TEST(Conn, SlowButSteadyReaderKeepsTheLink) {
  // 4 MB read in 32 KB steps every 10 ms takes about three idle time-outs, yet bytes keep
  // moving, so the write never times out.
  auto [conn, peer] = narrow_link(0.5);
  const std::string text(4 << 20, 'y');
  conn->send(msg_clip(text));
  std::string got;
  std::vector<char> chunk(32 << 10);
  // The tail of the encoded clip line: the last y's, the closing quote and brace, then the line
  // feed.
  const std::string end = "yyy\"}\n";
  for (bool done = false; !done;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // read_some waits up to 5 s; 0 bytes means the link has closed.
    const std::size_t n = peer.socket().read_some(chunk.data(), chunk.size(), 5.0);
    ASSERT_GT(n, 0u) << "the link closed after " << got.size() << " bytes";
    got.append(chunk.data(), n);
    // Searches only the new bytes and the few before them, so 4 MB is not scanned again on every
    // step; min covers the first steps, when got is still shorter than that.
    done = got.find(end, got.size() - std::min(got.size(), n + end.size())) != std::string::npos;
  }
  EXPECT_TRUE(conn->alive());
  EXPECT_NE(got.find("\"text\": \"" + text + "\"}"), std::string::npos);
}

TEST(Conn, LineLimitRefusesLongerLines) {
  // 25 bytes without a line feed; the padding goes in front of the closing quote and brace, so it
  // ends up inside the text.
  const std::string body = "{\"t\": \"clip\", \"text\": \"\"}";  // 25 bytes
  const struct {
    std::size_t limit;
    std::size_t padding;
    bool line_feed;
    bool accepted;
  } cases[] = {
      {0, 1 << 20, true, true},               // unbounded
      {body.size() + 100, 100, true, true},   // exactly at the bound
      {body.size() + 100, 101, true, false},  // one byte past it
      {1000, 200'000, false, false},          // still streaming, no line feed yet
  };
  for (const auto& c : cases) {
    ConnOptions o = quick();
    o.line_limit = c.limit;
    auto [conn, peer] = link_and_peer(o);
    std::string line = body;
    line.insert(line.size() - 2, std::string(c.padding, 'z'));
    // The peer writes on its own thread because the write can block once Conn stops reading; the
    // SocketError that ending the link may cause is caught there.
    std::jthread writer([&peer, line = c.line_feed ? line + "\n" : line] {
      try {
        peer.write(line);
      } catch (const SocketError&) {
        // The link may close before all of it is written.
      }
    });
    if (c.accepted) {
      EXPECT_EQ(read_clip_text(conn->recv()).size(), c.padding) << c.limit;
    } else {
      EXPECT_THROW(conn->recv(), FormatError) << c.limit << " " << c.padding;
    }
    // Closing ends any write still blocked, so the writer thread can be joined at the end of the
    // iteration.
    conn->close();
  }
}

TEST(Conn, LimitCanBeLiftedBetweenReads) {
  ConnOptions o = quick();
  o.line_limit = 64;
  auto [conn, peer] = link_and_peer(o);
  // The first line is 13 bytes and fits under the 64-byte limit; the second is far longer.
  peer.write("{\"t\": \"auth\"}\n{\"t\": \"clip\", \"text\": \"" + std::string(100'000, 'q') +
             "\"}\n");
  EXPECT_EQ(kind_of(conn->recv()), "auth");
  // The new limit holds from the next read on, even though the long line may already be on its
  // way.
  conn->set_line_limit(0);
  EXPECT_EQ(read_clip_text(conn->recv()).size(), 100'000u);
}

TEST(Conn, KnowsThePeerAddress) {
  auto [conn, peer] = link_and_peer();
  EXPECT_EQ(conn->peer_ip(), "127.0.0.1");
}

}  // namespace
}  // namespace kavrel
