/*
 * Keeps the editable placement of PCs around this PC, which sits at HOME_CELL, and turns it into
 * cell views, menus and a Layout. Entries form a list in order of arrival, and each name appears
 * at most once. Where two entries share a cell, the later one holds it, as in Layout.
 * clients_changed updates the tray text and the auto-hide step and places newly seen PCs on free
 * cells. place and unplace edit the list, and layout() builds the value the neighbour rule uses.
 */
#include "geometry/placement.h"

#include <algorithm>

namespace kavrel {
namespace {

constexpr std::string_view ACCENT = "#2563eb";
constexpr std::string_view MUTED = "#6b7280";
constexpr std::string_view WHITE = "#ffffff";

std::string with_name(std::string_view name, std::string_view rest) {
  std::string text(name);
  text += rest;
  return text;
}

}  // namespace

Placement::Entries Placement::entries_from(
    const std::vector<std::pair<std::string, std::pair<int, int>>>& stored) {
  Entries entries;
  entries.reserve(stored.size());
  // Stored pairs become Cells field by field, in the same order.
  for (const auto& [name, cell] : stored) entries.emplace_back(name, Cell{cell.first, cell.second});
  return entries;
}

Placement::Placement(std::string my_name, Entries entries) : my_name_(std::move(my_name)) {
  // The same merge as Layout: a duplicate name keeps its first position and takes its last cell.
  for (auto& [name, cell] : entries) {
    if (auto it = find(name); it != entries_.end()) {
      it->second = cell;
    } else {
      entries_.emplace_back(std::move(name), cell);
    }
  }
}

Placement::Entries::iterator Placement::find(std::string_view name) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [name](const auto& entry) { return entry.first == name; });
}

Placement::Entries::const_iterator Placement::find(std::string_view name) const {
  return std::find_if(entries_.begin(), entries_.end(),
                      [name](const auto& entry) { return entry.first == name; });
}

bool Placement::taken(Cell cell) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [cell](const auto& entry) { return entry.second == cell; });
}

std::optional<Cell> Placement::cell_of(std::string_view name) const {
  auto it = find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Placement::holder(Cell cell) const {
  // The search runs from the back, so the later of two entries that share a cell holds it.
  auto it = std::find_if(entries_.rbegin(), entries_.rend(),
                         [cell](const auto& entry) { return entry.second == cell; });
  if (it == entries_.rend()) return std::nullopt;
  return it->first;
}

ClientsChange Placement::clients_changed(const std::set<std::string>& connected) {
  ClientsChange change;
  const std::size_t online = connected.size();
  change.tray_title = online > 0 ? "メインPC・" + std::to_string(online) + "台と接続中"
                                 : std::string("メインPC・接続を待っています");
  // Hiding follows the step from none to some, not every further connection.
  change.auto_hide = online > 0 && prev_online_ == 0;
  prev_online_ = online;

  // std::set<std::string> orders by bytes, which for UTF-8 is code-point order.
  for (const auto& name : connected) {
    // A name already listed, even one taken off the grid, is not placed again, so an unplaced PC
    // stays off the grid when it reconnects.
    if (find(name) != entries_.end()) continue;
    auto free = std::find_if(std::begin(GRID_ORDER), std::end(GRID_ORDER),
                             [this](Cell cell) { return !taken(cell); });
    // When every GRID_ORDER cell is taken, the PC stays unlisted and is tried again on the next
    // call.
    if (free == std::end(GRID_ORDER)) continue;
    entries_.emplace_back(name, *free);
    change.log.push_back(
        with_name(name, " を自動で配置しました。違う場所なら、マスをクリックして変えてください。"));
    change.placed = true;
  }
  return change;
}

void Placement::place(std::string_view name, Cell cell) {
  const auto other = holder(cell);
  const auto old = cell_of(name);
  // For example, with A at (0,1) and B at (1,0), place(A,(1,0)) moves B to (0,1), a swap. If A is
  // unlisted, B is dropped from the list entirely; if A is unplaced, B moves to UNPLACED.
  if (other && *other != name) {
    if (old) {
      find(*other)->second = *old;
    } else {
      entries_.erase(find(*other));
    }
  }
  if (auto it = find(name); it != entries_.end()) {
    it->second = cell;
  } else {
    entries_.emplace_back(std::string(name), cell);
  }
}

std::string Placement::unplace(std::string_view name) {
  if (auto it = find(name); it != entries_.end()) {
    // The entry is kept rather than erased, so clients_changed will not place it again
    // automatically.
    it->second = UNPLACED;
  } else {
    entries_.emplace_back(std::string(name), UNPLACED);
  }
  return with_name(name, " をはずしました。マスをクリックすると、また置けます。");
}

CellView Placement::cell_view(Cell cell, const std::set<std::string>& connected) const {
  // The home cell always shows this PC, whatever an entry claims.
  if (cell == HOME_CELL) {
    return {CellView::Kind::Home, my_name_, "このPC\n" + my_name_, ACCENT, WHITE, ACCENT, WHITE};
  }
  const auto name = holder(cell);
  if (!name) return {CellView::Kind::Empty, "", "+", "#fafafa", "#9ca3af", "#f3f4f6", ""};
  if (connected.count(*name) > 0) {
    return {CellView::Kind::Connected,
            *name,
            with_name(*name, "\n● 接続中"),
            "#dcfce7",
            "#166534",
            "#bbf7d0",
            ""};
  }
  return {CellView::Kind::NotConnected,
          *name,
          with_name(*name, "\n○ 未接続"),
          "#f3f4f6",
          MUTED,
          "#e5e7eb",
          ""};
}

std::vector<MenuEntry> Placement::menu(Cell cell, const std::set<std::string>& connected) const {
  std::vector<MenuEntry> menu;
  if (cell == HOME_CELL) return menu;
  std::set<std::string> candidates = connected;
  // The candidates are the connected PCs plus every listed one, placed or not, in std::set order.
  for (const auto& entry : entries_) candidates.insert(entry.first);
  const auto held_by = holder(cell);
  for (const auto& name : candidates) {
    // The cell's current holder is left out; the comparison with the optional is false when the
    // cell is empty.
    if (name == held_by) continue;
    const std::string_view state = connected.count(name) > 0 ? "接続中" : "未接続";
    menu.push_back(
        {MenuEntry::Kind::Place, name + "(" + std::string(state) + ")をここに置く", name});
  }
  // This happens only when nobody is connected or listed.
  if (candidates.empty()) {
    menu.push_back({MenuEntry::Kind::Disabled, "まだ接続しているPCがありません", ""});
  }
  if (held_by) {
    menu.push_back({MenuEntry::Kind::Separator, "", ""});
    menu.push_back({MenuEntry::Kind::Unplace, *held_by + " をはずす", *held_by});
  }
  return menu;
}

Layout Placement::layout() const {
  // This PC comes first at HOME_CELL, and entries on HOME_CELL are dropped, so it holds the home
  // cell. An entry under this PC's own name at another cell would move it there, by Layout's merge
  // rule.
  Layout::Entries pos{{my_name_, HOME_CELL}};
  for (const auto& entry : entries_) {
    if (entry.second != HOME_CELL) pos.push_back(entry);
  }
  return Layout(std::move(pos));
}

}  // namespace kavrel
