#pragma once
// The injector of a system that offers none: a fixed 1920 x 1080 desktop whose pointer is
// wherever it was last placed; injects nothing.
#include "inject/injector.h"

namespace kavrel {

class NullInjector : public Injector {
 public:
  // The fixed desktop; run thread.
  Screen screen() override { return Screen(0, 0, 1920, 1080); }
  // Where move_to last placed the pointer (the centre at first); run thread.
  std::pair<double, double> get_pos() override { return {x_, y_}; }
  // Remembers (x, y); run thread.
  void move_to(long x, long y) override {
    x_ = static_cast<double>(x);
    y_ = static_cast<double>(y);
  }
  // Nothing to inject; run thread.
  void button(int, int) override {}
  // Nothing to inject; run thread.
  void key(int, int, bool, bool) override {}

 private:
  double x_ = 960.0;  // run thread only
  double y_ = 540.0;  // run thread only
};

}  // namespace kavrel
