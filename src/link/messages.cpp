/*
 * Builds and reads the link's messages, JSON objects whose "t" member names the kind. Each msg_
 * builder starts from an object holding only "t" and sets its own fields. The read_ functions
 * check each field's JSON type and range: a missing required field or an unusable value throws
 * ProtocolError, and optional fields fall back to defaults. text_field is looser and turns a value
 * that is not text into its JSON text. Press and release ids are matched through one table.
 */
#include "link/messages.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "link/errors.h"
#include "link/json_line.h"

namespace kavrel {
namespace {

// Press and release ids of the same button, side by side.
constexpr std::pair<int, int> BUTTON_PAIRS[] = {
    {WM_LDOWN, WM_LUP}, {WM_RDOWN, WM_RUP}, {WM_MDOWN, WM_MUP}, {WM_XDOWN, WM_XUP}};

// The text quotes kind and field, so missing("mv", "dx") throws with "mv" without "dx" in
// quotation marks; both helpers never return, which lets callers use them at the end of non-void
// functions.
[[noreturn]] void missing(std::string_view kind, std::string_view field) {
  throw ProtocolError("\"" + std::string(kind) + "\" without \"" + std::string(field) + "\"");
}

[[noreturn]] void unusable(std::string_view kind, std::string_view field) {
  throw ProtocolError("\"" + std::string(kind) + "\" with an unusable \"" + std::string(field) +
                      "\"");
}

// The member `field`, or null when `msg` lacks it.
const Json* find(const Json& msg, std::string_view field) {
  // A value that is not an object has no members, so every field of it reads as absent.
  if (!msg.is_object()) return nullptr;
  const auto it = msg.find(field);
  return it == msg.end() ? nullptr : &*it;
}

// An integer member in [lo, hi]: JSON integers only, so 1.5, "1" and true are refused.
template <typename Int>
std::optional<Int> read_int(const Json& msg, std::string_view kind, std::string_view field) {
  const Json* v = find(msg, field);
  if (!v) return std::nullopt;
  // Non-negative JSON integers are stored as unsigned, negative ones as signed, so both kinds are
  // tried; a value outside Int, such as 3000000000 for int, is refused rather than narrowed.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return static_cast<Int>(u);
    }
  } else if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i >= std::numeric_limits<Int>::min() && i <= std::numeric_limits<Int>::max()) {
      return static_cast<Int>(i);
    }
  }
  // Reached for a present member of the wrong kind or range; only an absent member yields none.
  unusable(kind, field);
}

template <typename Int>
Int required_int(const Json& msg, std::string_view kind, std::string_view field) {
  // Absence becomes a "missing" error here, while a bad value has already thrown inside read_int.
  if (auto v = read_int<Int>(msg, kind, field)) return *v;
  missing(kind, field);
}

bool required_bool(const Json& msg, std::string_view kind, std::string_view field) {
  const Json* v = find(msg, field);
  if (!v) missing(kind, field);
  if (!v->is_boolean()) unusable(kind, field);
  return v->get<bool>();
}

// A ratio: any finite JSON number, 0.5 when absent.
double read_ratio(const Json& msg, std::string_view kind) {
  const Json* v = find(msg, "r");
  if (!v) return 0.5;
  // Integers count as numbers too, so "r": 1 reads as 1.0.
  if (!v->is_number()) unusable(kind, "r");
  const double r = v->get<double>();
  if (!std::isfinite(r)) unusable(kind, "r");
  return r;
}

std::optional<std::string> read_text(const Json& msg, std::string_view kind,
                                     std::string_view field) {
  const Json* v = find(msg, field);
  if (!v) return std::nullopt;
  if (!v->is_string()) unusable(kind, field);
  return v->get<std::string>();
}

Json with_kind(std::string_view kind) {
  Json msg = Json::object();
  msg["t"] = kind;
  return msg;
}

}  // namespace

// A linear search of the four pairs; any id not in the table, wheels included, gives none.
std::optional<int> button_up_msg(int down_id) {
  for (const auto& [down, up] : BUTTON_PAIRS) {
    if (down == down_id) return up;
  }
  return std::nullopt;
}

std::optional<int> button_down_msg(int up_id) {
  for (const auto& [down, up] : BUTTON_PAIRS) {
    if (up == up_id) return down;
  }
  return std::nullopt;
}

