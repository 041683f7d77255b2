#pragma once
// The screen of the main PC: the security key, the activity log and the options; it runs the
// server and places newly connected sub PCs by itself.
#include <memory>
#include <string>

#include <QString>

#include "geometry/placement.h"
#include "ui/page.h"

class QPushButton;

namespace kavrel {

class App;

class MainScreen : public Page {
 public:
  // Builds the screen and starts the server; ends the process with status 1 when the link
  // port is taken. GUI thread.
  explicit MainScreen(App& app);

 private:
  void copy();
  void clients_changed();
  void apply_layout();

  App& app_;
  std::string my_name_;
  QString key_;
  std::unique_ptr<Placement> placement_;
  QPushButton* copy_button_ = nullptr;
};

}  // namespace kavrel
