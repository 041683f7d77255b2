/*
 * Builds styled Qt widgets from one font family and the palette constants. Each Kit factory
 * creates a widget under the given parent, sets its font through font() and its colours through a
 * style sheet of its own, and returns it. Callers then place the widget, often with stack().
 * choose_family picks the family a Kit is made with, and literal_mnemonic stops button texts from
 * turning "&" into a shortcut. The log box sizes itself from measured text rather than from font
 * metrics alone.
 */
#include "ui/kit.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QFrame>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace kavrel {

QString choose_family(const QStringList& installed, const QString& fallback) {
  // The order of FONT_CANDIDATES decides the choice, not the order of installed; an empty
  // installed list yields fallback.
  for (const QString& family : FONT_CANDIDATES) {
    if (installed.contains(family)) return family;
  }
  return fallback;
}

QString literal_mnemonic(const QString& text) {
  QString out = text;
  // Doubling each ampersand makes Qt draw a single literal one; "A&B" becomes "A&&B", which shows
  // as A&B with no shortcut.
  return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

ClickLabel::ClickLabel(const QString& text, QWidget* parent, std::function<void()> on_click)
    : QLabel(text, parent), on_click_(std::move(on_click)) {}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
  // The callback runs before the base handler. Other buttons only reach the base, and an empty
  // function is skipped.
  if (event->button() == Qt::LeftButton && on_click_) on_click_();
  QLabel::mousePressEvent(event);
}

void stack(QBoxLayout* layout, QWidget* w, int above, int below, Qt::Alignment align) {
  // A zero gap adds no spacer item at all, so the layout holds only real space.
  if (above) layout->addSpacing(above);
  layout->addWidget(w, 0, align);
  if (below) layout->addSpacing(below);
}

QFont Kit::font(int size, bool bold) const {
  QFont f(fam_);
  f.setPointSize(size);
  f.setBold(bold);
  return f;
}

QLabel* Kit::label(QWidget* parent, const QString& text, int size, bool bold, const char* fg,
                   const char* bg) const {
  // The parent owns the label; the caller gets a raw pointer to place it.
  auto* l = new QLabel(parent);
  // Plain text keeps markup-like input from being rendered as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setFont(font(size, bold));
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A null bg becomes "transparent", so the parent's background shows through.
  l->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background: %2; }")
          .arg(QLatin1String(fg), bg ? QLatin1String(bg) : QLatin1String("transparent")));
  return l;
}

QPushButton* Kit::button(QWidget* parent, const QString& text, std::function<void()> command,
                         bool primary) const {
  // The text is escaped so an "&" in a caption shows instead of becoming a shortcut.
  auto* b = new QPushButton(literal_mnemonic(text), parent);
  b->setFont(font(10, primary));
  b->setCursor(Qt::PointingHandCursor);
  b->setFlat(true);
  const char* bg = primary ? COLORS.accent : COLORS.cell;
  const char* fg = primary ? WHITE : TEXT_COLOR;
  const char* pressed = primary ? PRIMARY_PRESSED : NORMAL_PRESSED;
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                  " padding: 6px 14px; }"
                                  "QPushButton:pressed { background: %3; color: %2; }")
                       .arg(QLatin1String(bg), QLatin1String(fg), QLatin1String(pressed)));
  // The command is moved into the slot; an empty command makes a click do nothing.
  QObject::connect(b, &QPushButton::clicked, [command = std::move(command)] {
    if (command) command();
  });
  return b;
}

QFrame* Kit::card(QWidget* parent) const {
  auto* c = new QFrame(parent);
  // The object name scopes the selector, so frames nested inside the card do not inherit its
  // border.
  c->setObjectName(QStringLiteral("kavrelCard"));
  c->setStyleSheet(QStringLiteral("QFrame#kavrelCard { background: %1; border: 1px solid %2; }")
                       .arg(QLatin1String(COLORS.card), QLatin1String(CARD_BORDER)));
  auto* layout = new QVBoxLayout(c);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(0);
  return c;
}

QPlainTextEdit* Kit::log_box(QWidget* parent) const {
  auto* box = new QPlainTextEdit(parent);
  box->setReadOnly(true);
  box->setFont(font(9));
  box->setFrameShape(QFrame::NoFrame);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setWordWrapMode(QTextOption::WrapAnywhere);
  box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; }")
                         .arg(QLatin1String(LOG_BG), QLatin1String(LOG_TEXT)));
  QFontMetrics metrics(box->font());
  // The document margin applies on both sides, hence the doubling.
  int margin = static_cast<int>(box->document()->documentMargin()) * 2;
  // The width fits 60 digit advances plus both margins.
  box->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('0')) * 60 + margin);
  // The log is Japanese, drawn from a fallback font with taller lines than the primary one:
  // measure five lines of it as laid out, not the primary font's line spacing.
  QTextDocument probe;
  probe.setDefaultFont(box->font());
  probe.setDocumentMargin(box->document()->documentMargin());
  probe.setPlainText(QStringLiteral("あ\nあ\nあ\nあ\nあ"));
  const int five_lines = static_cast<int>(std::ceil(probe.size().height()));
  // The taller of the measured five lines and five primary-font lines wins, so neither font's
  // lines are cut.
  box->setFixedHeight(std::max(five_lines, metrics.lineSpacing() * 5 + margin));
  return box;
}

}  // namespace kavrel
