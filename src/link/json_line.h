#pragma once
// The text form of one message on the wire: a JSON object on one line, followed by a line feed.
// Pure functions; any thread, none blocks.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/types.h"

namespace kavrel {

// Appends `msg` and a line feed to `out`: no indentation, ", " between members and ": " after
// names, members in their stored order, non-ASCII characters as themselves, control
// characters, quotation marks and backslashes escaped, numbers in their shortest form that
// reads back to the same value. Bytes of a text that are not UTF-8 become U+FFFD, so every
// value that can arise from a received line or a clipboard serialises. Throws
// std::invalid_argument only for the binary and discarded kinds, which no message holds.
void append_line(std::string& out, const Json& msg);

// The same as a new string.
std::string encode_line(const Json& msg);

// Empties the buffer it is given, typically by writing it to a socket.
using LineFlush = std::function<void(std::string& chunk)>;

// Like append_line, but hands `out` to `flush` whenever it holds at least `chunk` bytes, so a
// huge text starts to leave before all of it is serialised and never exists twice in memory.
void stream_line(std::string& out, const Json& msg, const LineFlush& flush, std::size_t chunk);

// Parses one received line (without its line feed; a trailing carriage return is white space)
// as strict UTF-8 RFC 8259 JSON. Throws FormatError when it is not, or when the value is not
// an object.
Json decode_line(std::string_view line);

}  // namespace kavrel
