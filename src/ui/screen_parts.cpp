/*
 * Builds the parts both screens share and appends each one to a frame whose layout is a
 * QVBoxLayout, using stack(). Each function makes its own holder frame, so a screen only adds its
 * extra widgets to the part returned. App supplies the fonts, labels, buttons, card, log box and
 * check boxes.
 */
#include "ui/screen_parts.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/app.h"

namespace kavrel {

// Zero margins and spacing keep the row's contents flush with the card's own margins.
QHBoxLayout* row(QFrame* parent, QFrame** out) {
  auto* holder = new QFrame(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (out) *out = holder;
  return layout;
}

QPushButton* top_row(App& app, QFrame* frame, const QString& title) {
  QFrame* holder = nullptr;
  QHBoxLayout* layout = row(frame, &holder);
  layout->addWidget(app.label(holder, title, 16, true), 0, Qt::AlignLeft);
  layout->addStretch(1);
  QPushButton* change =
      app.button(holder, QStringLiteral("使い方を変更"), [&app] { app.change_mode(); });
  change->setFont(app.font(9));
  // This style replaces the Kit button's style; its pressed background equals the normal one, so
  // pressing shows no colour change.
  change->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                       " padding: 6px 14px; }"
                                       "QPushButton:pressed { background: %1; color: %2; }")
                            .arg(QLatin1String(COLORS.bg), QLatin1String(COLORS.muted)));
  layout->addWidget(change, 0, Qt::AlignRight);
  stack(static_cast<QVBoxLayout*>(frame->layout()), holder, 0, 0, Qt::Alignment());
  return change;
}

QFrame* log_card(App& app, QFrame* frame) {
  QFrame* card = app.card(frame);
  auto* inner = static_cast<QVBoxLayout*>(card->layout());
  stack(inner, app.label(card, QStringLiteral("お知らせ"), 10, true, COLORS.muted));
  // An empty alignment lets the log box fill the card's width.
  stack(inner, app.make_log(card), 4, 0, Qt::Alignment());
  stack(static_cast<QVBoxLayout*>(frame->layout()), card, 8, 8, Qt::Alignment());
  return card;
}

QFrame* bottom_frame(App& app, QFrame* frame) {
  auto* bottom = new QFrame(frame);
  auto* layout = new QVBoxLayout(bottom);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // App adds its start-at-log-in and auto-hide check boxes into bottom, above anything the screen
  // adds later.
  app.autostart_check(bottom);
  app.auto_hide_check(bottom);
  stack(static_cast<QVBoxLayout*>(frame->layout()), bottom, 6, 0, Qt::Alignment());
  return bottom;
}

}  // namespace kavrel
