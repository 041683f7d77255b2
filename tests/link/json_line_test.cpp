/*
 * Tests for the one-line JSON wire format. encode_line writes an object on a single line with ", "
 * and ": " separators, members in the order they were built, and a final LF. decode_line accepts
 * exactly one standard JSON object and throws FormatError for anything else. Text that is not
 * valid UTF-8 is written with replacement characters, so every written line decodes again. A round
 * trip re-encodes to the same bytes.
 */
#include "link/json_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "link/errors.h"

namespace kavrel {
namespace {

// Wraps one value in a one-member object, so a case can test how that single value or name is
// written.
Json object_with(std::string_view name, Json value) {
  Json o = Json::object();
  o[std::string(name)] = std::move(value);
  return o;
}

struct EncodeCase {
  const char* what;
  Json msg;
  std::string line;
};

TEST(JsonLine, WritesOneLineWithSpacedSeparatorsInBuildOrder) {
  const EncodeCase cases[] = {
      {"members in order, spaced", Json{{"t", "mv"}, {"dx", -3}, {"dy", 40}},
       "{\"t\": \"mv\", \"dx\": -3, \"dy\": 40}\n"},
      {"empty object", Json::object(), "{}\n"},
      {"literals and arrays",
       Json{{"a", true}, {"b", false}, {"c", nullptr}, {"d", Json::array({1, "x"})}},
       "{\"a\": true, \"b\": false, \"c\": null, \"d\": [1, \"x\"]}\n"},
      {"fractions shortest, whole floats keep their point",
       Json{{"r", 0.5}, {"s", 0.1}, {"u", 1.0}, {"v", 1e300}},
       "{\"r\": 0.5, \"s\": 0.1, \"u\": 1.0, \"v\": 1e+300}\n"},
      {"integer limits",
       Json{{"min", std::numeric_limits<std::int64_t>::min()},
            {"max", std::numeric_limits<std::uint64_t>::max()}},
       "{\"min\": -9223372036854775808, \"max\": 18446744073709551615}\n"},
      {"escapes", object_with("text", "a\nb\tc\"d\\e\r\x01\x1f\x7f/"),
       "{\"text\": \"a\\nb\\tc\\\"d\\\\e\\r\\u0001\\u001f\x7f/\"}\n"},
      {"non-ASCII as itself, line separators included",
       object_with("text", "日本語 \u2028\u2029 😀"), "{\"text\": \"日本語 \u2028\u2029 😀\"}\n"},
      {"escaped names", object_with("a\"b", 1), "{\"a\\\"b\": 1}\n"},
      {"not-a-number is no JSON number", object_with("r", std::nan("")), "{\"r\": null}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_line(c.msg), c.line) << c.what;
}

TEST(JsonLine, ReplacesBytesThatAreNotUtf8) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"stray byte",
       "a\xFF"
       "b",
       "a" + fffd + "b"},
      {"lone continuation", "\x80", fffd},
      {"cut sequence at the end", "x\xE3\x81", "x" + fffd},
      {"cut sequence in the middle", "\xE3\x81z", fffd + "z"},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"valid neighbours kept", "\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    const std::string line = encode_line(object_with("text", c.in));
    EXPECT_EQ(line, "{\"text\": \"" + c.out + "\"}\n") << c.what;
    // The trailing LF is cut off before decoding. The line must not throw, which shows the
    // replaced output is valid UTF-8.
    EXPECT_NO_THROW(decode_line(std::string_view(line).substr(0, line.size() - 1))) << c.what;
  }
}

TEST(JsonLine, RoundTripsEveryValueItWrites) {
  std::string all_bytes;
  // Every ASCII byte from 1 to 127, so every control-character escape is written and read back.
  for (int c = 1; c < 128; ++c) all_bytes.push_back(static_cast<char>(c));
  // The values need full care: 0.1 + 0.2 needs 17 significant digits, 5e-324 is the smallest
  // subnormal double, and -0.0 must keep its sign for the byte-for-byte re-encoding check.
  const Json msgs[] = {
      Json{{"t", "clip"}, {"text", all_bytes + "日本語\u2028"}},
      Json{{"t", "edge"}, {"dir", "up"}, {"r", 0.1 + 0.2}},
      Json{{"x", 5e-324}, {"y", -0.0}, {"z", 123456789.125}, {"n", -7}},
      Json{{"nested", {{"a", Json::array({1.5, Json::object()})}}}},
  };
  for (const Json& msg : msgs) {
    const std::string line = encode_line(msg);
    // The only LF must be the terminator, so newlines inside text were escaped.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    const Json back = decode_line(std::string_view(line).substr(0, line.size() - 1));
    EXPECT_EQ(back, msg) << line;
    // Re-encoding the decoded value must give the same bytes, not just an equal value.
    EXPECT_EQ(encode_line(back), line);
  }
}

TEST(JsonLine, ReadsStandardJsonObjectsOnly) {
  const struct {
    const char* what;
    std::string line;
  } refused[] = {
      {"empty line", ""},
      {"white space only", " \r"},
      {"array", "[1, 2]"},
      {"number", "42"},
      {"text", "\"x\""},
      {"null", "null"},
      {"NaN", R"({"r": NaN})"},
      {"Infinity", R"({"r": Infinity})"},
      {"-Infinity", R"({"r": -Infinity})"},
      {"cut object", R"({"t": "ping")"},
      {"two values", R"({"t": "a"} {"t": "b"})"},
      {"single quotes", "{'t': 'ping'}"},
      {"stray byte in a text", "{\"t\": \"\xFF\"}"},
      {"overlong form in a text", "{\"t\": \"\xC0\xAF\"}"},
      {"encoded surrogate in a text", "{\"t\": \"\xED\xA0\x80\"}"},
      {"cut sequence in a text", "{\"t\": \"\xE3\x81\"}"},
      {"raw control character in a text", "{\"t\": \"a\tb\"}"},
      {"lone escaped surrogate", R"({"t": "\ud800"})"},
  };
  for (const auto& c : refused) EXPECT_THROW(decode_line(c.line), FormatError) << c.what;

  // A CR left before the LF is tolerated, so CRLF lines decode once the LF is split off.
  EXPECT_EQ(decode_line("{\"t\": \"ping\"}\r"), Json({{"t", "ping"}})) << "CR before the LF";
  EXPECT_EQ(decode_line(R"({"t":"\u65e5\u672c\ud83d\ude00\n"})")["t"], "日本😀\n")
      << "escapes of a peer that writes them";
}

}  // namespace
}  // namespace kavrel
