#pragma once
// Readable cells in test failure messages.
#include <ostream>

#include "geometry/layout.h"

namespace kavrel {

inline void PrintTo(const Cell& cell, std::ostream* os) {
  *os << "(" << cell.row << ", " << cell.col << ")";
}

}  // namespace kavrel
