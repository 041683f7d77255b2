#pragma once
// Text conversions at the clipboard's edges: bytes from a tool or another X client become valid
// UTF-8, and line endings or legacy encodings are adjusted where a platform wants them.
#include <string>
#include <string_view>

namespace kavrel {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subsequence by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// Replaces every CR LF pair by a single LF; lone CRs stay.
std::string crlf_to_lf(std::string_view text);

// ISO 8859-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// UTF-8 to ISO 8859-1; characters beyond U+00FF (and invalid bytes) become '?'.
std::string utf8_to_latin1(std::string_view text);

}  // namespace kavrel
