/*
 * Tests the security key, which packs an IPv4 address and a 12-hex-digit secret into sixteen
 * symbols in four groups of four. It also covers the digest and secret helpers used alongside the
 * key. Fixed vectors pin encoding and decoding, and a seeded random loop checks round trips.
 * Tables cover malformed input to encode_key and the characters decode_key tolerates or refuses.
 * The digest tests pin exact hex outputs, and the secret tests check the form and freshness of
 * generated values and the comparison used on secrets.
 */
#include "core/key.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kavrel {
namespace {

using Pair = std::pair<std::string, std::string>;

// One expected encoding: a dotted address, a lower-case 12-digit hex secret and the key in its
// canonical upper-case, hyphenated form.
struct KeyRow {
  const char* ip;
  const char* secret;
  const char* key;
};

// Expected keys were worked out independently with big-integer arithmetic.
const KeyRow KNOWN_KEYS[] = {
    {"0.0.0.0", "000000000000", "2222-2222-2222-2222"},
    {"255.255.255.255", "ffffffffffff", "ZZZZ-ZZZZ-ZZZZ-ZZZZ"},
    {"192.168.1.10", "a1b2c3d4e5f6", "S4N2-44P3-QD3X-BTHQ"},
    {"10.0.0.1", "000000000001", "3A22-22A2-2222-2223"},
    {"172.16.254.3", "7f00ff00aa55", "PJAH-W2VZ-25ZJ-3CLP"},
    // The seventh symbol carries the address's lowest two bits and the secret's top three.
    {"0.0.0.1", "000000000000", "2222-22A2-2222-2222"},
    {"0.0.0.2", "000000000000", "2222-22J2-2222-2222"},
    {"0.0.0.0", "800000000000", "2222-2262-2222-2222"},
    {"0.0.0.0", "200000000000", "2222-2232-2222-2222"},
    {"0.0.0.3", "e00000000000", "2222-22Z2-2222-2222"},
    {"0.0.0.0", "1fffffffffff", "2222-222Z-ZZZZ-ZZZZ"},
    {"255.255.255.252", "ffffffffffff", "ZZZZ-ZZ9Z-ZZZZ-ZZZZ"},
};

// encode_key must give exactly the canonical text and decode_key the same pair back, so the
// mapping is checked in both directions.
TEST(SecurityKey, EncodesAndDecodesKnownKeys) {
  for (const auto& row : KNOWN_KEYS) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(encode_key(row.ip, row.secret), row.key);
    EXPECT_EQ(decode_key(row.key), (Pair{row.ip, row.secret}));
  }
}

TEST(SecurityKey, RoundTripsArbitraryAddressesAndSecrets) {
  // A fixed seed keeps the 500 cases the same from run to run.
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 500; ++i) {
    const std::uint64_t bits = random();
    // The top four bytes of one draw give the four octets, each 0 to 255, so every address is
    // valid.
    const std::string ip = std::to_string(bits >> 56) + "." + std::to_string((bits >> 48) & 255) +
                           "." + std::to_string((bits >> 40) & 255) + "." +
                           std::to_string((bits >> 32) & 255);
    char secret[13];
    // random() >> 16 leaves 48 bits, exactly 12 hex digits; %012llx pads with zeros and the
    // 13-byte buffer also holds the terminator.
    std::snprintf(secret, sizeof secret, "%012llx",
                  static_cast<unsigned long long>(random() >> 16));
    const std::string key = encode_key(ip, secret);
    ASSERT_EQ(decode_key(key), (Pair{ip, secret})) << key;
  }
}

TEST(SecurityKey, EncodeRejectsMalformedInput) {
  // Covers too few, too many and empty octets, an octet over 255, an 11-digit secret and a non-hex
  // digit; each must throw std::invalid_argument.
  const Pair bad[] = {{"1.2.3", "000000000000"},     {"1.2.3.256", "000000000000"},
                      {"1.2.3.4.5", "000000000000"}, {"1..3.4", "000000000000"},
                      {"1.2.3.4", "00000000000"},    {"1.2.3.4", "00000000000g"}};
  for (const auto& [ip, secret] : bad) {
    EXPECT_THROW(encode_key(ip, secret), std::invalid_argument) << ip << " " << secret;
  }
}

TEST(SecurityKey, DecodingIgnoresCaseSpacingAndPunctuation) {
  const std::string canonical = "S4N2-44P3-QD3X-BTHQ";
  const char* typed[] = {
      "s4n2-44p3-qd3x-bthq",
      "S4N244P3QD3XBTHQ",
      "  S4N2 44P3 QD3X BTHQ\n",
      "S-4-N-2-44P3QD-3XBT-HQ",
      "s4n2\xEF\xBC\x8D"
      "44p3\xEF\xBC\x8D"
      "qd3x\xEF\xBC\x8D"
      "bthq",  // full-width hyphen
      "S4N2\xE3\x80\x80"
      "44P3\xE3\x80\x80"
      "QD3X\xE3\x80\x80"
      "BTHQ",  // ideographic space
      "(S4N2.44P3/QD3X_BTHQ)!",
  };
  for (const char* text : typed) {
    SCOPED_TRACE(text);
    const auto pair = decode_key(text);
    ASSERT_EQ(pair, (Pair{"192.168.1.10", "a1b2c3d4e5f6"}));
    // Re-encoding the decoded pair gives the canonical form, so every accepted spelling normalises
    // to one key.
    EXPECT_EQ(encode_key(pair->first, pair->second), canonical);
  }
}

