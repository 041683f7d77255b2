#include "ui/main_screen.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "core/host.h"
#include "core/key.h"
#include "desktop/product.h"
#include "ui/app.h"
#include "ui/screen_parts.h"

namespace kavrel {

namespace {

constexpr int COPY_RESET_MS = 1500;
constexpr int MAIN_AUTO_HIDE_MS = 3000;

}  // namespace

MainScreen::MainScreen(App& app) : app_(app) {
  Json& cfg = app.cfg;
  std::optional<std::string> secret = cfg_secret(cfg);
  if (!secret) {
    secret = make_secret();
    cfg["secret"] = *secret;
  }
  Placement::Entries entries;
  for (const auto& [name, cell] : cfg_placement(cfg)) {
    entries.emplace_back(name, Cell{cell.first, cell.second});
  }
  app.save_settings();

  my_name_ = this_pc_name();
  std::string ip = local_ip();
  key_ = QString::fromStdString(encode_key(ip, *secret));
  placement_ = std::make_unique<Placement>(my_name_, std::move(entries));

  QFrame* frame = app.new_frame();
  auto* layout = static_cast<QVBoxLayout*>(frame->layout());
  top_row(app, frame, QStringLiteral("メインPC"));

  QFrame* key_card = app.card(frame);
  auto* inner = static_cast<QVBoxLayout*>(key_card->layout());
  stack(inner, app.label(key_card, QStringLiteral("セキュリティキー"), 10, true, COLORS.muted));
  QFrame* key_row = nullptr;
  QHBoxLayout* key_layout = row(key_card, &key_row);
  QLabel* key_label = app.label(key_row, key_, 24, true, COLORS.accent, COLORS.card);
  QFont mono = key_label->font();
  mono.setFamily(QStringLiteral("Consolas"));
  mono.setStyleHint(QFont::Monospace);
  key_label->setFont(mono);
  key_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  key_layout->addWidget(key_label, 0, Qt::AlignLeft);
  key_layout->addStretch(1);
  copy_button_ = app.button(key_row, QStringLiteral("コピー"), [this] { copy(); });
  key_layout->addWidget(copy_button_, 0, Qt::AlignRight);
  stack(inner, key_row, 4, 4, Qt::Alignment());
  stack(inner, app.label(key_card,
                         QStringLiteral("サブPCで Kavrel を起動し、このキーを入力してください。"),
                         10, false, COLORS.muted));
  stack(layout, key_card, 12, 8, Qt::Alignment());

  log_card(app, frame);
  QFrame* bottom = bottom_frame(app, frame);
  QString home_key = app.options().os == OsKind::macos
                         ? QStringLiteral("Control + Option + Command を同時に押すと")
                         : QStringLiteral("Scroll Lock キーで");
  stack(static_cast<QVBoxLayout*>(bottom->layout()),
        app.label(bottom,
                  QStringLiteral("ヒント: 操作がおかしくなったら ") + home_key +
                      QStringLiteral("いつでもこのPCに戻れます。"),
                  9, false, COLORS.muted),
        4, 0);

  auto post = app.post_callback();
  app.server = std::make_unique<Server>(
      my_name_, *secret, app.log_callback(), [post, this] { post([this] { clients_changed(); }); },
      cfg_bool(cfg, SWAP_CMD_CTRL), app.options().server_options);
  try {
    app.server->start();
  } catch (const InputPermissionError&) {
    app.show_window();
    QMessageBox::warning(
        app.window(), QString::fromUtf8(APP_NAME.data(), APP_NAME.size()),
        QStringLiteral("マウスとキーボードを扱う許可が必要です。\n\nシステム設定 → "
                       "プライバシーとセキュリティ で、\n「アクセシビリティ」と「入力監視」の両方"
                       "で Kavrel をオンにしてから、\nKavrel を起動し直してください。"));
    app.log("許可がないため、まだ他のPCを操作できません(上の案内をご覧ください)。");
  } catch (const std::exception&) {
    QMessageBox::critical(nullptr, QString::fromUtf8(APP_NAME.data(), APP_NAME.size()),
                          QStringLiteral("Kavrel はすでに起動しているようです。\n(またはポート "
                                         "24800 がほかのアプリで使われています)"));
    app.exit_process(1);
    return;
  }
  app.log("準備ができました。このPCの名前: " + my_name_ + " / IPアドレス: " + ip);
  apply_layout();
}

void MainScreen::copy() {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(key_);
  copy_button_->setText(QStringLiteral("コピーしました"));
  QPointer<QPushButton> button = copy_button_;
  QTimer::singleShot(COPY_RESET_MS, button, [button] {
    if (button) button->setText(QStringLiteral("コピー"));
  });
}

void MainScreen::clients_changed() {
  if (!app_.server) return;
  ClientsChange change = placement_->clients_changed(app_.server->connected());
  app_.set_tray_status(change.tray_title);
  if (change.auto_hide) app_.auto_hide_later(MAIN_AUTO_HIDE_MS);
  for (const std::string& line : change.log) app_.log(line);
  if (change.placed) apply_layout();
}

void MainScreen::apply_layout() {
  if (!app_.server) return;
  app_.server->set_layout(placement_->layout());
  std::vector<std::pair<std::string, std::pair<int, int>>> entries;
  for (const auto& [name, cell] : placement_->entries()) {
    entries.emplace_back(name, std::make_pair(cell.row, cell.col));
  }
  set_placement(app_.cfg, entries);
  app_.save_settings();
}

}  // namespace kavrel
