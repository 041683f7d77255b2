/*
 * Keeps each PC's grid cell both as an ordered name list and as a cell-to-name map. neighbor finds
 * the name's cell in the list, adds the direction's step and looks the new cell up in the map.
 * Direction names resolve through DIRS.
 */
#include "geometry/layout.h"

#include <algorithm>

namespace kavrel {

bool is_dir(std::string_view dir) {
  return dir_step(dir).has_value();
}

std::optional<Step> dir_step(std::string_view dir) {
  // A linear, exact, case-sensitive match over the four entries, so "Left" is not a direction.
  for (const auto& [name, step] : DIRS) {
    if (name == dir) return step;
  }
  return std::nullopt;
}

std::string_view opposite(std::string_view dir) {
  if (dir == "left") return "right";
  if (dir == "right") return "left";
  if (dir == "up") return "down";
  if (dir == "down") return "up";
  return {};
}

// The entries form a mapping: a name given twice keeps its first position and takes its last
// cell, so `pos` never lists a name more than once.
Layout::Layout(Entries pos) {
  for (auto& [name, cell] : pos) {
    auto same = std::find_if(pos_.begin(), pos_.end(),
                             [&name](const auto& entry) { return entry.first == name; });
    if (same != pos_.end()) {
      same->second = cell;
    } else {
      pos_.emplace_back(std::move(name), cell);
    }
  }
  // The map is built after merging, so a later entry overwrites an earlier one that shares its
  // cell.
  for (const auto& [name, cell] : pos_) at_[cell] = name;
}

std::optional<Cell> Layout::cell_of(std::string_view name) const {
  for (const auto& [n, cell] : pos_) {
    if (n == name) return cell;
  }
  return std::nullopt;
}

std::optional<std::string> Layout::at(Cell cell) const {
  auto it = at_.find(cell);
  if (it == at_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Layout::neighbor(std::string_view name, std::string_view dir) const {
  const auto cell = cell_of(name);
  const auto step = dir_step(dir);
  if (!cell || !step) return std::nullopt;
  // For example, a name at (1,1) going "up" reads cell (0,1).
  return at({cell->row + step->dr, cell->col + step->dc});
}

}  // namespace kavrel
