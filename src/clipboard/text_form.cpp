/*
 * Converts text between byte forms. next_sequence is the one UTF-8 decoder: replace_invalid_utf8
 * keeps each valid step and emits one U+FFFD per ill-formed step, and utf8_to_latin1 turns each
 * step into one byte; append_utf8 encodes for latin1_to_utf8.
 */
#include "clipboard/text_form.h"

#include <cstdint>

namespace kavrel {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// One step through UTF-8 bytes: a well-formed sequence and its code point, or the maximal
// ill-formed prefix that one U+FFFD replaces.
struct Step {
  bool valid;
  size_t length;
  char32_t code;
};

// Requires i < bytes.size(). E2 82 41 fails at the third byte, so length 2 is replaced and 41
// starts the next step.
Step next_sequence(std::string_view bytes, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  uint8_t lead = byte(i);
  if (lead < 0x80) return {true, 1, lead};
  size_t need;
  char32_t code;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    // Bytes 80..C1 and F5..FF never start a sequence; each is replaced alone.
    return {false, 1, 0};
  }
  for (size_t k = 1; k <= need; ++k) {
    // Truncated input: the k bytes present form one ill-formed prefix.
    if (i + k >= bytes.size()) return {false, k, 0};
    uint8_t b = byte(i + k);
    uint8_t min = k == 1 ? lo : 0x80;
    uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {false, k, 0};
    code = (code << 6) | (b & 0x3F);
  }
  return {true, need + 1, code};
}

// latin1_to_utf8 passes only 0..0xFF, e.g. 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    Step step = next_sequence(bytes, i);
    // An ill-formed prefix of any length becomes a single replacement.
    out.append(step.valid ? bytes.substr(i, step.length) : REPLACEMENT);
    i += step.length;
  }
  return out;
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The skipped CR's LF is copied on the next step; a final CR, or one before any other byte,
    // stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) append_utf8(out, static_cast<uint8_t>(b));
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    Step step = next_sequence(text, i);
    // One '?' per step, so a multi-byte ill-formed prefix gives a single '?'; C3 A9 becomes byte
    // 0xE9.
    out += step.valid && step.code <= 0xFF ? static_cast<char>(step.code) : '?';
    i += step.length;
  }
  return out;
}

}  // namespace kavrel
