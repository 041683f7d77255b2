#include "inject/key_tables.h"

namespace kavrel {
namespace {

template <std::size_t N>
std::optional<int> lookup(const MacKeyRow (&table)[N], int sc) {
  for (const auto& row : table) {
    if (row.sc == sc) return row.mac;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> win_to_mac_key(int /*vk*/, int sc, bool ext, bool swap_ctrl_cmd) {
  auto mac = ext ? lookup(MAC_KEYS_EXT, sc) : lookup(MAC_KEYS, sc);
  // E0-prefixed codes the Mac has no own key for (E0 37, Print Screen) act as their plain twin.
  if (!mac && ext) mac = lookup(MAC_KEYS, sc);
  if (mac && swap_ctrl_cmd) mac = apply_ctrl_cmd_swap(*mac);
  return mac;
}

}  // namespace kavrel
