/*
 * Tests for the protocol message helpers. Each msg_* builder puts "t" first and then its fields in
 * a fixed order. Each read_* reader fills defaults for absent optional fields and throws
 * ProtocolError for missing required fields and for fields of the wrong type or range. Also
 * covered: how error codes are folded, text_field and kind_of, the mapping between button-down and
 * button-up messages, and the hankaku key set.
 */
#include "link/messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "link/errors.h"
#include "link/json_line.h"

namespace kavrel {
namespace {

// Lines here carry no LF, as decode_line expects.
Json parse(std::string_view line) {
  return decode_line(line);
}

TEST(Messages, BuildersWriteTheCatalogueWithKindFirst) {
  const struct {
    Json msg;
    const char* line;
  } cases[] = {
      {msg_hello("00ff"), R"({"t": "hello", "nonce": "00ff"})"},
      {msg_auth("PC", "Mac", "ab"), R"({"t": "auth", "name": "PC", "os": "Mac", "mac": "ab"})"},
      {msg_error("name"), R"({"t": "error", "code": "name"})"},
      {msg_ping(), R"({"t": "ping"})"},
      {msg_enter("left", 0.25), R"({"t": "enter", "side": "left", "r": 0.25})"},
      {msg_leave(), R"({"t": "leave"})"},
      {msg_mv(-5, 7), R"({"t": "mv", "dx": -5, "dy": 7})"},
      {msg_btn(WM_WHEEL, -120), R"({"t": "btn", "msg": 522, "data": -120})"},
      {msg_key(65, 30, false, true),
       R"({"t": "key", "vk": 65, "sc": 30, "ext": false, "up": true})"},
      {msg_clip("a\nb"), R"({"t": "clip", "text": "a\nb"})"},
      {msg_edge("down", 1.0), R"({"t": "edge", "dir": "down", "r": 1.0})"},
  };
  // encode_line adds the LF that the expected lines leave out.
  for (const auto& c : cases) EXPECT_EQ(encode_line(c.msg), std::string(c.line) + "\n");
}

TEST(Messages, ReadersApplyDefaults) {
  // An absent side defaults to "left", and an absent ratio defaults to 0.5.
  const Enter enter = read_enter(parse(R"({"t": "enter"})"));
  EXPECT_EQ(enter.side, "left");
  EXPECT_EQ(enter.r, 0.5);
  EXPECT_EQ(read_btn(parse(R"({"t": "btn", "msg": 513})")).data, 0);
  EXPECT_EQ(read_clip_text(parse(R"({"t": "clip"})")), "");
  const Edge edge = read_edge(parse(R"({"t": "edge"})"));
  EXPECT_FALSE(edge.dir.has_value());
  EXPECT_EQ(edge.r, 0.5);
  // A non-string dir in an edge report reads as no direction, while a non-string side in enter is
  // refused below.
  EXPECT_FALSE(read_edge(parse(R"({"t": "edge", "dir": 3})")).dir.has_value());
  // An integer ratio is accepted and read as a double.
  EXPECT_EQ(read_edge(parse(R"({"t": "edge", "dir": "up", "r": 1})")).r, 1.0);
  const Key key = read_key(parse(R"({"t": "key", "vk": 0, "sc": 29, "ext": true, "up": false})"));
  EXPECT_EQ(key.sc, 29);
  EXPECT_TRUE(key.ext);
  EXPECT_FALSE(key.up);
  // -2147483649 is one below the 32-bit minimum, so dx holds wider integers.
  EXPECT_EQ(read_mv(parse(R"({"t": "mv", "dx": -2147483649, "dy": 0})")).dx, -2147483649L);
}

TEST(Messages, ReadersRefuseMissingAndUnusableFields) {
  const struct {
    const char* line;
    std::function<void(const Json&)> read;
  } cases[] = {
      {R"({"t": "hello"})", [](const Json& m) { read_nonce(m); }},
      {R"({"t": "hello", "nonce": 12})", [](const Json& m) { read_nonce(m); }},
      {R"({"t": "mv", "dx": 1})", [](const Json& m) { read_mv(m); }},
      {R"({"t": "mv", "dx": 1.5, "dy": 0})", [](const Json& m) { read_mv(m); }},
      {R"({"t": "mv", "dx": "1", "dy": 0})", [](const Json& m) { read_mv(m); }},
      {R"({"t": "mv", "dx": 9223372036854775808, "dy": 0})", [](const Json& m) { read_mv(m); }},
      {R"({"t": "btn", "data": 0})", [](const Json& m) { read_btn(m); }},
      {R"({"t": "btn", "msg": 513, "data": 4294967296})", [](const Json& m) { read_btn(m); }},
      {R"({"t": "btn", "msg": true})", [](const Json& m) { read_btn(m); }},
      {R"({"t": "key", "vk": 1, "sc": 2, "ext": false})", [](const Json& m) { read_key(m); }},
      {R"({"t": "key", "vk": 1, "sc": 2, "ext": 0, "up": false})",
       [](const Json& m) { read_key(m); }},
      {R"({"t": "enter", "r": "0.5"})", [](const Json& m) { read_enter(m); }},
      {R"({"t": "enter", "r": null})", [](const Json& m) { read_enter(m); }},
      {R"({"t": "enter", "side": 1})", [](const Json& m) { read_enter(m); }},
      {R"({"t": "edge", "dir": "up", "r": false})", [](const Json& m) { read_edge(m); }},
      {R"({"t": "clip", "text": 5})", [](const Json& m) { read_clip_text(m); }},
  };
  for (const auto& c : cases) EXPECT_THROW(c.read(parse(c.line)), ProtocolError) << c.line;
  const double inf = std::numeric_limits<double>::infinity();
  // Infinite ratios are valid doubles but are still refused by the readers.
  EXPECT_THROW(read_edge(msg_edge("up", inf)), ProtocolError);
  EXPECT_THROW(read_enter(msg_enter("up", -inf)), ProtocolError);
  // A ratio that is not a number leaves as null and is refused at the other end.
  std::string line = encode_line(msg_enter("up", std::nan("")));
  // Drops the LF before parsing.
  line.pop_back();
  EXPECT_THROW(read_enter(parse(line)), ProtocolError);
}

// Only the exact lowercase string "name" is kept. Any other string, a non-string or a missing code
// all read as "key".
TEST(Messages, AnyErrorCodeButNameMeansTheKey) {
  const struct {
    const char* line;
    const char* code;
  } cases[] = {
      {R"({"t": "error", "code": "name"})", "name"}, {R"({"t": "error", "code": "key"})", "key"},
      {R"({"t": "error", "code": "busy"})", "key"},  {R"({"t": "error", "code": "NAME"})", "key"},
      {R"({"t": "error", "code": 1})", "key"},       {R"({"t": "error"})", "key"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error_code(parse(c.line)), c.code) << c.line;
}

TEST(Messages, TextFieldAndKind) {
  // text_field returns a string as itself and any other value as its JSON text in the encoder's
  // spaced form, "null" included. It returns "" when the field is absent. kind_of returns "" when
  // "t" is not a string.
  const Json m = parse(R"({"t": 5, "name": "日本", "n": 5, "o": {"a": [1, "x"]}, "z": null})");
  EXPECT_EQ(text_field(m, "name"), "日本");
  EXPECT_EQ(text_field(m, "n"), "5");
  EXPECT_EQ(text_field(m, "o"), R"({"a": [1, "x"]})");
  EXPECT_EQ(text_field(m, "z"), "null");
  EXPECT_EQ(text_field(m, "absent"), "");
  EXPECT_EQ(kind_of(m), "");
  EXPECT_EQ(kind_of(parse(R"({"t": "ping"})")), "ping");
}

TEST(Messages, ButtonPairsAndHankakuKeys) {
  const std::pair<int, int> pairs[] = {
      {WM_LDOWN, WM_LUP}, {WM_RDOWN, WM_RUP}, {WM_MDOWN, WM_MUP}, {WM_XDOWN, WM_XUP}};
  // Each down message maps to its up message and back. Asking in the wrong direction gives
  // nothing.
  for (const auto& [down, up] : pairs) {
    EXPECT_EQ(button_up_msg(down), up);
    EXPECT_EQ(button_down_msg(up), down);
    EXPECT_FALSE(button_up_msg(up).has_value());
    EXPECT_FALSE(button_down_msg(down).has_value());
  }
  // Wheels and plain moves have no pair in either direction.
  for (int wheel : {WM_WHEEL, WM_HWHEEL, WM_MOUSEMOVE}) {
    EXPECT_FALSE(button_up_msg(wheel).has_value());
    EXPECT_FALSE(button_down_msg(wheel).has_value());
  }
  // Only these three codes count as hankaku keys, and the IME on and off keys are not among them.
  for (int vk : {243, 244, 25}) EXPECT_TRUE(is_hankaku_vk(vk));
  for (int vk : {VK_IME_ON, VK_IME_OFF, 0, 242}) EXPECT_FALSE(is_hankaku_vk(vk));
}

}  // namespace
}  // namespace kavrel
