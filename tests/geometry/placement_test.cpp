/*
 * Tests Placement, which keeps the ordered list of sub PCs and their cells around a main PC.
 * clients_changed() puts newly connected PCs on free cells and reports log lines, the tray title
 * and auto-hide; place() swaps or evicts a cell's holder; unplace() keeps an entry off the grid.
 * layout() turns the entries into a Layout with the main PC at the centre, while cell_view() and
 * menu() build what one cell shows and offers. The helpers build the exact log line expected for
 * an automatic placement and flatten a menu to its texts.
 */
#include "geometry/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cell_print.h"

namespace kavrel {
namespace {

using Entries = Placement::Entries;
using Names = std::set<std::string>;

std::string placed_line(const std::string& name) {
  // The expected text must match Placement's log line character for character.
  return name + " を自動で配置しました。違う場所なら、マスをクリックして変えてください。";
}

std::vector<std::string> texts(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& entry : menu) {
    // Separators are compared as "---" because their text is not checked.
    out.push_back(entry.kind == MenuEntry::Kind::Separator ? "---" : entry.text);
  }
  return out;
}

// Eight sub PCs filling every cell around the main PC.
Entries full_grid() {
  Entries entries;
  int i = 0;
  // The cells follow GRID_ORDER, whose first four the tests below show as (1, 2), (1, 0), (2, 1),
  // then (0, 1) for pc3.
  for (const Cell cell : GRID_ORDER) entries.push_back({"pc" + std::to_string(i++), cell});
  return entries;
}

TEST(PlacementTest, NewlyConnectedPcsTakeFreeCellsInNameOrder) {
  struct Case {
    const char* what;
    Entries before;
    Names connected;
    Entries after;
    std::vector<std::string> log;
  };
  // Free cells are taken in GRID_ORDER, the names in byte order: "Z" (0x5A) comes before "b"
  // (0x62), and the UTF-8 "é" (0xC3 first) comes last.
  const Case cases[] = {
      {"first PC goes right of the main PC", {}, {"A"}, {{"A", {1, 2}}}, {placed_line("A")}},
      {"two at once: the smaller name first",
       {},
       {"pc-b", "pc-a"},
       {{"pc-a", {1, 2}}, {"pc-b", {1, 0}}},
       {placed_line("pc-a"), placed_line("pc-b")}},
      {"code-point order, not case-folded or local",
       {},
       {"é", "b", "Z"},
       {{"Z", {1, 2}}, {"b", {1, 0}}, {"é", {2, 1}}},
       {placed_line("Z"), placed_line("b"), placed_line("é")}},
      {"cells held by PCs not connected are not free",
       {{"old", {1, 2}}, {"gone", {1, 0}}},
       {"new"},
       {{"old", {1, 2}}, {"gone", {1, 0}}, {"new", {2, 1}}},
       {placed_line("new")}},
      {"a PC taken off stays off when it connects again",
       {{"off", UNPLACED}},
       {"off"},
       {{"off", UNPLACED}},
       {}},
      {"a known PC is not moved", {{"A", {0, 0}}}, {"A"}, {{"A", {0, 0}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Placement placement("M", c.before);
    // clients_changed changes the placement itself and returns a summary of what happened.
    const ClientsChange change = placement.clients_changed(c.connected);
    EXPECT_EQ(placement.entries(), c.after);
    EXPECT_EQ(change.log, c.log);
    // In every case here, placed is true exactly when a log line was written.
    EXPECT_EQ(change.placed, !c.log.empty());
  }
}

TEST(PlacementTest, NinthPcFindsNoCellButIsOfferedEverywhere) {
  // All eight cells are held and their eight PCs are connected, so the ninth name has nowhere to
  // go.
  Placement placement("M", full_grid());
  Names connected = {"pc0", "pc1", "pc2", "pc3", "pc4", "pc5", "pc6", "pc7", "ninth"};
  const ClientsChange change = placement.clients_changed(connected);
  EXPECT_FALSE(change.placed);
  EXPECT_TRUE(change.log.empty());
  EXPECT_FALSE(placement.cell_of("ninth"));

  for (const Cell cell : GRID_ORDER) {
    const auto menu = placement.menu(cell, connected);
    // A connected PC without a cell is still offered on each of the eight cells.
    const MenuEntry want{MenuEntry::Kind::Place, "ninth(接続中)をここに置く", "ninth"};
    EXPECT_NE(std::find(menu.begin(), menu.end(), want), menu.end());
  }

  // Put on a cell, it pushes that cell's holder out of the placement altogether.
  placement.place("ninth", {0, 1});
  // Placing the ninth PC on (0, 1) removes pc3's entry entirely rather than marking it off the
  // grid, and the newcomer is appended last.
  EXPECT_EQ(placement.holder({0, 1}), "ninth");
  EXPECT_FALSE(placement.cell_of("pc3"));
  EXPECT_EQ(placement.entries().back().first, "ninth");
}

TEST(PlacementTest, PlaceSwapsWithTheCellsHolder) {
  struct Case {
    const char* what;
    Entries before;
    std::string name;
    Cell cell;
    Entries after;
  };
  // The holder's fate depends on the mover: a placed mover swaps cells with it, an off-grid mover
  // sends it off the grid, and a mover with no entry removes its entry.
  const Case cases[] = {
      {"placed onto placed: the two swap",
       {{"A", {1, 2}}, {"B", {0, 0}}},
       "A",
       {0, 0},
       {{"A", {0, 0}}, {"B", {1, 2}}}},
      {"off the grid onto placed: the holder goes off the grid",
       {{"A", UNPLACED}, {"B", {0, 0}}},
       "A",
       {0, 0},
       {{"A", {0, 0}}, {"B", UNPLACED}}},
      {"no entry onto placed: the holder loses its entry, the newcomer goes last",
       {{"B", {0, 0}}, {"C", {2, 2}}},
       "A",
       {0, 0},
       {{"C", {2, 2}}, {"A", {0, 0}}}},
      {"onto an empty cell: nobody else moves",
       {{"A", {1, 2}}, {"B", {0, 0}}},
       "A",
       {2, 1},
       {{"A", {2, 1}}, {"B", {0, 0}}}},
      {"onto its own cell: nothing changes", {{"A", {1, 2}}}, "A", {1, 2}, {{"A", {1, 2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Placement placement("M", c.before);
    placement.place(c.name, c.cell);
    EXPECT_EQ(placement.entries(), c.after);
  }
}

TEST(PlacementTest, PcThatLostItsEntryIsPlacedAgainWhenACellIsFree) {
  Placement placement("M", {{"B", {1, 2}}});
  // A has no entry, so placing it on (1, 2) drops B's entry; when both connect, B is placed again
  // as a newcomer on the next free cell, (1, 0).
  placement.place("A", {1, 2});
  const ClientsChange change = placement.clients_changed({"A", "B"});
  EXPECT_EQ(change.log, std::vector<std::string>{placed_line("B")});
  EXPECT_EQ(placement.cell_of("B"), (Cell{1, 0}));
}

TEST(PlacementTest, UnplaceTakesThePcOffTheLayout) {
  Placement placement("M", {{"A", {1, 2}}, {"B", {0, 0}}});
  // unplace returns its message and keeps the entry, marked UNPLACED, in its old position.
  EXPECT_EQ(placement.unplace("A"), "A をはずしました。マスをクリックすると、また置けます。");
  EXPECT_EQ(placement.entries(), (Entries{{"A", UNPLACED}, {"B", {0, 0}}}));

  const Layout layout = placement.layout();
  EXPECT_EQ(layout.neighbor("M", "right"), std::nullopt);
  // An unplaced PC has no neighbours, and its old cell no longer counts as M's right neighbour.
  for (const auto& [dir, step] : DIRS) EXPECT_EQ(layout.neighbor("A", dir), std::nullopt);

  // Unlike a PC that lost its entry, an unplaced PC is not placed again when it connects.
  EXPECT_FALSE(placement.clients_changed({"A"}).placed);
  EXPECT_EQ(placement.cell_of("A"), UNPLACED);
}

TEST(PlacementTest, LayoutPutsTheMainPcInTheCentre) {
  // An entry on the centre (a hand-edited settings file) never displaces the main PC.
  const Placement placement("M", {{"A", {1, 2}}, {"X", {1, 1}}, {"B", UNPLACED}, {"C", {0, 1}}});
  const Layout layout = placement.layout();
  EXPECT_EQ(layout.pos(),
            (Layout::Entries{{"M", {1, 1}}, {"A", {1, 2}}, {"B", UNPLACED}, {"C", {0, 1}}}));
  EXPECT_EQ(layout.neighbor("M", "right"), "A");
  EXPECT_EQ(layout.neighbor("C", "down"), "M");
}

TEST(PlacementTest, TrayTitleAndAutoHideFollowTheConnectedCount) {
  struct Step {
    Names connected;
    std::string title;
    bool auto_hide;
  };
  // Auto-hide is true only when the count goes from none to one (steps two and six); dropping from
  // two to one (step four) leaves it false.
  const Step steps[] = {
      {{}, "メインPC・接続を待っています", false},  {{"A"}, "メインPC・1台と接続中", true},
      {{"A", "B"}, "メインPC・2台と接続中", false}, {{"B"}, "メインPC・1台と接続中", false},
      {{}, "メインPC・接続を待っています", false},  {{"B"}, "メインPC・1台と接続中", true},
  };
  Placement placement("M");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.title);
    const ClientsChange change = placement.clients_changed(step.connected);
    EXPECT_EQ(change.tray_title, step.title);
    EXPECT_EQ(change.auto_hide, step.auto_hide);
  }
}

TEST(PlacementTest, CellViewShowsHolderAndConnectionState) {
  // B and C share (0, 0), so that cell shows C.
  const Placement placement("Main", {{"A", {1, 2}}, {"B", {0, 0}}, {"C", {0, 0}}});
  const Names connected = {"A"};
  struct Case {
    Cell cell;
    CellView::Kind kind;
    std::string text, bg, fg, pressed_bg, pressed_fg;
  };
  // The centre always shows the main PC; other cells depend on their holder and on whether it is
  // connected, and only the centre has a pressed foreground colour.
  const Case cases[] = {
      {{1, 1}, CellView::Kind::Home, "このPC\nMain", "#2563eb", "#ffffff", "#2563eb", "#ffffff"},
      {{1, 2}, CellView::Kind::Connected, "A\n● 接続中", "#dcfce7", "#166534", "#bbf7d0", ""},
      // Of two names on one cell the later one shows.
      {{0, 0}, CellView::Kind::NotConnected, "C\n○ 未接続", "#f3f4f6", "#6b7280", "#e5e7eb", ""},
      {{2, 2}, CellView::Kind::Empty, "+", "#fafafa", "#9ca3af", "#f3f4f6", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CellView view = placement.cell_view(c.cell, connected);
    EXPECT_EQ(view.kind, c.kind);
    EXPECT_EQ(view.text, c.text);
    EXPECT_EQ(view.bg, c.bg);
    EXPECT_EQ(view.fg, c.fg);
    EXPECT_EQ(view.pressed_bg, c.pressed_bg);
    EXPECT_EQ(view.pressed_fg, c.pressed_fg);
  }
}

TEST(PlacementTest, MenuOffersEveryOtherKnownPcThenTakingTheHolderOff) {
  struct Case {
    const char* what;
    Entries entries;
    Names connected;
    Cell cell;
    std::vector<std::string> want;
  };
  // Names are offered in name order without duplicates: d, placed and connected, appears once; the
  // holder appears only as the entry after the separator, and the centre gets no menu.
  const Case cases[] = {
      {"nothing known yet", {}, {}, {0, 0}, {"まだ接続しているPCがありません"}},
      {"the centre opens no menu", {{"A", {1, 2}}}, {"A"}, {1, 1}, {}},
      {"the holder is the only name", {{"A", {1, 2}}}, {}, {1, 2}, {"---", "A をはずす"}},
      {"placed, off-grid and connected names in order, holder left out",
       {{"c", {1, 2}}, {"a", UNPLACED}, {"d", {0, 0}}},
       {"b", "d"},
       {1, 2},
       {"a(未接続)をここに置く", "b(接続中)をここに置く", "d(接続中)をここに置く", "---",
        "c をはずす"}},
      {"an empty cell offers no taking off",
       {{"c", {1, 2}}},
       {"c"},
       {2, 2},
       {"c(接続中)をここに置く"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Placement placement("M", c.entries);
    EXPECT_EQ(texts(placement.menu(c.cell, c.connected)), c.want);
  }
}

TEST(PlacementTest, MenuEntriesCarryTheirActionAndName) {
  const Placement placement("M", {{"A", {1, 2}}});
  const auto menu = placement.menu({1, 2}, {"B"});
  // One Place entry for B, a separator, then the Unplace entry for the holder A.
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0], (MenuEntry{MenuEntry::Kind::Place, "B(接続中)をここに置く", "B"}));
  EXPECT_EQ(menu[1].kind, MenuEntry::Kind::Separator);
  EXPECT_EQ(menu[2], (MenuEntry{MenuEntry::Kind::Unplace, "A をはずす", "A"}));
  const auto empty = Placement("M").menu({0, 0}, {});
  ASSERT_EQ(empty.size(), 1u);
  // With nothing known, the menu is a single disabled entry.
  EXPECT_EQ(empty[0].kind, MenuEntry::Kind::Disabled);
}

}  // namespace
}  // namespace kavrel
