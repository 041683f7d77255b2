#pragma once
// The capture of a system that offers none: reports a fixed desktop and captures nothing, so the
// main PC still admits sub PCs and relays clipboard text.
#include "capture/capture.h"

namespace kavrel {

class NullCapture : public Capture {
 public:
  explicit NullCapture(Screen screen) : screen_(screen) {}
  // The desktop given at construction; any thread.
  Screen screen() override { return screen_; }
  // Nothing to start; returns at once.
  void start() override {}
  // Nothing to park; returns at once.
  void enter_remote() override {}
  // Nothing to give back; returns at once.
  void leave_remote(long, long) override {}

 private:
  const Screen screen_;
};

}  // namespace kavrel
