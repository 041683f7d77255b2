#pragma once
// Admission of a sub PC: the main PC's challenge and the sub PC's answer.
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/types.h"
#include "link/conn.h"

namespace kavrel {

// Longest PC name the main PC keeps, in Unicode characters.
inline constexpr std::size_t NAME_LIMIT = 40;
// Pause before closing a refused link, so the "error" line gets out.
inline constexpr double REFUSAL_WAIT = 0.3;

struct Admission {
  std::string name;  // at most NAME_LIMIT characters
  std::string os;    // "Mac" or "Windows"
};

// The main PC's side on a fresh link: "hello" with a fresh nonce, the "auth" check (constant
// time), the refusals with their log line and wait. Returns none when refused or on any failure
// (the link is then closed). The handler thread; blocks on the link.
std::optional<Admission> main_handshake(Conn& conn, std::string_view secret,
                                        std::string_view own_name, const LogFn& log,
                                        Clock& clock = system_clock());

// The sub PC's side: reads the first non-ping message's "nonce" and sends "auth". Throws
// LinkError (ProtocolError when there is no usable nonce). The client thread.
void sub_handshake(Conn& conn, std::string_view secret, std::string_view name, std::string_view os);

// "Mac" on macOS, "Windows" on every other system: what this PC reports in "auth".
std::string_view this_os_label();

}  // namespace kavrel