bool is_hankaku_vk(int vk) {
  for (int h : HANKAKU_VKS) {
    if (h == vk) return true;
  }
  return false;
}

// Empty when "t" is missing or not text; the view points into msg, so it lives only as long as msg
// stays unchanged.
std::string_view kind_of(const Json& msg) {
  const Json* t = find(msg, "t");
  if (!t || !t->is_string()) return {};
  return t->get_ref<const std::string&>();
}

Json msg_hello(std::string_view nonce) {
  Json msg = with_kind("hello");
  msg["nonce"] = nonce;
  return msg;
}

Json msg_auth(std::string_view name, std::string_view os, std::string_view mac) {
  Json msg = with_kind("auth");
  msg["name"] = name;
  msg["os"] = os;
  msg["mac"] = mac;
  return msg;
}

Json msg_error(std::string_view code) {
  Json msg = with_kind("error");
  msg["code"] = code;
  return msg;
}

Json msg_ping() {
  return with_kind("ping");
}

Json msg_enter(std::string_view side, double r) {
  Json msg = with_kind("enter");
  msg["side"] = side;
  msg["r"] = r;
  return msg;
}

Json msg_leave() {
  return with_kind("leave");
}

Json msg_mv(long dx, long dy) {
  Json msg = with_kind("mv");
  msg["dx"] = dx;
  msg["dy"] = dy;
  return msg;
}

Json msg_btn(int id, int data) {
  Json msg = with_kind("btn");
  msg["msg"] = id;
  msg["data"] = data;
  return msg;
}

Json msg_key(int vk, int sc, bool ext, bool up) {
  Json msg = with_kind("key");
  msg["vk"] = vk;
  msg["sc"] = sc;
  msg["ext"] = ext;
  msg["up"] = up;
  return msg;
}

Json msg_clip(std::string_view text) {
  Json msg = with_kind("clip");
  msg["text"] = text;
  return msg;
}

Json msg_edge(std::string_view dir, double r) {
  Json msg = with_kind("edge");
  msg["dir"] = dir;
  msg["r"] = r;
  return msg;
}

// The error names the message's own kind, so a message without "t" is reported with an empty kind;
// the kind itself is not checked against "hello".
std::string read_nonce(const Json& hello) {
  const std::string_view kind = kind_of(hello);
  if (auto nonce = read_text(hello, kind, "nonce")) return *nonce;
  missing(kind, "nonce");
}

Enter read_enter(const Json& msg) {
  Enter e;
  // Both fields are optional: no "side" gives "left", no "r" gives 0.5, and the side text is not
  // checked against any set of names.
  e.side = read_text(msg, "enter", "side").value_or("left");
  e.r = read_ratio(msg, "enter");
  return e;
}

Mv read_mv(const Json& msg) {
  return Mv{required_int<long>(msg, "mv", "dx"), required_int<long>(msg, "mv", "dy")};
}

Btn read_btn(const Json& msg) {
  // "data" may be absent and then counts as 0, but a present value must still be an int.
  return Btn{required_int<int>(msg, "btn", "msg"), read_int<int>(msg, "btn", "data").value_or(0)};
}

Key read_key(const Json& msg) {
  return Key{required_int<int>(msg, "key", "vk"), required_int<int>(msg, "key", "sc"),
             required_bool(msg, "key", "ext"), required_bool(msg, "key", "up")};
}

std::string read_clip_text(const Json& msg) {
  return read_text(msg, "clip", "text").value_or(std::string());
}

Edge read_edge(const Json& msg) {
  Edge e;
  // A "dir" that is missing or not text leaves Edge's own default in place instead of throwing.
  if (const Json* dir = find(msg, "dir"); dir && dir->is_string()) e.dir = dir->get<std::string>();
  e.r = read_ratio(msg, "edge");
  return e;
}

std::string read_error_code(const Json& msg) {
  const Json* code = find(msg, "code");
  // Every code but exactly "name", an absent one included, is read as "key".
  return code && code->is_string() && code->get_ref<const std::string&>() == "name" ? "name"
                                                                                    : "key";
}

std::string text_field(const Json& msg, std::string_view field) {
  const Json* v = find(msg, field);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  // A number or object comes back as its wire text, for example 42 as "42" and {"a":1} as {"a":
  // 1}; pop_back drops the line feed that append_line always adds.
  std::string text = encode_line(*v);
  text.pop_back();  // the line feed
  return text;
}

}  // namespace kavrel
