#pragma once
// A screen of the window (one page at a time): built into a fresh frame, owns its own fields, and
// is replaced as a whole when another screen is shown.

namespace kavrel {

class Page {
 public:
  virtual ~Page() = default;
};

}  // namespace kavrel
