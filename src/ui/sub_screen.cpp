/*
 * Runs the sub-PC screen. _connect decodes the typed key and rewrites it in canonical form, saves
 * it, stops the previous Client and starts a new one on a detached thread. The client reports
 * state changes from that thread through the app's post callback. _status_from drops reports from
 * a client that is no longer app_.client, and _set_status maps the state through STATE_LOOKS to
 * the dot, text and tray looks. The speed slider and the macOS check boxes write the config at
 * once, and speed also reaches the running client.
 */
#include "ui/sub_screen.h"

#include <cmath>
#include <thread>

#include <QBoxLayout>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include "core/host.h"
#include "core/key.h"
#include "ui/app.h"
#include "ui/screen_parts.h"

namespace kavrel {

namespace {

constexpr int SLIDER_LENGTH_PX = 380;
// 21 character widths leave room beyond the 19 characters of a key such as "XXXX-XXXX-XXXX-XXXX".
constexpr int KEY_ENTRY_CHARS = 21;

// How the screen shows one client state.
struct StateLook {
  std::string_view state;
  const char* dot;
  const char* text;
  const char* tray;
};

constexpr StateLook STATE_LOOKS[] = {
    {"connected", COLORS.ok, TEXT_COLOR, "サブPC・接続中"},
    {"connecting", COLORS.warn, TEXT_COLOR, "サブPC・再接続しています…"},
    {"waiting", COLORS.warn, TEXT_COLOR, "サブPC・再接続しています…"},
    {"badkey", COLORS.bad, COLORS.bad, "サブPC・キーが違います"},
};
constexpr StateLook OTHER_LOOK = {"", COLORS.muted, TEXT_COLOR, "サブPC・再接続しています…"};

// A linear search over the four states; an empty or unknown state gets OTHER_LOOK, with a muted
// dot and the reconnecting tray title.
const StateLook& look_of(std::string_view state) {
  for (const StateLook& look : STATE_LOOKS) {
    if (look.state == state) return look;
  }
  return OTHER_LOOK;
}

void set_color(QLabel* label, const char* fg, const char* bg) {
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                           .arg(QLatin1String(fg), QLatin1String(bg)));
}

QVBoxLayout* vbox(QWidget* w) {
  return static_cast<QVBoxLayout*>(w->layout());
}

// A horizontal slider that shows its value above the handle, with one decimal.
class ValueSlider : public QWidget {
 public:
  ValueSlider(QWidget* parent, const QFont& font) : QWidget(parent) {
    value_ = new QLabel(this);
    value_->setFont(font);
    value_->setTextFormat(Qt::PlainText);
    value_->setAlignment(Qt::AlignCenter);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setFont(font);
    slider_->setFixedWidth(SLIDER_LENGTH_PX);
    slider_->setAttribute(Qt::WA_MacShowFocusRect, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Space of one font height is reserved above the slider. The value label sits outside the
    // layout and is moved there by place_value.
    layout->addSpacing(QFontMetrics(font).height());
    layout->addWidget(slider_);
    QObject::connect(slider_, &QSlider::valueChanged, this, [this] { place_value(); });
  }

  QSlider* slider() const { return slider_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A resize moves the handle, so the label is placed again.
    place_value();
  }

 private:
  // Puts the value's text centred above the handle.
  void place_value() {
    // The slider counts steps; dividing by SPEED_STEPS_PER_UNIT gives the speed. With 10 steps per
    // unit, a value of 15 shows "1.5".
    value_->setText(
        QString::number(static_cast<double>(slider_->value()) / SPEED_STEPS_PER_UNIT, 'f', 1));
    value_->adjustSize();
    QStyleOptionSlider option;
    option.initFrom(slider_);
    option.orientation = Qt::Horizontal;
    option.minimum = slider_->minimum();
    option.maximum = slider_->maximum();
    option.sliderPosition = slider_->value();
    // The style gives the handle's rectangle in slider coordinates, matching the current value.
    QRect handle = slider_->style()->subControlRect(QStyle::CC_Slider, &option,
                                                    QStyle::SC_SliderHandle, slider_);
    // Adding the slider's x turns this into this widget's coordinates, and the clamp keeps the
    // label inside. With the slider at x 0, a handle centre of 370, a label width of 30 and a
    // widget width of 380, x is 355 and is clamped to 350.
    int x = slider_->x() + handle.center().x() - value_->width() / 2;
    value_->move(std::max(0, std::min(x, width() - value_->width())), 0);
  }

  QLabel* value_ = nullptr;
  QSlider* slider_ = nullptr;
};

}  // namespace

SubScreen::SubScreen(App& app) : app_(app) {
  my_name_ = this_pc_name();
  build();
  // One injector for the screen, handed to every client in turn; it logs why when this
  // system offers no input injection.
  injector_ = app.options().make_injector(app.log_callback());
  // The screen connects by itself only when a key is already saved; otherwise it waits for the
  // user.
  if (!cfg_key(app.cfg).empty()) _connect();
}

void SubScreen::build() {
  App& app = app_;
  QFrame* frame = app.new_frame();
  top_row(app, frame, QStringLiteral("サブPC"));

  // The key card.
  QFrame* key_card = app.card(frame);
  stack(vbox(key_card),
        app.label(key_card, QStringLiteral("メインPCのセキュリティキー"), 10, true, COLORS.muted));
  QFrame* entry_row = nullptr;
  QHBoxLayout* entry_layout = row(key_card, &entry_row);
  key_entry_ = new QLineEdit(entry_row);
  key_entry_->setObjectName(QStringLiteral("keyEntry"));
  QFont mono(QStringLiteral("Consolas"));
  mono.setStyleHint(QFont::Monospace);  // where Consolas is missing: a fixed-width face
  mono.setPointSize(18);
  key_entry_->setFont(mono);
  key_entry_->setText(QString::fromStdString(cfg_key(app.cfg)));
  key_entry_->setFixedWidth(
      QFontMetrics(mono).horizontalAdvance(QLatin1Char('0')) * KEY_ENTRY_CHARS + 8);
  key_entry_->setStyleSheet(
      QStringLiteral("QLineEdit { border: 1px solid %1; padding: 4px 2px; background: %2; }")
          .arg(QLatin1String(COLORS.muted), QLatin1String(COLORS.card)));
  // Pressing Enter in the entry does the same as the connect button.
  QObject::connect(key_entry_, &QLineEdit::returnPressed, key_entry_, [this] { _connect(); });
  entry_layout->addWidget(key_entry_, 0, Qt::AlignLeft);
  entry_layout->addSpacing(10);
  entry_layout->addWidget(app.button(
                              entry_row, QStringLiteral("接続"), [this] { _connect(); }, true),
                          0, Qt::AlignLeft);
  entry_layout->addStretch(1);
  stack(vbox(key_card), entry_row, 6, 6, Qt::Alignment());
  stack(vbox(key_card),
        app.label(key_card, QStringLiteral("例: SI6X-6NRV-0OB8-SO0H(メインPCの画面に出ています)"),
                  9, false, COLORS.muted));

  QFrame* status_row = nullptr;
  QHBoxLayout* status_layout = row(key_card, &status_row);
  dot_ = app.label(status_row, QStringLiteral("●"), 14, false, COLORS.muted, COLORS.card);
  dot_->setObjectName(QStringLiteral("statusDot"));
  status_ = app.label(status_row, QStringLiteral("キーを入力して「接続」を押してください"), 11);
  status_->setObjectName(QStringLiteral("statusLine"));
  status_layout->addWidget(dot_, 0, Qt::AlignLeft);
  status_layout->addSpacing(6);
  status_layout->addWidget(status_, 0, Qt::AlignLeft);
  status_layout->addStretch(1);
  stack(vbox(key_card), status_row, 12, 0, Qt::Alignment());
  stack(vbox(key_card),
        app.label(key_card, QStringLiteral("このPCの名前: ") + QString::fromStdString(my_name_), 9,
                  false, COLORS.muted),
        6, 0);
  stack(vbox(frame), key_card, 12, 8, Qt::Alignment());

  // The options card.
  QFrame* options = app.card(frame);
  stack(vbox(options), app.label(options, QStringLiteral("マウスの速さ"), 10, true, COLORS.muted));
  auto* speed = new ValueSlider(options, app.font(9));
  speed_ = speed->slider();
  speed_->setObjectName(QStringLiteral("speedSlider"));
  // The range is in steps, and lround avoids truncating products such as 2.9999 down to 2.
  speed_->setRange(static_cast<int>(std::lround(MIN_SPEED * SPEED_STEPS_PER_UNIT)),
                   static_cast<int>(std::lround(MAX_SPEED * SPEED_STEPS_PER_UNIT)));
  speed_->setSingleStep(1);
  // A page step of 1 makes a click on the groove move by a single step.
  speed_->setPageStep(1);
  speed_->setValue(static_cast<int>(std::lround(cfg_speed(app.cfg) * SPEED_STEPS_PER_UNIT)));
  // The slider is the context object, so the connection ends with it.
  QObject::connect(speed_, &QSlider::valueChanged, speed_, [this](int tenths) {
    speed_changed(static_cast<double>(tenths) / SPEED_STEPS_PER_UNIT);
  });
  stack(vbox(options), speed);
  if (app.options().os == OsKind::macos) {
    swap_ = new QCheckBox(QStringLiteral("Ctrl キーを Command キーとして使う(Ctrl+C でコピーなど)"),
                          options);
    reverse_ = new QCheckBox(QStringLiteral("スクロールの向きを逆にする"), options);
    swap_->setChecked(cfg_bool(app.cfg, SWAP_CTRL_CMD));
    reverse_->setChecked(cfg_bool(app.cfg, REVERSE_SCROLL));
    for (QCheckBox* box : {swap_, reverse_}) {
      box->setFont(app.font(10));
      // Either box saves both values, reading each box's current state.
      QObject::connect(box, &QCheckBox::toggled, box, [this] { mac_opts(); });
      stack(vbox(options), box);
    }
  }
  stack(vbox(frame), options, 8, 8, Qt::Alignment());

  log_card(app, frame);
  bottom_frame(app, frame);
}

void SubScreen::_connect() {
  // A key that fails to decode sets the badkey status and returns; nothing is saved and a running
  // client is left alone.
  const auto decoded = decode_key(key_entry_->text().toStdString());
  if (!decoded) {
    _set_status("badkey", BAD_KEY_FORM);
    return;
  }
  const auto& [ip, secret] = *decoded;
  // Encoding the decoded parts again gives the canonical form, which is both saved and written
  // back into the entry.
  const std::string key = encode_key(ip, secret);
  app_.cfg["key"] = key;
  key_entry_->setText(QString::fromStdString(key));
  app_.save_settings();

  // The old client is stopped before the new one is made, but its thread may still be finishing.
  if (app_.client) app_.client->stop();
  // The callback knows its own client, so reports of a replaced one are told apart.
  auto self = std::make_shared<std::weak_ptr<Client>>();
  auto client = std::make_shared<Client>(
      *injector_, ip, secret, my_name_, cfg_speed(app_.cfg), app_.log_callback(),
      [post = app_.post_callback(), this, self](const std::string& state, const std::string& text) {
        // The weak pointer is copied when the report is posted, so the GUI thread compares against
        // the client that sent it.
        post([this, from = *self, state, text] { _status_from(from, state, text); });
      },
      app_.options().client_options);
  *self = client;  // before the thread starts, which is the only caller of the callback
  app_.client = client;
  // The thread's copy of the shared pointer keeps the client alive until run() returns, even after
  // app_.client is replaced; the injector is copied in as well.
  std::thread([client, injector = injector_] { client->run(); }).detach();
}

void SubScreen::_status_from(const std::weak_ptr<Client>& from, const std::string& state,
                             const std::string& text) {
  // An expired or replaced client fails the comparison, so its late reports never overwrite the
  // current status.
  if (app_.client && from.lock() == app_.client) _set_status(state, text);
}

void SubScreen::_set_status(const std::string& state, const std::string& text) {
  const StateLook& look = look_of(state);
  set_color(dot_, look.dot, COLORS.card);
  status_->setText(QString::fromStdString(text));
  set_color(status_, look.text, "transparent");
  app_.set_tray_status(look.tray);
  // Connecting schedules the auto-hide, while a refused key brings the window back so the user can
  // fix the key.
  if (state == "connected") app_.auto_hide_later(SUB_AUTO_HIDE_MS);
  if (state == "badkey") app_.show_window();
}

void SubScreen::speed_changed(double speed) {
  set_speed(app_.cfg, speed);
  app_.save_settings();
  // The client gets the speed as read back through cfg_speed, not the raw argument.
  if (app_.client) app_.client->set_speed(cfg_speed(app_.cfg));
}

void SubScreen::mac_opts() {
  app_.cfg[SWAP_CTRL_CMD.key] = swap_->isChecked();
  app_.cfg[REVERSE_SCROLL.key] = reverse_->isChecked();
  app_.save_settings();
}

}  // namespace kavrel
