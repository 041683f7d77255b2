#pragma once
// The bounds of one PC's whole desktop and the edge arithmetic of switching. A plain value.
#include <array>
#include <cstddef>
#include <string_view>

namespace kavrel {

struct Point {
  long x = 0;
  long y = 0;
  bool operator==(const Point&) const = default;
};

// One edge a point touches or lies beyond; `dir` is one of the direction names.
struct EdgeHit {
  std::string_view dir;
  double ratio = 0.0;
};

// At most four hits, in the order left, right, up, down.
struct EdgeHits {
  std::array<EdgeHit, 4> hit{};
  std::size_t size = 0;
  const EdgeHit* begin() const { return hit.data(); }
  const EdgeHit* end() const { return hit.data() + size; }
  bool empty() const { return size == 0; }
};

// `dir` is empty when the point lies inside.
struct Crossing {
  std::string_view dir;
  double ratio = 0.0;
};

class Screen {
 public:
  Screen(long x, long y, long w, long h);

  long x() const { return x_; }
  long y() const { return y_; }
  long w() const { return w_; }
  long h() const { return h_; }
  long right() const { return right_; }
  long bottom() const { return bottom_; }

  // Relative column / row of a coordinate: 0.0 at the first, 1.0 at the last pixel.
  double _rx(double x) const;
  double _ry(double y) const;

  // Every edge the point lies on or beyond (inclusive), in the order left, right, up, down.
  EdgeHits touching(double x, double y) const;
  // The first edge the point lies strictly beyond, in the order left, right, up, down.
  Crossing crossing(double x, double y) const;
  // The point on edge `side` at `ratio` (clamped to 0..1), moved `inset` pixels inside.
  // A side that is no direction name counts as "down".
  Point edge_point(std::string_view side, double ratio, long inset = 0) const;
  // The point moved into the rectangle.
  Point clamp(long x, long y) const;
  // (x + w div 2, y + h div 2): where the pointer comes home without an edge.
  Point center() const;

  bool operator==(const Screen&) const = default;

 private:
  long x_, y_, w_, h_, right_, bottom_;
};

}  // namespace kavrel
