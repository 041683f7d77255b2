/*
 * Fills a new frame of the window with a heading, a hint and one card for each entry in OPTIONS.
 * Each card has a title, a description and a primary button. Pressing the button calls
 * App::_set_mode with the entry's mode, which saves it and replaces this screen with the main or
 * sub screen.
 */
#include "ui/choose_screen.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "ui/app.h"

namespace kavrel {

namespace {

struct Option {
  const char* title;
  const char* description;
  const char* mode;
};

// The mode strings are what _set_mode stores: "main" leads to the main screen, and anything else
// to the sub screen.
const Option OPTIONS[] = {
    {"メインPCとして使う",
     "マウスとキーボードがつながっているPCです(1台だけ)。\n"
     "ここに表示されるセキュリティキーを、ほかのPCに入力します。",
     "main"},
    {"サブPCとして使う",
     "メインPCのマウスとキーボードで操作されるPCです。\n"
     "メインPCに表示されたセキュリティキーを入力してつなぎます。",
     "sub"},
};

}  // namespace

ChooseScreen::ChooseScreen(App& app) {
  QFrame* frame = app.new_frame();
  auto* layout = static_cast<QVBoxLayout*>(frame->layout());

  stack(layout, app.label(frame, QStringLiteral("Kavrel へようこそ"), 16, true));
  stack(
      layout,
      app.label(frame, QStringLiteral("このPCの使い方を選んでください。"), 10, false, COLORS.muted),
      2, 14);

  for (const Option& option : OPTIONS) {
    QFrame* card = app.card(frame);
    auto* inner = static_cast<QVBoxLayout*>(card->layout());
    stack(inner, app.label(card, QString::fromUtf8(option.title), 12, true));
    stack(inner, app.label(card, QString::fromUtf8(option.description), 10, false, COLORS.muted), 4,
          10);
    // Copied into a std::string so the lambda owns it. app is captured by reference because the
    // App owns this screen.
    std::string mode = option.mode;
    stack(inner,
          app.button(
              card, QStringLiteral("これにする"), [&app, mode] { app._set_mode(mode); }, true),
          0, 0, Qt::AlignRight);
    stack(layout, card, 6, 6, Qt::Alignment());
  }
}

}  // namespace kavrel
