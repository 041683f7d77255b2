/*
 * Cell buttons size themselves from font metrics and paint their own text with QTextLayout, so a
 * name is drawn literally and wrapped inside the button. Grid lays out nine of them in a 3 x 3
 * layout and passes each click on with that button's cell. draw pushes the placement model's
 * CellView for every cell into show_view. make_cell_menu turns the model's MenuEntry list into a
 * menu that deletes itself, whose actions call on_place or on_unplace with the entry's name.
 */
#include "ui/grid.h"

#include <algorithm>

#include <QAction>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

#include "ui/kit.h"

namespace kavrel {

namespace {

constexpr int CELL_CHARS = 14;
constexpr int CELL_LINES = 3;
constexpr int CELL_PAD_X = 6;
constexpr int CELL_PAD_Y = 4;
constexpr int CELL_GAP = 3;  // empty space on every side of a cell

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CellButton::CellButton(const Kit& kit, QWidget* parent) : QPushButton(parent) {
  setFont(kit.font(10));
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  QFontMetrics metrics(font());
  // If '0' is 7 px wide and a line is 16 px, the button is 7 × 14 + 12 = 110 px wide and 16 × 3 +
  // 8 = 56 px high.
  setFixedSize(metrics.horizontalAdvance(QLatin1Char('0')) * CELL_CHARS + 2 * CELL_PAD_X,
               metrics.lineSpacing() * CELL_LINES + 2 * CELL_PAD_Y);
}

void CellButton::show_view(const CellView& view) {
  text_ = qs(view.text);
  // Kept for accessibility tools; the painted text is text_ itself.
  setText(literal_mnemonic(text_));
  fg_ = QColor(qs(view.fg));
  // An empty pressed_fg leaves the colour invalid, so pressed_text_color falls back to the
  // palette's ButtonText.
  pressed_fg_ = view.pressed_fg.empty() ? QColor() : QColor(qs(view.pressed_fg));
  setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; }"
                               "QPushButton:pressed { background: %2; }")
                    .arg(qs(view.bg), qs(view.pressed_bg)));
  update();
}

QColor CellButton::pressed_text_color() const {
  return pressed_fg_.isValid() ? pressed_fg_ : palette().color(QPalette::ButtonText);
}

void CellButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();  // the background only; the text follows
  painter.drawControl(QStyle::CE_PushButton, option);

  QString text = text_;
  // QTextLayout does not break at '\n', but it always breaks at QChar::LineSeparator.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, font());
  QTextOption text_option(Qt::AlignHCenter);
  text_option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(text_option);
  // Never wider than the button, so nothing is cut at the sides.
  const qreal wrap = std::min<qreal>(CELL_WRAP_PX, width() - 2 * CELL_PAD_X);
  qreal height = 0;
  layout.beginLayout();
  // Lines are stacked from y = 0. The accumulated height is used to centre the block vertically.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(wrap);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();

  painter.setPen(isDown() ? pressed_text_color() : fg_);
  // Keeps text longer than three lines from painting outside the button.
  painter.setClipRect(rect());
  // For the 110 px example, x = (110 − 98) / 2 = 6, which equals the side padding.
  layout.draw(&painter, QPointF((width() - wrap) / 2, (this->height() - height) / 2));
}

Grid::Grid(const Kit& kit, QWidget* parent, Click on_click) : QFrame(parent) {
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(CELL_GAP, CELL_GAP, CELL_GAP, CELL_GAP);
  // The 3 px margin plus half of the 6 px spacing gives each cell 3 px of space on every side.
  layout->setSpacing(2 * CELL_GAP);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      auto* button = new CellButton(kit, this);
      button->setObjectName(QStringLiteral("cell_%1_%2").arg(r).arg(c));
      const Cell cell{r, c};
      QObject::connect(button, &QPushButton::clicked, this,
                       [on_click, cell, button] { on_click(cell, button); });
      layout->addWidget(button, r, c);
      cells_[r][c] = button;
    }
  }
}

void Grid::draw(const Placement& placement, const std::set<std::string>& connected) {
  for (int r = 0; r < 3; ++r) {
    // Every button is set on each call, from the model's view of that cell.
    for (int c = 0; c < 3; ++c) cells_[r][c]->show_view(placement.cell_view({r, c}, connected));
  }
}

QMenu* make_cell_menu(const Kit& kit, QWidget* parent, const std::vector<MenuEntry>& entries,
                      std::function<void(const std::string&)> on_place,
                      std::function<void(const std::string&)> on_unplace) {
  auto* menu = new QMenu(parent);
  // The menu is deleted after it closes, so callers must not keep the pointer past that.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setTearOffEnabled(false);
  menu->setFont(kit.font(10));
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        menu->addSeparator();
        break;
      case MenuEntry::Kind::Disabled:
        menu->addAction(literal_mnemonic(qs(entry.text)))->setEnabled(false);
        break;
      case MenuEntry::Kind::Place:
      case MenuEntry::Kind::Unplace: {
        auto& run = entry.kind == MenuEntry::Kind::Place ? on_place : on_unplace;
        QAction* action = menu->addAction(literal_mnemonic(qs(entry.text)));
        QObject::connect(action, &QAction::triggered, menu,
                         [run, name = entry.name] { run(name); });
        break;
      }
    }
  }
  return menu;
}

}  // namespace kavrel
