#pragma once
// The widget kit every screen is built from, so that all screens share one look: fonts, the
// colour palette, labels, buttons, cards, the activity log box and stacking helpers.
#include <functional>

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

class QBoxLayout;
class QFrame;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kavrel {

// The palette; every screen takes its colours from here or from the fixed colours below.
struct Colors {
  const char* bg = "#f4f6f8";      // window, screen frames, footer
  const char* card = "#ffffff";    // card background
  const char* accent = "#2563eb";  // primary buttons, the security key, the centre cell
  const char* ok = "#16a34a";      // status dot: connected
  const char* warn = "#d97706";    // status dot: connecting or waiting
  const char* bad = "#dc2626";     // status dot and text: key refused
  const char* muted = "#6b7280";   // secondary text, footer, idle dot, unconnected cells
  const char* cell = "#e5e7eb";    // background of normal buttons
};
inline constexpr Colors COLORS{};

inline constexpr const char* TEXT_COLOR = "#111827";
inline constexpr const char* WHITE = "#ffffff";
inline constexpr const char* PRIMARY_PRESSED = "#1d4ed8";
inline constexpr const char* NORMAL_PRESSED = "#d1d5db";
inline constexpr const char* CARD_BORDER = "#e5e7eb";
inline constexpr const char* LOG_BG = "#f9fafb";
inline constexpr const char* LOG_TEXT = "#374151";

// Font families in order of preference; the first one installed is used.
inline const QStringList FONT_CANDIDATES = {"Yu Gothic UI", "Meiryo UI", "Hiragino Sans",
                                            "Hiragino Kaku Gothic ProN"};

// The first candidate among `installed`, else `fallback`. Pure.
QString choose_family(const QStringList& installed, const QString& fallback);

// A button or menu text that shows `text` as it is: "&" would otherwise mark a shortcut.
QString literal_mnemonic(const QString& text);

// A label that runs a callback when the primary mouse button is pressed on it.
class ClickLabel : public QLabel {
 public:
  ClickLabel(const QString& text, QWidget* parent, std::function<void()> on_click);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void()> on_click_;
};

// Adds w to a vertical stack with `above` and `below` pixels of empty space around it;
// align is 0 (fills the width), Qt::AlignLeft, Qt::AlignRight or Qt::AlignHCenter.
void stack(QBoxLayout* layout, QWidget* w, int above = 0, int below = 0,
           Qt::Alignment align = Qt::AlignLeft);

class Kit {
 public:
  explicit Kit(QString fam) : fam_(std::move(fam)) {}

  const QString& fam() const { return fam_; }
  // The family at `size` points, bold or normal.
  QFont font(int size = 10, bool bold = false) const;
  // A plain-text label; bg none: the parent's background shows through.
  QLabel* label(QWidget* parent, const QString& text, int size = 10, bool bold = false,
                const char* fg = TEXT_COLOR, const char* bg = nullptr) const;
  // A flat push button with a hand cursor; clicking runs command.
  QPushButton* button(QWidget* parent, const QString& text, std::function<void()> command,
                      bool primary = false) const;
  // A white frame with a thin border and a vertical layout inside (margin 16 x 14).
  QFrame* card(QWidget* parent) const;
  // A read-only, flat log box, 5 lines by 60 characters, wrapping anywhere.
  QPlainTextEdit* log_box(QWidget* parent) const;

 private:
  QString fam_;
};

}  // namespace kavrel
