#pragma once
// The first screen of a fresh installation: use this PC as the main PC or as a sub PC.
#include "ui/page.h"

namespace kavrel {

class App;

class ChooseScreen : public Page {
 public:
  // Builds the screen in a new frame of app's window. GUI thread.
  explicit ChooseScreen(App& app);
};

}  // namespace kavrel
