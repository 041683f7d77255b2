#pragma once
// Pieces the main-PC and sub-PC screens share: the top row with the change-of-mode button,
// the log card and the bottom frame with the options.
#include <QString>

class QFrame;
class QHBoxLayout;
class QPushButton;

namespace kavrel {

class App;

// A row filling the width: `title` (16 bold) at the left, the flat "使い方を変更" button at
// the right running change_mode. Returns the button. GUI thread.
QPushButton* top_row(App& app, QFrame* frame, const QString& title);
// The card "お知らせ" with the activity log box, spacing 8 above and below. GUI thread.
QFrame* log_card(App& app, QFrame* frame);
// A frame filling the width, 6 px below what frame holds, with the start-at-log-in and the
// auto-hide check boxes. Returns it so a screen can add more below. GUI thread.
QFrame* bottom_frame(App& app, QFrame* frame);
// A frame with no margins and a horizontal layout, for a row in a card or a frame.
QHBoxLayout* row(QFrame* parent, QFrame** out = nullptr);

}  // namespace kavrel
