#pragma once
// The placement grid on the main-PC screen: nine cell buttons that show what the placement
// model says of each cell, and the popup menu a cell opens. The rules themselves live in the
// model; this is only their look.
#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QPushButton>
#include <QString>

#include "geometry/placement.h"

class QMenu;

namespace kavrel {

class Kit;

// Where a cell's text wraps at most, in pixels.
inline constexpr int CELL_WRAP_PX = 130;

// One flat cell button, 14 characters wide and 3 lines high. Its text is painted as given (a PC
// name may hold '&' or '<') and wraps at word ends, or anywhere within a long word.
class CellButton : public QPushButton {
 public:
  CellButton(const Kit& kit, QWidget* parent);

  // Shows a cell's text and colours. GUI thread.
  void show_view(const CellView& view);
  // The text shown, exactly as given to show_view.
  const QString& shown_text() const { return text_; }
  // The text colour while not pressed, and while pressed.
  QColor text_color() const { return fg_; }
  QColor pressed_text_color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor fg_;
  QColor pressed_fg_;  // invalid: the toolkit's default button text colour
};

// The three rows of three cell buttons with 3 px around each. A click runs on_click with the
// cell and its button.
class Grid : public QFrame {
 public:
  using Click = std::function<void(Cell, QPushButton*)>;

  // GUI thread.
  Grid(const Kit& kit, QWidget* parent, Click on_click);

  // The button of a cell (rows and columns 0..2).
  CellButton* cell(Cell c) const { return cells_[c.row][c.col]; }
  // Sets every button from the model and the connected names. GUI thread.
  void draw(const Placement& placement, const std::set<std::string>& connected);

 private:
  std::array<std::array<CellButton*, 3>, 3> cells_{};
};

// A cell's popup menu from the model's entries, font size 10; choosing a Place entry runs
// on_place with its PC's name, an Unplace entry on_unplace. The menu deletes itself once
// closed. GUI thread.
QMenu* make_cell_menu(const Kit& kit, QWidget* parent, const std::vector<MenuEntry>& entries,
                      std::function<void(const std::string&)> on_place,
                      std::function<void(const std::string&)> on_unplace);

}  // namespace kavrel
