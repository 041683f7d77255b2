/*
 * Checks the direction helpers and Layout's grid lookups. Direction names are compared
 * case-sensitively, neighbor() returns a name only for a placed entry whose adjacent cell inside
 * the grid is held, and entries that share a cell or repeat a name resolve in fixed ways.
 */
#include "geometry/layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cell_print.h"

namespace kavrel {
namespace {

TEST(DirectionTest, OppositeAndSteps) {
  EXPECT_EQ(opposite("left"), "right");
  EXPECT_EQ(opposite("right"), "left");
  EXPECT_EQ(opposite("up"), "down");
  EXPECT_EQ(opposite("down"), "up");
  // Case matters: a capitalised name is not a direction and has an empty opposite.
  EXPECT_EQ(opposite("Left"), "");
  EXPECT_TRUE(is_dir("down"));
  EXPECT_FALSE(is_dir(""));
  EXPECT_FALSE(is_dir("north"));
  ASSERT_TRUE(dir_step("up"));
  // Going up lowers the row by one and leaves the column unchanged.
  EXPECT_EQ(dir_step("up")->dr, -1);
  EXPECT_EQ(dir_step("up")->dc, 0);
}

TEST(LayoutTest, NeighborFollowsTheGrid) {
  // M sits at the centre (1, 1), A to its right at (1, 2), B above A at (0, 2), and Off is not on
  // the grid.
  const Layout layout({{"M", {1, 1}}, {"A", {1, 2}}, {"B", {0, 2}}, {"Off", UNPLACED}});
  struct Case {
    std::string name, dir;
    std::optional<std::string> want;
  };
  // Each case looks one step from a name; unknown and unplaced names yield no neighbour in all
  // four directions.
  const Case cases[] = {
      {"M", "right", "A"},
      {"A", "left", "M"},
      {"A", "up", "B"},
      {"B", "down", "A"},
      {"A", "right", std::nullopt},  // (1, 3) lies outside the grid
      {"M", "up", std::nullopt},     // empty cell
      {"Z", "left", std::nullopt},   // unknown name, in every direction
      {"Z", "right", std::nullopt},
      {"Z", "up", std::nullopt},
      {"Z", "down", std::nullopt},
      {"Off", "left", std::nullopt},  // off the grid: no neighbours
      {"Off", "right", std::nullopt},
      {"Off", "up", std::nullopt},
      {"Off", "down", std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace labels a failing iteration with the name and direction.
    SCOPED_TRACE(c.name + " " + c.dir);
    EXPECT_EQ(layout.neighbor(c.name, c.dir), c.want);
  }
}

TEST(LayoutTest, LaterEntryOwnsASharedCell) {
  // A and B both claim (0, 1); B, listed later, is what M sees above it, while A still finds M
  // below its own cell.
  const Layout layout({{"M", {1, 1}}, {"A", {0, 1}}, {"B", {0, 1}}});
  EXPECT_EQ(layout.neighbor("M", "up"), "B");
  EXPECT_EQ(layout.neighbor("A", "down"), "M");
}

TEST(LayoutTest, NameGivenTwiceKeepsFirstPositionAndLastCell) {
  // A is listed twice: it keeps its first slot in pos() but takes its last cell, (1, 2), which
  // leaves (0, 0) empty.
  const Layout layout({{"A", {0, 0}}, {"B", {2, 2}}, {"A", {1, 2}}});
  ASSERT_EQ(layout.pos().size(), 2u);
  EXPECT_EQ(layout.pos()[0].first, "A");
  EXPECT_EQ(layout.cell_of("A"), (Cell{1, 2}));
  EXPECT_EQ(layout.at({0, 0}), std::nullopt);
  EXPECT_EQ(layout.at({1, 2}), "A");
}

}  // namespace
}  // namespace kavrel
