#include "link/handshake.h"

#include <exception>

#include "core/key.h"
#include "link/messages.h"

namespace kavrel {
namespace {

#if defined(__APPLE__)
constexpr std::string_view OS_LABEL = "Mac";
#else
constexpr std::string_view OS_LABEL = "Windows";
#endif

// Bytes of a nonce: 16, written as 32 hex digits.
constexpr std::size_t NONCE_BYTES = 16;

// The first `limit` Unicode characters of UTF-8 text (received text is always well-formed).
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte but a continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == limit) {
      return text.substr(0, i);
    }
  }
  return text;
}

// Sends the refusal, gives the sender time to write it, then ends the link.
void refuse(Conn& conn, std::string_view code, Clock& clock) {
  conn.send(msg_error(code));
  clock.sleep(REFUSAL_WAIT);
  conn.close();
}

}  // namespace

std::optional<Admission> main_handshake(Conn& conn, std::string_view secret,
                                        std::string_view own_name, const LogFn& log, Clock& clock) {
  try {
    // "hello" and "auth" are tiny; a peer that has not proved the key gets no room to stream.
    conn.set_line_limit(UNADMITTED_LINE_LIMIT);
    const std::string nonce = random_hex(NONCE_BYTES);
    conn.send(msg_hello(nonce));
    const Json answer = conn.recv_msg();
    const std::string name = first_chars(text_field(answer, "name"), NAME_LIMIT);

    const bool is_auth = kind_of(answer) == "auth";
    const bool mac_ok = constant_time_equal(text_field(answer, "mac"), make_mac(secret, nonce));
    if (!is_auth || !mac_ok) {
      if (log) log("キーが違うため接続を断りました: " + conn.peer_ip());
      refuse(conn, "key", clock);
      return std::nullopt;
    }
    if (name.empty() || name == own_name) {
      refuse(conn, "name", clock);
      return std::nullopt;
    }
    conn.set_line_limit(0);
    return Admission{name, text_field(answer, "os") == "Mac" ? "Mac" : "Windows"};
  } catch (const std::exception&) {
    conn.close();
    return std::nullopt;
  }
}

void sub_handshake(Conn& conn, std::string_view secret, std::string_view name,
                   std::string_view os) {
  const Json hello = conn.recv_msg();
  const std::string nonce = read_nonce(hello);
  conn.send(msg_auth(name, os, make_mac(secret, nonce)));
}

std::string_view this_os_label() {
  return OS_LABEL;
}

}  // namespace kavrel
