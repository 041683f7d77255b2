#include "ui/sub_screen.h"

#include <thread>

#include <QBoxLayout>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/host.h"
#include "core/key.h"
#include "ui/app.h"
#include "ui/screen_parts.h"

namespace kavrel {

namespace {

constexpr int SUB_AUTO_HIDE_MS = 1500;
constexpr const char* BAD_FORM = "キーの形が正しくありません(16文字)。もう一度確認してください";

struct StateLook {
  const char* dot;
  const char* text;
  const char* tray;
};

StateLook look_of(const std::string& state) {
  if (state == "connected") return {COLORS.ok, TEXT_COLOR, "サブPC・接続中"};
  if (state == "connecting" || state == "waiting") {
    return {COLORS.warn, TEXT_COLOR, "サブPC・再接続しています…"};
  }
  if (state == "badkey") return {COLORS.bad, COLORS.bad, "サブPC・キーが違います"};
  return {COLORS.muted, TEXT_COLOR, "サブPC・再接続しています…"};
}

void set_color(QLabel* label, const char* fg, const char* bg) {
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                           .arg(QLatin1String(fg), QLatin1String(bg)));
}

}  // namespace

SubScreen::SubScreen(App& app) : app_(app) {
  my_name_ = this_pc_name();

  QFrame* frame = app.new_frame();
  auto* layout = static_cast<QVBoxLayout*>(frame->layout());
  top_row(app, frame, QStringLiteral("サブPC"));

  QFrame* key_card = app.card(frame);
  auto* inner = static_cast<QVBoxLayout*>(key_card->layout());
  stack(inner,
        app.label(key_card, QStringLiteral("メインPCのセキュリティキー"), 10, true, COLORS.muted));
  QFrame* entry_row = nullptr;
  QHBoxLayout* entry_layout = row(key_card, &entry_row);
  key_entry_ = new QLineEdit(entry_row);
  QFont mono(QStringLiteral("Consolas"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSize(18);
  key_entry_->setFont(mono);
  key_entry_->setText(QString::fromStdString(cfg_key(app.cfg)));
  key_entry_->setFixedWidth(QFontMetrics(mono).horizontalAdvance(QLatin1Char('0')) * 21 + 8);
  key_entry_->setStyleSheet(
      QStringLiteral("QLineEdit { border: 1px solid %1; padding: 4px 2px; background: %2; }")
          .arg(QLatin1String(COLORS.muted), QLatin1String(COLORS.card)));
  QObject::connect(key_entry_, &QLineEdit::returnPressed, [this] { _connect(); });
  entry_layout->addWidget(key_entry_, 0, Qt::AlignLeft);
  entry_layout->addSpacing(10);
  entry_layout->addWidget(app.button(
                              entry_row, QStringLiteral("接続"), [this] { _connect(); }, true),
                          0, Qt::AlignLeft);
  entry_layout->addStretch(1);
  stack(inner, entry_row, 6, 6, Qt::Alignment());
  stack(inner,
        app.label(key_card, QStringLiteral("例: SI6X-6NRV-0OB8-SO0H(メインPCの画面に出ています)"),
                  9, false, COLORS.muted));

  QFrame* status_row = nullptr;
  QHBoxLayout* status_layout = row(key_card, &status_row);
  dot_ = app.label(status_row, QStringLiteral("●"), 14, false, COLORS.muted, COLORS.card);
  status_ = app.label(status_row, QStringLiteral("キーを入力して「接続」を押してください"), 11);
  status_layout->addWidget(dot_, 0, Qt::AlignLeft);
  status_layout->addSpacing(6);
  status_layout->addWidget(status_, 0, Qt::AlignLeft);
  status_layout->addStretch(1);
  stack(inner, status_row, 12, 0, Qt::Alignment());
  stack(inner,
        app.label(key_card, QStringLiteral("このPCの名前: ") + QString::fromStdString(my_name_), 9,
                  false, COLORS.muted),
        6, 0);
  stack(layout, key_card, 12, 8, Qt::Alignment());

  log_card(app, frame);
  bottom_frame(app, frame);

  if (!cfg_key(app.cfg).empty()) _connect();
}

void SubScreen::_connect() {
  std::optional<std::pair<std::string, std::string>> decoded =
      decode_key(key_entry_->text().toStdString());
  if (!decoded) {
    _set_status("badkey", BAD_FORM);
    return;
  }
  const auto& [ip, secret] = *decoded;
  std::string key = encode_key(ip, secret);
  app_.cfg["key"] = key;
  key_entry_->setText(QString::fromStdString(key));
  app_.save_settings();

  if (app_.client) app_.client->stop();
  if (!injector_) injector_ = make_injector(app_.log_callback());
  // The status callback knows its own client, so late reports of a replaced one are dropped.
  auto self = std::make_shared<const Client*>(nullptr);
  auto client = std::make_shared<Client>(
      *injector_, ip, secret, my_name_, cfg_speed(app_.cfg), app_.log_callback(),
      [post = app_.post_callback(), this, self](const std::string& state, const std::string& text) {
        const Client* from = *self;
        post([this, from, state, text] { _status_from(from, state, text); });
      },
      app_.options().client_options);
  *self = client.get();
  app_.client = client;
  std::shared_ptr<Injector> injector = injector_;
  std::thread([client, injector] { client->run(); }).detach();
}

void SubScreen::_status_from(const Client* client, const std::string& state,
                             const std::string& text) {
  if (client == app_.client.get()) _set_status(state, text);
}

void SubScreen::_set_status(const std::string& state, const std::string& text) {
  StateLook look = look_of(state);
  set_color(dot_, look.dot, COLORS.card);
  status_->setText(QString::fromStdString(text));
  set_color(status_, look.text, "transparent");
  app_.set_tray_status(look.tray);
  if (state == "connected") app_.auto_hide_later(SUB_AUTO_HIDE_MS);
  if (state == "badkey") app_.show_window();
}

}  // namespace kavrel
