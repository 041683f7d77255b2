#pragma once
// Where the user put each sub PC on the 3 x 3 desk grid, and the rules that change it: newly
// connected PCs find a free cell by themselves, the user moves PCs between cells or takes them
// off, and every cell knows what it shows and what its menu offers. Values in, values out: no
// toolkit, no server, no settings file.
//
// One owner drives it from one thread (the GUI thread of the window, or the main thread of the
// headless main PC):
//  - on every change of the server's connected set: `clients_changed(server.connected())`; set
//    the tray title, start the auto-hide timer when asked, log the returned lines, then apply
//    the layout when `placed`, else only redraw;
//  - to apply the layout: `server.set_layout(layout())`, write `entries()` into the settings
//    under "placement" as name -> [row, col] (order kept, UNPLACED included), save, redraw;
//  - to draw: `cell_view(cell, connected)` for each of the nine cells;
//  - on a click of a cell: show `menu(cell, connected)` (nothing for the centre); a Place entry
//    runs `place(name, cell)` then applies the layout, an Unplace entry logs `unplace(name)`
//    then applies the layout.
// Every method returns at once and takes no lock: the owner's thread is the only caller.
// Texts hold PC names verbatim; a Qt caller doubles '&' in menu and button texts itself.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/layout.h"

namespace kavrel {

// The cells newly connected PCs are put on, first free one first; the centre is never offered.
inline constexpr Cell GRID_ORDER[] = {{1, 2}, {1, 0}, {2, 1}, {0, 1},
                                      {0, 2}, {0, 0}, {2, 2}, {2, 0}};

// What one cell button shows. Colours are "#rrggbb".
struct CellView {
  enum class Kind { Home, Connected, NotConnected, Empty };
  Kind kind = Kind::Empty;
  std::string name;  // the main PC for Home, the holder otherwise, empty for Empty
  std::string text;  // "\n" breaks the line
  std::string_view bg;
  std::string_view fg;
  std::string_view pressed_bg;
  std::string_view pressed_fg;  // empty: keep the toolkit's default
};

// One line of a cell's popup menu, top to bottom.
struct MenuEntry {
  enum class Kind { Place, Unplace, Separator, Disabled };
  Kind kind = Kind::Separator;
  std::string text;  // empty for a separator
  std::string name;  // the PC a Place or Unplace entry acts on; empty otherwise
  bool operator==(const MenuEntry&) const = default;
};

// What a change of the connected set asks of the caller.
struct ClientsChange {
  std::vector<std::string> log;  // one line per PC placed automatically, in placing order
  bool placed = false;           // true: apply the layout; false: redraw only
  std::string tray_title;        // the notification-area icon's title
  bool auto_hide = false;        // the count went from none to some: hide the window later
};

class Placement {
 public:
  using Entries = Layout::Entries;

  // `entries` as loaded from the settings, in file order; a name listed twice keeps its first
  // position and its last cell.
  explicit Placement(std::string my_name, Entries entries = {});
  // Entries from the settings file's (name, (row, column)) pairs, in file order.
  static Entries entries_from(
      const std::vector<std::pair<std::string, std::pair<int, int>>>& stored);

  // The main PC's own name, always at HOME_CELL.
  const std::string& my_name() const { return my_name_; }
  // Every recorded name with its cell, UNPLACED included, in order (new names at the end).
  const Entries& entries() const { return entries_; }
  // The recorded cell of a name (possibly UNPLACED); none when it has no entry.
  std::optional<Cell> cell_of(std::string_view name) const;
  // The name holding a cell; the last entry wins where several share it.
  std::optional<std::string> holder(Cell cell) const;

  // Places each newly connected name without an entry on the first free GRID_ORDER cell, in
  // ascending byte order of the names; a name finding no free cell stays without an entry.
  ClientsChange clients_changed(const std::set<std::string>& connected);
  // Puts `name` on `cell`. The cell's holder takes name's old cell (UNPLACED included), or loses
  // its entry when name had none. A known name keeps its position in the order.
  void place(std::string_view name, Cell cell);
  // Records `name` at UNPLACED, off the grid for good; returns the log line.
  std::string unplace(std::string_view name);

  // What the button of a grid cell shows.
  CellView cell_view(Cell cell, const std::set<std::string>& connected) const;
  // The popup menu of a grid cell; empty for the centre, which opens no menu.
  std::vector<MenuEntry> menu(Cell cell, const std::set<std::string>& connected) const;
  // The layout the server follows: the main PC at HOME_CELL, then every entry not on the centre.
  Layout layout() const;

 private:
  Entries::iterator find(std::string_view name);
  Entries::const_iterator find(std::string_view name) const;
  bool taken(Cell cell) const;

  std::string my_name_;
  Entries entries_;
  std::size_t prev_online_ = 0;  // connected count at the last clients_changed
};

}  // namespace kavrel
