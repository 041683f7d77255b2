#pragma once
// The security key codec and the values derived from the pairing secret: the challenge
// response and the discovery tag. Pure, reentrant functions; any thread, none blocks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavrel {

// The 32 key symbols in value order: no 0, 1, I or O, so nothing reads ambiguously.
inline constexpr std::string_view KEY_CHARS = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// Prefixed to the secret before hashing it into the discovery tag; the same on every PC.
inline constexpr std::string_view TAG_LABEL = "KAVREL-FIND:";

// Packs a dotted IPv4 address and a 12-digit hex secret into "XXXX-XXXX-XXXX-XXXX".
// Throws std::invalid_argument when either text is not of that form.
std::string encode_key(const std::string& ip, const std::string& secret_hex);

// Unpacks a key as a user typed it into (dotted address, 12 lower-case hex digits).
// Case, spaces, hyphens and other non-alphanumerics are ignored; anything else that is not
// exactly 16 key symbols (including invalid UTF-8) gives none. Never throws.
std::optional<std::pair<std::string, std::string>> decode_key(std::string_view text);

// The challenge response: HMAC-SHA256 keyed by the secret text over the nonce text,
// as 64 lower-case hex digits.
std::string make_mac(std::string_view key, std::string_view nonce);

// The 16-character discovery tag: the first 16 hex digits of SHA-256(TAG_LABEL + secret).
std::string find_tag(std::string_view secret);

// A new pairing secret: 6 bytes from the system's secure random source as 12 lower-case hex.
std::string make_secret();

// `nbytes` bytes from the system's secure random source as lower-case hex.
std::string random_hex(std::size_t nbytes);

// Compares two texts in time that does not depend on where they differ.
// Texts of different lengths are unequal.
bool constant_time_equal(std::string_view a, std::string_view b);

// SHA-256 of `data` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

// HMAC-SHA256 of `message` under `key` (any length) as 64 lower-case hex digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace kavrel
