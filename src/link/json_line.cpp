#include "link/json_line.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "link/errors.h"

namespace kavrel {
namespace {

// Where the text goes: a buffer, emptied by `flush` (when set) once it holds `chunk` bytes.
struct Sink {
  std::string& out;
  const LineFlush* flush;
  std::size_t chunk;

  void check() {
    if (flush && out.size() >= chunk) (*flush)(out);
  }
};

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
constexpr char HEX[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence starting at p[0] (p[0] >= 0x80), or 0 when it
// is malformed; then `bad` is the length of its longest well-formed start (at least 1), which
// is replaced as one unit.
std::size_t utf8_length(const unsigned char* p, std::size_t n, std::size_t& bad) {
  const unsigned char c = p[0];
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char low = i == 1 ? lo : 0x80;
    const unsigned char high = i == 1 ? hi : 0xBF;
    if (i >= n || p[i] < low || p[i] > high) {
      bad = i;
      return 0;
    }
  }
  return len;
}

void append_string(Sink& sink, std::string_view s) {
  std::string& out = sink.out;
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes that go out unchanged
  std::size_t i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < n) {
    if (sink.flush && i - run >= sink.chunk) {
      // A long plain stretch: hand it on piecewise (i is always at a character boundary).
      flush();
      run = i;
      sink.check();
    }
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t bad = 0;
      if (const std::size_t len = utf8_length(p + i, n - i, bad); len != 0) {
        i += len;
        continue;
      }
      flush();
      out.append(REPLACEMENT);
      i += bad;
      run = i;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    ++i;
    run = i;
    sink.check();
  }
  flush();
  out.push_back('"');
}

template <typename Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_value(Sink& sink, const Json& v) {
  std::string& out = sink.out;
  switch (v.type()) {
    case Json::value_t::null:
      out.append("null");
      break;
    case Json::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_integer:
      append_integer(out, v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      append_integer(out, v.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      // The library's shortest round-trip form ("0.5", "1.0", "1e+300"); null when not finite,
      // which a reader then refuses as an unusable value.
      out.append(v.dump());
      break;
    case Json::value_t::string:
      append_string(sink, v.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.append(", ");
        first = false;
        append_value(sink, e);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.append(", ");
        first = false;
        append_string(sink, it.key());
        out.append(": ");
        append_value(sink, it.value());
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      throw std::invalid_argument("a value of this kind has no JSON text");
  }
}

}  // namespace

void append_line(std::string& out, const Json& msg) {
  Sink sink{out, nullptr, 0};
  append_value(sink, msg);
  out.push_back('\n');
}

void stream_line(std::string& out, const Json& msg, const LineFlush& flush, std::size_t chunk) {
  Sink sink{out, &flush, chunk};
  append_value(sink, msg);
  out.push_back('\n');
  sink.check();
}

std::string encode_line(const Json& msg) {
  std::string out;
  append_line(out, msg);
  return out;
}

Json decode_line(std::string_view line) {
  // The library's parser is strict: UTF-8 checked byte by byte (no overlong forms, no
  // surrogates), no NaN or Infinity, nothing after the value. Its messages quote the peer's
  // bytes, so they stay out of ours.
  Json value;
  try {
    value = Json::parse(line.begin(), line.end());
  } catch (const Json::exception&) {
    throw FormatError("the line is not UTF-8 JSON");
  }
  if (!value.is_object()) throw FormatError("the line holds no JSON object");
  return value;
}

}  // namespace kavrel
