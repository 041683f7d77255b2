#pragma once
// PCs on the 3 x 3 desk grid and the neighbour rule. A plain value, never changed once built.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel {

// (row, column); rows 0..2 top to bottom, columns 0..2 left to right.
struct Cell {
  int row = 0;
  int col = 0;
  auto operator<=>(const Cell&) const = default;
};

// Where a PC taken off the grid sits: nobody's neighbour.
inline constexpr Cell UNPLACED{-9, -9};
// The main PC's cell.
inline constexpr Cell HOME_CELL{1, 1};

struct Step {
  int dr = 0;
  int dc = 0;
};

// Direction name to grid step, in the order left, right, up, down.
inline constexpr std::pair<std::string_view, Step> DIRS[] = {
    {"left", {0, -1}}, {"right", {0, 1}}, {"up", {-1, 0}}, {"down", {1, 0}}};

// True for "left", "right", "up", "down".
bool is_dir(std::string_view dir);
// The step of a direction, none for a text that is no direction.
std::optional<Step> dir_step(std::string_view dir);
// OPPOSITE: left <-> right, up <-> down; the empty view for a text that is no direction.
std::string_view opposite(std::string_view dir);

class Layout {
 public:
  // PC name to cell, in the order the placement lists them.
  using Entries = std::vector<std::pair<std::string, Cell>>;

  Layout() = default;
  // A name given twice keeps its first position and takes its last cell, as in a mapping.
  explicit Layout(Entries pos);

  // The mapping this layout was built from, in the same order.
  const Entries& pos() const { return pos_; }
  // The cell of a name, none when the layout does not hold it.
  std::optional<Cell> cell_of(std::string_view name) const;
  // The name in a cell, none when the cell is empty; a later entry of `pos` owns a shared cell.
  std::optional<std::string> at(Cell cell) const;
  // The PC one step from `name` in `dir`, none when the name is unknown or the cell empty.
  std::optional<std::string> neighbor(std::string_view name, std::string_view dir) const;

 private:
  Entries pos_;
  std::map<Cell, std::string> at_;
};

}  // namespace kavrel
