/*
 * Checks the Screen rectangle: its last column and row, the edges a point lies on or has passed,
 * the point at a ratio along an edge, clamping into it, and its centre. Ratios run from the first
 * to the last pixel, so on DESK a left-edge ratio is y / 599. Each table-driven test loops over
 * its cases under SCOPED_TRACE, so a failure names the point or side that broke.
 */
#include "geometry/screen.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kavrel {
namespace {

using Hits = std::vector<std::pair<std::string, double>>;

Hits hits_of(const EdgeHits& hits) {
  Hits out;
  // Copying dir into a std::string lets the cases hold string literals and compare them by
  // content.
  for (const auto& hit : hits) out.emplace_back(std::string(hit.dir), hit.ratio);
  return out;
}

const Screen DESK(0, 0, 800, 600);

TEST(ScreenTest, ComputesLastColumnAndRow) {
  EXPECT_EQ(DESK.right(), 799);
  EXPECT_EQ(DESK.bottom(), 599);
  const Screen left_of_primary(-400, 0, 801, 600);
  EXPECT_EQ(left_of_primary.right(), 400);
  // The ratio runs from the left column to the right one: (0 - -400) / (400 - -400) = 0.5.
  EXPECT_DOUBLE_EQ(left_of_primary._rx(0), 0.5);
}

TEST(ScreenTest, TouchingListsEveryEdgeInOrder) {
  struct Case {
    Screen screen;
    double x, y;
    Hits want;
  };
  const Case cases[] = {
      {DESK, 0, 300, {{"left", 300.0 / 599}}},
      {DESK, 0, 0, {{"left", 0.0}, {"up", 0.0}}},
      {DESK, 799, 599, {{"right", 1.0}, {"down", 1.0}}},
      {DESK, 5, 5, {}},
      {DESK, 400, 599, {{"down", 400.0 / 799}}},
      // Beside the rectangle the ratio is not clamped.
      {DESK, -3, 700, {{"left", 700.0 / 599}, {"down", -3.0 / 799}}},
      // Floating-point positions are compared unchanged.
      {DESK, 0.5, 10, {}},
      {DESK, 798.9, 10, {}},
      {DESK, 799.1, 10, {{"right", 10.0 / 599}}},
      // A one-pixel desktop touches all four edges and divides by 1, not by 0.
      {Screen(0, 0, 1, 1), 0, 0, {{"left", 0.0}, {"right", 0.0}, {"up", 0.0}, {"down", 0.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    const Hits got = hits_of(c.screen.touching(c.x, c.y));
    // Asserting on the size first keeps the indexing of want below in range.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.want[i].first);
      EXPECT_DOUBLE_EQ(got[i].second, c.want[i].second);
    }
  }
}

TEST(ScreenTest, CrossingReportsTheFirstEdgeStrictlyPassed) {
  struct Case {
    double x, y;
    std::string dir;
    double ratio;
  };
  const Case cases[] = {
      {-1, 300, "left", 300.0 / 599},
      {-5, -5, "left", -5.0 / 599},  // beyond a corner: only the first direction
      {800, 0, "right", 0.0},
      {400, -1, "up", 400.0 / 799},
      {200, 600, "down", 200.0 / 799},
      {799, 599, "", 0.0},  // on the edge pixel is not beyond it
      {0, 0, "", 0.0},
      {799.5, 300, "right", 300.0 / 599},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    const Crossing got = DESK.crossing(c.x, c.y);
    // When no edge is strictly passed, the direction is empty and the ratio is 0.
    EXPECT_EQ(got.dir, c.dir);
    EXPECT_DOUBLE_EQ(got.ratio, c.ratio);
  }
}

TEST(ScreenTest, EdgePointClampsTheRatioAndMovesInside) {
  struct Case {
    std::string side;
    double ratio;
    long inset;
    Point want;
  };
  // For example, "right" at 0.6 with inset 2 gives x = 799 - 2 = 797 and y = 0.6 * 599 = 359.4,
  // cut to 359. The unknown side "sideways" lands where "down" would.
  const Case cases[] = {
      {"left", 0.5, 2, {2, 299}},  {"up", 0.5, 0, {399, 0}},      {"right", 1.7, 0, {799, 599}},
      {"down", -0.2, 2, {0, 597}}, {"right", 0.6, 2, {797, 359}}, {"sideways", 0.25, 2, {199, 597}},
      {"left", 1.0, 0, {0, 599}},  {"up", 1.0, 3, {799, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side + " " + std::to_string(c.ratio));
    EXPECT_EQ(DESK.edge_point(c.side, c.ratio, c.inset), c.want);
  }
  const Screen offset(-1920, -200, 1920, 1280);
  // x = -1920 + 2 = -1918 and y = -200 + 0.5 * 1279 = 439.5, cut to 439.
  EXPECT_EQ(offset.edge_point("left", 0.5, 2), (Point{-1918, 439}));
  EXPECT_EQ(offset.edge_point("up", 0.0, 0), (Point{-1920, -200}));
}

TEST(ScreenTest, EdgePointTreatsANanRatioAsZero) {
  EXPECT_EQ(DESK.edge_point("left", std::numeric_limits<double>::quiet_NaN()), (Point{0, 0}));
}

TEST(ScreenTest, ClampAndCenter) {
  EXPECT_EQ(DESK.clamp(-50, 900), (Point{0, 599}));
  EXPECT_EQ(DESK.clamp(900, -50), (Point{799, 0}));
  EXPECT_EQ(DESK.clamp(10, 20), (Point{10, 20}));
  EXPECT_EQ(DESK.center(), (Point{400, 300}));
  // The centre adds half the size with integer division: -400 + 801 / 2 = 0 and 601 / 2 = 300.
  EXPECT_EQ(Screen(-400, 0, 801, 601).center(), (Point{0, 300}));
}

}  // namespace
}  // namespace kavrel
