/*
 * Tests the text helpers used on clipboard text: invalid UTF-8 becomes U+FFFD, CR LF pairs become
 * LF, and text converts between Latin-1 and UTF-8.
 */
#include "clipboard/text_form.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// A cut-off sequence with a valid start gives one replacement, but overlong, surrogate and
// out-of-range forms give one per byte, so the four bytes beyond U+10FFFF give four.
TEST(TextForm, InvalidUtf8BecomesReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii, Japanese and a 4-byte emoji pass", "a 日本 \xF0\x9F\x98\x80",
       "a 日本 \xF0\x9F\x98\x80"},
      {"stray continuation byte", "a\x80z", "a" + R + "z"},
      {"byte that never starts a sequence", "\xFF\xFE", R + R},
      {"truncated sequence is one replacement", "\xE3\x81z", R + "z"},
      {"truncated at the end", "ok\xF0\x9F\x98", "ok" + R},
      {"overlong form", "\xC0\xAF", R + R},
      {"overlong three-byte form", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"NUL is text", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << c.name;
}

TEST(TextForm, CrLfPairsBecomeLf) {
  const Case cases[] = {
      {"pairs", "a\r\nb\r\n", "a\nb\n"},
      {"lone CR and LF stay", "a\rb\nc\r", "a\rb\nc\r"},
      {"CR CR LF keeps the first CR", "a\r\r\nb", "a\r\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(crlf_to_lf(c.in), c.out) << c.name;
}

TEST(TextForm, Latin1BothWays) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9 \xFF"), "café ÿ");
  EXPECT_EQ(utf8_to_latin1("café ÿ 日本 \xFF"), "caf\xE9 \xFF ?? ?");
}

}  // namespace
}  // namespace kavrel