TEST(SecurityKey, DecodingRejectsWhatIsNotSixteenKeySymbols) {
  // Separators are dropped, but a non-ASCII letter or digit, or malformed UTF-8 such as a stray,
  // truncated, overlong or surrogate sequence, makes the whole text invalid rather than being
  // skipped.
  const char* invalid[] = {
      "",
      "S4N2-44P3-QD3X-BTH",    // 15 symbols
      "S4N2-44P3-QD3X-BTHQQ",  // 17 symbols
      "04N2-44P3-QD3X-BTHQ",   // 0 is no symbol
      "S1N2-44P3-QD3X-BTHQ",
      "S4N2-I4P3-QD3X-BTHQ",
      "S4N2-44P3-OD3X-BTHQ",
      "s4n2-44p3-qd3x-bthi",  // lower-case i upper-cases to I
      // Full-width letters and digits are neither folded to ASCII nor dropped.
      "S4N2-44P3-QD3X-BTH\xEF\xBC\xB1",
      "S4N2-44P3-QD3X-BTHQ\xEF\xBC\xB1",
      "S4N2-44P3-QD3X-BT\xEF\xBC\x92Q",
      "S4N2-44P3-QD3X-BTHQ\xEF\xBC\x92",
      "S4N2-44P3-QD3X-BTHQ\xE3\x81\x82",  // a kana letter
      "S4N2-44P3-QD3X-BT\xC3\x9F",        // sharp s does not grow into "SS"
      "S4N2-44P3-QD3X-BTHQ\xC2\xB2",      // superscript two is a digit
      "S4N2-44P3-QD3X-BTHQ\x80",          // stray continuation byte
      "S4N2-44P3-QD3X-BTHQ\xE3\x80",      // truncated sequence
      "S4N2-44P3-QD3X-BTHQ\xC0\xAD",      // overlong hyphen
      "S4N2-44P3-QD3X-BTHQ\xED\xA0\x80",  // encoded surrogate
      "S4N2-44P3-QD3X-BTHQ\xFF",
  };
  for (const char* text : invalid) {
    // Every entry must give nullopt, never a partial pair.
    EXPECT_EQ(decode_key(text), std::nullopt) << text;
  }
}

TEST(Digests, MatchPublishedVectors) {
  struct Row {
    std::string key;
    std::string message;
    const char* hex;
  };
  // RFC 4231 cases 1, 2 and 6 (the last with a key longer than the block).
  const Row hmacs[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& row : hmacs) EXPECT_EQ(hmac_sha256_hex(row.key, row.message), row.hex);

  // FIPS 180 examples.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Both PCs must compute these identically, so the exact values are pinned.
TEST(Digests, ChallengeResponseAndDiscoveryTagUseTheSecretText) {
  // make_mac is given the secret text itself and a 32-hex-digit challenge, and answers with 64 hex
  // digits, a full SHA-256 length.
  EXPECT_EQ(make_mac("a1b2c3d4e5f6", "00112233445566778899aabbccddeeff"),
            "c64efd7f5df727ba72af53b439a818ed72589f5c78b4607f99934e53e45f138b");
  // find_tag gives 16 hex digits derived from the same secret text.
  EXPECT_EQ(find_tag("a1b2c3d4e5f6"), "87eeb0a8a2350182");
  // Only the label's length and its closing colon are pinned, not its text.
  EXPECT_EQ(TAG_LABEL.size(), 12u);
  EXPECT_EQ(TAG_LABEL.back(), ':');
}

TEST(Secrets, AreFreshLowerCaseHex) {
  const std::string a = make_secret();
  const std::string b = make_secret();
  // Two calls must differ, so a generator that repeats fails here.
  EXPECT_NE(a, b);
  for (const auto& secret : {a, b}) {
    EXPECT_EQ(secret.size(), 12u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
  }
  // random_hex takes a byte count and gives two hex digits per byte: 16 gives 32 digits, 0 the
  // empty string.
  EXPECT_EQ(random_hex(16).size(), 32u);
  EXPECT_EQ(random_hex(0), "");
}

TEST(Secrets, ConstantTimeEqualComparesWholeTexts) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  };
  // Texts of different lengths are unequal in either order, and the empty text equals only itself.
  const Row rows[] = {
      {"", "", true},         {"abc", "abc", true},   {"abc", "abd", false}, {"xbc", "abc", false},
      {"abc", "abcd", false}, {"abcd", "abc", false}, {"", "a", false},      {"a", "", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(constant_time_equal(row.a, row.b), row.equal) << row.a << " vs " << row.b;
  }
}

}  // namespace
}  // namespace kavrel
