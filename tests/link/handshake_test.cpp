/*
 * Checks both sides of the pairing handshake: the main PC sends hello with a nonce of 32 lowercase
 * hex digits, the sub PC answers with auth carrying its name, system and make_mac(secret, nonce),
 * and the main PC returns an Admission or refuses with an error code. MainSide runs main_handshake
 * on a thread of its own, against a raw peer or a real sub side, recording its log lines and its
 * clock's waits. A refusal sends one error line, waits REFUSAL_WAIT and closes the link; a peer
 * that breaks the protocol is dropped with no error, log line or wait.
 */
#include "link/handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/key.h"
#include "link/errors.h"
#include "link/json_line.h"
#include "link/messages.h"
#include "support/fake_clock.h"
#include "support/loopback.h"

namespace kavrel {
namespace {

constexpr char SECRET[] = "0123456789ab";
constexpr char OTHER_SECRET[] = "ba9876543210";
constexpr char MAIN_NAME[] = "MAIN";

// encode_line ends every line with a line feed; dropping it gives the form read_message returns,
// so the two can be compared directly.
std::string line_of(const Json& msg) {
  std::string line = encode_line(msg);
  line.pop_back();
  return line;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The main PC's side running on its own thread, with its log and its waits recorded. The
// recorded waits really pass, so a refusal has its time to leave.
class MainSide {
 public:
  explicit MainSide(std::shared_ptr<Conn> conn) : conn_(std::move(conn)) {
    // Each wait the handshake asks of the fake clock is recorded and then slept for real on the
    // system clock.
    clock_.on_sleep([](double s) { system_clock().sleep(s); });
    // The thread uses conn_, clock_ and log_, all set up before it starts because they are
    // declared before result_.
    result_ = std::async(std::launch::async, [this] {
      return main_handshake(
          *conn_, SECRET, MAIN_NAME,
          [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            log_.push_back(line);
          },
          clock_);
    });
  }
  ~MainSide() {
    // Waits for the handshake thread before any member it uses is destroyed; a future already read
    // by result() is no longer valid and is skipped.
    if (result_.valid()) result_.wait();
  }

  // A future can be read once, so result() is called at most once per MainSide.
  std::optional<Admission> result() { return result_.get(); }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<double> waits() const { return clock_.sleeps(); }
  Conn& conn() { return *conn_; }

 private:
  std::shared_ptr<Conn> conn_;
  test::FakeClock clock_;
  std::mutex mutex_;
  std::vector<std::string> log_;  // guarded by mutex_
  std::future<std::optional<Admission>> result_;
};

struct Script {
  const char* what;
  // The lines the sub PC writes, given the nonce it was sent.
  std::function<std::string(const std::string& nonce)> answer;
  // Set for a case that is admitted; code is the error code expected on refusal, and logged tells
  // whether a key refusal line must appear in the log.
  std::optional<Admission> admitted;  // none: refused with `code`
  const char* code;
  bool logged;
};

std::string auth(std::string_view name, std::string_view os, std::string_view mac) {
  return line_of(msg_auth(name, os, mac)) + "\n";
}

TEST(MainHandshake, AnswersAScriptedSubPc) {
  const std::string forty = repeat("あ", 40);
  // From these cases: any system other than Mac becomes Windows, a name is cut to 40 characters
  // (not bytes), names are compared with the main PC's case for case, and the mac must match
  // exactly.
  const Script scripts[] = {
      {"right key", [](auto& n) { return auth("SUB", "Windows", make_mac(SECRET, n)); },
       Admission{"SUB", "Windows"}, nullptr, false},
      {"pings before the answer",
       [](auto& n) {
         return "{\"t\": \"ping\"}\n{\"t\": \"ping\"}\n" + auth("SUB", "Mac", make_mac(SECRET, n));
       },
       Admission{"SUB", "Mac"}, nullptr, false},
      {"any other system counts as Windows",
       [](auto& n) { return auth("SUB", "Linux", make_mac(SECRET, n)); },
       Admission{"SUB", "Windows"}, nullptr, false},
      {"41 characters keep the first 40",
       [&](auto& n) { return auth(forty + "い", "Mac", make_mac(SECRET, n)); },
       Admission{forty, "Mac"}, nullptr, false},
      {"name differing from the main PC's only in case",
       [](auto& n) { return auth("main", "Mac", make_mac(SECRET, n)); }, Admission{"main", "Mac"},
       nullptr, false},
      {"wrong key", [](auto& n) { return auth("SUB", "Mac", make_mac(OTHER_SECRET, n)); },
       std::nullopt, "key", true},
      {"mac in capitals",
       [](auto& n) {
         std::string mac = make_mac(SECRET, n);
         for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return auth("SUB", "Mac", mac);
       },
       std::nullopt, "key", true},
      {"mac with a byte more",
       [](auto& n) { return auth("SUB", "Mac", make_mac(SECRET, n) + "0"); }, std::nullopt, "key",
       true},
      {"no mac", [](auto&) { return std::string("{\"t\": \"auth\", \"name\": \"SUB\"}\n"); },
       std::nullopt, "key", true},
      {"first message not auth, right mac",
       [](auto& n) {
         // A first message that is not auth is refused as a wrong key, even though it carries a
         // right mac.
         return line_of(Json{{"t", "clip"}, {"name", "SUB"}, {"mac", make_mac(SECRET, n)}}) + "\n";
       },
       std::nullopt, "key", true},
      {"wrong key and empty name",
       [](auto& n) { return auth("", "Mac", make_mac(OTHER_SECRET, n)); }, std::nullopt, "key",
       true},
      {"empty name", [](auto& n) { return auth("", "Mac", make_mac(SECRET, n)); }, std::nullopt,
       "name", false},
      {"no name",
       [](auto& n) {
         return line_of(Json{{"t", "auth"}, {"mac", make_mac(SECRET, n)}}) + "\n";
       },
       std::nullopt, "name", false},
      {"the main PC's own name",
       [](auto& n) { return auth(MAIN_NAME, "Mac", make_mac(SECRET, n)); }, std::nullopt, "name",
       false},
  };
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.what);
    auto [conn, peer] = test::link_and_peer();
    MainSide main(conn);
    const Json hello = decode_line(peer.read_message());
    ASSERT_EQ(kind_of(hello), "hello");
    const std::string nonce = read_nonce(hello);
    // The nonce must be 32 lowercase hex digits.
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    peer.write(s.answer(nonce));

    const auto result = main.result();
    if (s.admitted) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->name, s.admitted->name);
      EXPECT_EQ(result->os, s.admitted->os);
      EXPECT_TRUE(main.conn().alive());
      // An admitted peer costs no wait and keeps its link open.
      EXPECT_TRUE(main.waits().empty());
    } else {
      EXPECT_FALSE(result.has_value());
      EXPECT_EQ(peer.read_message(), line_of(msg_error(s.code)));
      // After the error line the main PC closes the link, so read_to_end reaches the end of the
      // stream instead of throwing.
      EXPECT_NO_THROW(peer.read_to_end()) << "the link stays open";
      EXPECT_EQ(main.waits(), std::vector<double>{REFUSAL_WAIT});
    }
    const std::vector<std::string> expected_log =
        s.logged ? std::vector<std::string>{"キーが違うため接続を断りました: 127.0.0.1"}
                 : std::vector<std::string>{};
    EXPECT_EQ(main.log(), expected_log);
  }
}

