/*
 * Turns an IPv4 address and a 6-byte secret into a 16-symbol key and back, and wraps libsodium for
 * hashing, HMAC, random hex and comparison. The 10-byte payload is cut from its top bit into
 * sixteen 5-bit values. Each value indexes KEY_CHARS, and a dash is placed between groups of four.
 * Decoding walks UTF-8 input, upper-cases it, skips whatever is not a letter or digit, and
 * rebuilds the payload with the same bit numbering. The hashing, random and comparison helpers run
 * ensure_sodium before their first libsodium call.
 */
#include "core/key.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <sodium.h>
#include <utf8proc.h>

namespace kavrel {
namespace {

constexpr std::size_t ADDRESS_BYTES = 4;
constexpr std::size_t SECRET_BYTES = 6;
// 4 + 6 = 10 bytes make 80 bits, exactly sixteen 5-bit symbols, so no bit is left over or padded.
constexpr std::size_t PAYLOAD_BYTES = ADDRESS_BYTES + SECRET_BYTES;
constexpr std::size_t SYMBOLS = 16;
constexpr std::size_t BITS_PER_SYMBOL = 5;
constexpr std::size_t TAG_LENGTH = 16;

// The payload is one 80-bit big-endian number; bit 0 is the lowest bit of the last byte.
using Payload = std::array<std::uint8_t, PAYLOAD_BYTES>;

int payload_bit(const Payload& p, std::size_t bit) {
  // For bit 13 this reads byte 10 − 1 − 1 = 8, shifted right by 5.
  return (p[PAYLOAD_BYTES - 1 - bit / 8] >> (bit % 8)) & 1;
}

void set_payload_bit(Payload& p, std::size_t bit) {
  p[PAYLOAD_BYTES - 1 - bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

// Bit number of the most significant bit carried by symbol `index` (0 = leftmost).
std::size_t top_bit_of_symbol(std::size_t index) {
  // Symbol 0 starts at bit 79, symbol 1 at 74, and symbol 15 at 4, so the last symbol ends on bit
  // 0.
  return PAYLOAD_BYTES * 8 - 1 - BITS_PER_SYMBOL * index;
}

void ensure_sodium() {
  // sodium_init is safe to call from several threads; the static makes it run once.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string to_hex(const unsigned char* data, std::size_t size) {
  // sodium_bin2hex needs room for a terminating NUL, hence the extra byte that pop_back removes
  // afterwards.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void parse_address(const std::string& ip, std::uint8_t* out) {
  std::size_t pos = 0;
  for (std::size_t part = 0; part < ADDRESS_BYTES; ++part) {
    if (part > 0) {
      if (pos >= ip.size() || ip[pos] != '.') throw std::invalid_argument("bad IPv4 address");
      ++pos;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // At most three digits are read per part, so "1234" stops after "123" and the leftover digit
    // fails the next dot check or the final end check. Leading zeros are accepted: "010" reads as
    // 10.
    while (pos < ip.size() && ip[pos] >= '0' && ip[pos] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(ip[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255) throw std::invalid_argument("bad IPv4 address");
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (pos != ip.size()) throw std::invalid_argument("bad IPv4 address");
}

void parse_secret(const std::string& secret_hex, std::uint8_t* out) {
  // Exactly twelve hex digits, in either case, with no separators or prefix.
  if (secret_hex.size() != SECRET_BYTES * 2) throw std::invalid_argument("bad secret");
  for (std::size_t i = 0; i < SECRET_BYTES; ++i) {
    const int hi = hex_value(secret_hex[2 * i]);
    const int lo = hex_value(secret_hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("bad secret");
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
}

// Letters and digits of any script count; marks, punctuation, symbols and spaces do not.
bool is_letter_or_digit(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

int symbol_value(utf8proc_int32_t cp) {
  // Only ASCII code points can be symbols; any wider letter or digit makes decoding fail.
  if (cp < 0 || cp > 0x7f) return -1;
  const auto at = KEY_CHARS.find(static_cast<char>(cp));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string encode_key(const std::string& ip, const std::string& secret_hex) {
  Payload payload{};
  parse_address(ip, payload.data());
  parse_secret(secret_hex, payload.data() + ADDRESS_BYTES);

  std::string key;
  for (std::size_t index = 0; index < SYMBOLS; ++index) {
    // Dashes go before symbols 4, 8 and 12, which gives four groups of four.
    if (index > 0 && index % 4 == 0) key += '-';
    const std::size_t top = top_bit_of_symbol(index);
    int value = 0;
    for (std::size_t b = 0; b < BITS_PER_SYMBOL; ++b)
      value = value * 2 + payload_bit(payload, top - b);
    key += KEY_CHARS[static_cast<std::size_t>(value)];
  }
  return key;
}

std::optional<std::pair<std::string, std::string>> decode_key(std::string_view text) {
  // Upper-casing uses the one-to-one Unicode mapping, so no character can turn into
  // several key symbols (a German sharp s stays a letter outside the alphabet).
  std::array<int, SYMBOLS> values{};
  std::size_t count = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &cp);
    if (used <= 0 || cp < 0) return std::nullopt;
    bytes += used;
    left -= used;
    cp = utf8proc_toupper(cp);
    // Dashes, spaces and other separators are skipped, so the grouping of the typed key does not
    // matter.
    if (!is_letter_or_digit(cp)) continue;
    const int value = symbol_value(cp);
    // A seventeenth symbol fails at once, before it could be written past the array.
    if (value < 0 || count == SYMBOLS) return std::nullopt;
    values[count++] = value;
  }
  if (count != SYMBOLS) return std::nullopt;

  Payload payload{};
  for (std::size_t index = 0; index < SYMBOLS; ++index) {
    const std::size_t top = top_bit_of_symbol(index);
    for (std::size_t b = 0; b < BITS_PER_SYMBOL; ++b) {
      if ((values[index] >> (BITS_PER_SYMBOL - 1 - b)) & 1) set_payload_bit(payload, top - b);
    }
  }
  std::string address;
  for (std::size_t i = 0; i < ADDRESS_BYTES; ++i) {
    if (i > 0) address += '.';
    // Each address byte is written in decimal without leading zeros.
    address += std::to_string(payload[i]);
  }
  return std::pair{address, to_hex(payload.data() + ADDRESS_BYTES, SECRET_BYTES)};
}

std::string sha256_hex(std::string_view data) {
  ensure_sodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size());
  return to_hex(digest.data(), digest.size());
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  ensure_sodium();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The HMAC state holds key-derived data, so it is wiped before returning.
  sodium_memzero(&state, sizeof state);
  return to_hex(mac.data(), mac.size());
}

std::string make_mac(std::string_view key, std::string_view nonce) {
  return hmac_sha256_hex(key, nonce);
}

std::string find_tag(std::string_view secret) {
  std::string input(TAG_LABEL);
  input += secret;
  // The label is put in front of the secret, and only the first 16 hex digits of the digest are
  // kept, which is 64 bits.
  return sha256_hex(input).substr(0, TAG_LENGTH);
}

std::string random_hex(std::size_t nbytes) {
  ensure_sodium();
  std::string raw(nbytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // nbytes random bytes give 2 × nbytes hex digits, so make_secret's 6 bytes give the 12 that
  // parse_secret expects.
  return to_hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string make_secret() {
  return random_hex(SECRET_BYTES);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  ensure_sodium();
  // Lengths are not secret; contents are. With unequal lengths the comparison still runs
  // over `a` so the time taken says nothing about where the texts differ.
  const std::string_view other = a.size() == b.size() ? b : a;
  // Two empty texts count as equal without calling sodium_memcmp.
  const bool same = a.empty() || sodium_memcmp(a.data(), other.data(), a.size()) == 0;
  return same && a.size() == b.size();
}

}  // namespace kavrel
