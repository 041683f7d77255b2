#pragma once
// The one place that knows the message catalogue: builders for every kind, and typed readers
// that throw ProtocolError for a missing required field or an unusable value.
#include <optional>
#include <string>
#include <string_view>

#include "core/types.h"

namespace kavrel {

inline constexpr unsigned short PORT = 24800;

// Windows mouse message ids carried in "btn".
inline constexpr int WM_MOUSEMOVE = 512;
inline constexpr int WM_LDOWN = 513;
inline constexpr int WM_LUP = 514;
inline constexpr int WM_RDOWN = 516;
inline constexpr int WM_RUP = 517;
inline constexpr int WM_MDOWN = 519;
inline constexpr int WM_MUP = 520;
inline constexpr int WM_WHEEL = 522;
inline constexpr int WM_XDOWN = 523;
inline constexpr int WM_XUP = 524;
inline constexpr int WM_HWHEEL = 526;

// Press id to release id (BUTTON_UP_MSG) and back (BUTTON_DOWN_MSG); none for other ids.
std::optional<int> button_up_msg(int down_id);
std::optional<int> button_down_msg(int up_id);

// Input-method keys and the half-width/full-width keys (never released by release-all).
inline constexpr int VK_IME_ON = 22;
inline constexpr int VK_IME_OFF = 26;
inline constexpr int HANKAKU_VKS[] = {243, 244, 25};
bool is_hankaku_vk(int vk);

// The kind of a message: its "t" text, empty when absent or not a text.
std::string_view kind_of(const Json& msg);

// Builders; each puts "t" first.
Json msg_hello(std::string_view nonce);
Json msg_auth(std::string_view name, std::string_view os, std::string_view mac);
Json msg_error(std::string_view code);
Json msg_ping();
Json msg_enter(std::string_view side, double r);
Json msg_leave();
Json msg_mv(long dx, long dy);
Json msg_btn(int msg, int data);
Json msg_key(int vk, int sc, bool ext, bool up);
Json msg_clip(std::string_view text);
Json msg_edge(std::string_view dir, double r);

// Typed readers. Each applies the catalogue's defaults and throws ProtocolError for a missing
// required field or an unusable value (a wrong type, a ratio that is not finite).
struct Enter {
  std::string side;  // "left" when absent
  double r = 0.5;
};
struct Mv {
  long dx = 0;
  long dy = 0;
};
struct Btn {
  int msg = 0;
  int data = 0;
};
struct Key {
  int vk = 0;
  int sc = 0;
  bool ext = false;
  bool up = false;
};
struct Edge {
  std::optional<std::string> dir;  // none when absent or not a text
  double r = 0.5;
};

std::string read_nonce(const Json& hello);  // required text
Enter read_enter(const Json& msg);
Mv read_mv(const Json& msg);                  // dx, dy required integers
Btn read_btn(const Json& msg);                // msg required
Key read_key(const Json& msg);                // all four required
std::string read_clip_text(const Json& msg);  // "" when absent
Edge read_edge(const Json& msg);              // r must be a finite number
// "name" or "key": any other code, or none, counts as "key".
std::string read_error_code(const Json& msg);
// The text form of a field that should be a text: "" when absent; a non-text value is written
// as its JSON text.
std::string text_field(const Json& msg, std::string_view field);

}  // namespace kavrel