TEST(MainHandshake, DropsBrokenPeersSilently) {
  const struct {
    const char* what;
    std::string bytes;
    bool end_stream;
  } cases[] = {
      {"a line that is not an object", "[1, 2]\n", false},
      {"the peer leaves", "", true},
      {"the peer says nothing", "", false},
      {"an unadmitted peer streams past the bound",
       "{\"t\": \"auth\", \"name\": \"" + std::string(UNADMITTED_LINE_LIMIT + 1, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0.3 s idle time-out is what ends the case where the peer says nothing.
    auto [conn, peer] = test::link_and_peer(test::quick(0.3));
    MainSide main(conn);
    peer.write(c.bytes);
    if (c.end_stream) peer.socket().shutdown();
    EXPECT_FALSE(main.result().has_value());
    EXPECT_FALSE(main.conn().alive());
    EXPECT_TRUE(main.log().empty());
    EXPECT_TRUE(main.waits().empty());
    if (!c.end_stream) {
      // Even an incomplete line past UNADMITTED_LINE_LIMIT gets no error message; only the first
      // 200 bytes are printed on failure.
      const std::string rest = peer.read_to_end();
      EXPECT_EQ(rest.find("error"), std::string::npos) << rest.substr(0, 200);
    }
  }
}

TEST(MainHandshake, AdmittedPeerSendsLinesOfAnyLength) {
  auto [conn, peer] = test::link_and_peer();
  MainSide main(conn);
  const std::string nonce = read_nonce(decode_line(peer.read_message()));
  // Four times the bound the handshake applies before admission: once admitted, the line limit no
  // longer holds.
  const std::string text(4 * UNADMITTED_LINE_LIMIT, 'k');
  peer.write(auth("SUB", "Mac", make_mac(SECRET, nonce)) + line_of(msg_clip(text)) + "\n");
  ASSERT_TRUE(main.result().has_value());
  EXPECT_EQ(read_clip_text(conn->recv_msg()), text);
}

TEST(SubHandshake, AnswersTheFirstMessageThatIsNotAPing) {
  auto [conn, peer] = test::link_and_peer();
  // The ping comes first; sub_handshake must skip it and answer the hello.
  peer.write("{\"t\": \"ping\"}\n" + line_of(msg_hello("00112233445566778899aabbccddeeff")) + "\n");
  sub_handshake(*conn, SECRET, "SUB", "Mac");
  EXPECT_EQ(peer.read_message(),
            line_of(msg_auth("SUB", "Mac", make_mac(SECRET, "00112233445566778899aabbccddeeff"))));
}

TEST(SubHandshake, FailsWithoutAUsableNonce) {
  const struct {
    const char* what;
    std::string bytes;
    bool protocol;  // a ProtocolError rather than another LinkError
  } cases[] = {
      {"no nonce", "{\"t\": \"hello\"}\n", true},
      {"nonce not a text", "{\"t\": \"hello\", \"nonce\": 7}\n", true},
      {"not JSON", "hello\n", false},
      {"the main PC leaves", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [conn, peer] = test::link_and_peer();
    peer.write(c.bytes);
    // Shutting the peer's socket down makes every case fail at once rather than wait for a
    // time-out.
    peer.socket().shutdown();
    if (c.protocol) {
      // A hello without a nonce, or with one that is not a text, is a ProtocolError; bad JSON or
      // the main PC leaving raise some other LinkError.
      EXPECT_THROW(sub_handshake(*conn, SECRET, "SUB", "Mac"), ProtocolError);
    } else {
      EXPECT_THROW(sub_handshake(*conn, SECRET, "SUB", "Mac"), LinkError);
    }
  }
}

TEST(Handshakes, AgainstEachOther) {
  const struct {
    const char* what;
    const char* sub_secret;
    const char* sub_name;
    const char* refusal;  // none: admitted
  } cases[] = {
      {"same secret", SECRET, "SUB", nullptr},
      {"other secret", OTHER_SECRET, "SUB", "key"},
      {"same name as the main PC", SECRET, MAIN_NAME, "name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [main_conn, sub_conn] = test::link_pair();
    MainSide main(main_conn);
    // A real sub side against a real main side, with this machine's own system label.
    sub_handshake(*sub_conn, c.sub_secret, c.sub_name, this_os_label());
    const auto admitted = main.result();
    if (c.refusal) {
      EXPECT_FALSE(admitted.has_value());
      const Json first = sub_conn->recv_msg();
      EXPECT_EQ(kind_of(first), "error");
      EXPECT_EQ(read_error_code(first), c.refusal);
      // Once the error line is read, the main PC's closing of the link shows up as
      // PeerClosedError, whatever pings came before it.
      EXPECT_THROW(for (;;) sub_conn->recv(), PeerClosedError);
    } else {
      ASSERT_TRUE(admitted.has_value());
      EXPECT_EQ(admitted->name, c.sub_name);
      EXPECT_EQ(admitted->os, this_os_label());
      // The admitted link lives on: pings keep coming and nothing else.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(kind_of(sub_conn->recv()), "ping");
    }
  }
}

}  // namespace
}  // namespace kavrel
