#pragma once
// The screen of the main PC: the security key, the placement grid, the activity log and the
// options; it runs the server and places newly connected sub PCs by itself.
#include <memory>
#include <string>

#include <QString>

#include "geometry/placement.h"
#include "ui/page.h"

class QPushButton;

namespace kavrel {

class App;
class Grid;

// How long the copy button says it copied.
inline constexpr int COPY_RESET_MS = 1500;
// How long after the first sub PC connects the window hides itself, when allowed.
inline constexpr int MAIN_AUTO_HIDE_MS = 3000;

class MainScreen : public Page {
 public:
  // Makes and saves the pairing secret if there is none, builds the screen and starts the
  // server; ends the process with status 1 when the link port is taken. GUI thread.
  explicit MainScreen(App& app);

  // The key as shown, "XXXX-XXXX-XXXX-XXXX", fixed when the screen was built.
  const QString& key() const { return key_; }

  // The rest runs on the GUI thread.
  // Puts the key on the clipboard; the button says so for 1.5 s.
  void copy();
  // The server's set of connected sub PCs changed: icon title, auto-hide, automatic placement.
  void _clients_changed();
  // Opens the popup menu of a cell 20 px right of and below its button; none for the centre.
  void _cell_menu(Cell cell, QPushButton* button);
  // Puts name on cell (the cell's holder moves or loses its entry), then applies the layout.
  void _place(const std::string& name, Cell cell);
  // Takes name off the grid for good, with a log line, then applies the layout.
  void _unplace(const std::string& name);
  // Hands the server a whole new layout, saves the placement and redraws.
  void _apply_layout();
  // Sets every cell button from the placement and the connected names.
  void _draw_grid();

 private:
  void build();
  void swap_changed(bool on);

  App& app_;
  QString key_;
  std::unique_ptr<Placement> placement_;
  QPushButton* copy_button_ = nullptr;
  Grid* grid_ = nullptr;
};

}  // namespace kavrel
