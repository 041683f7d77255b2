/*
 * Maps points on one desktop rectangle to edges and back. The constructor fixes the last column
 * and row, inclusive. _rx and _ry turn a coordinate into a 0..1 fraction of the span from first to
 * last pixel. touching and crossing report edges together with that fraction along the edge, and
 * edge_point turns a fraction back into a pixel on a chosen edge.
 */
#include "geometry/screen.h"

#include <algorithm>
#include <cmath>

namespace kavrel {

// right_ and bottom_ are the last pixel, inclusive: Screen(0, 0, 1920, 1080) gives right 1919 and
// bottom 1079.
Screen::Screen(long x, long y, long w, long h)
    : x_(x), y_(y), w_(w), h_(h), right_(x + w - 1), bottom_(y + h - 1) {}

// The divisor never drops below 1, so a one-pixel (or empty) desktop divides safely.
double Screen::_rx(double x) const {
  return (x - static_cast<double>(x_)) / static_cast<double>(std::max(1L, w_ - 1));
}

double Screen::_ry(double y) const {
  return (y - static_cast<double>(y_)) / static_cast<double>(std::max(1L, h_ - 1));
}

EdgeHits Screen::touching(double x, double y) const {
  EdgeHits hits;
  // Each of the four tests adds at most once, so the four-slot array never overflows; a corner
  // such as (0, 0) yields left and up, both at ratio 0.
  auto add = [&hits](std::string_view dir, double ratio) { hits.hit[hits.size++] = {dir, ratio}; };
  if (x <= static_cast<double>(x_)) add("left", _ry(y));
  if (x >= static_cast<double>(right_)) add("right", _ry(y));
  if (y <= static_cast<double>(y_)) add("up", _rx(x));
  if (y >= static_cast<double>(bottom_)) add("down", _rx(x));
  return hits;
}

Crossing Screen::crossing(double x, double y) const {
  // Only one edge is reported: a point beyond a corner, say (-5, -5), counts as crossing left,
  // with its ratio from _ry(-5), which lies below 0.
  if (x < static_cast<double>(x_)) return {"left", _ry(y)};
  if (x > static_cast<double>(right_)) return {"right", _ry(y)};
  if (y < static_cast<double>(y_)) return {"up", _rx(x)};
  if (y > static_cast<double>(bottom_)) return {"down", _rx(x)};
  return {};
}

Point Screen::edge_point(std::string_view side, double ratio, long inset) const {
  // Written so that a NaN ratio lands on 0.0 instead of reaching the integer conversion.
  if (!(ratio >= 0.0)) {
    ratio = 0.0;
  } else if (ratio > 1.0) {
    ratio = 1.0;
  }
  if (side == "left" || side == "right") {
    // Example on 1920 x 1080 at the origin: ratio 0.5 on the right side gives y = trunc(0.5 *
    // 1079) = 539 and x = 1919 - inset.
    const long y = y_ + static_cast<long>(std::trunc(ratio * static_cast<double>(h_ - 1)));
    return {side == "left" ? x_ + inset : right_ - inset, y};
  }
  const long x = x_ + static_cast<long>(std::trunc(ratio * static_cast<double>(w_ - 1)));
  return {x, side == "up" ? y_ + inset : bottom_ - inset};
}

Point Screen::clamp(long x, long y) const {
  return {std::min(std::max(x, x_), right_), std::min(std::max(y, y_), bottom_)};
}

Point Screen::center() const {
  // Integer division: 1920 x 1080 at the origin gives (960, 540).
  return {x_ + w_ / 2, y_ + h_ / 2};
}

}  // namespace kavrel
