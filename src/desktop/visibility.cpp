/*
 * Sends the main window away and brings it back, depending on the OS and on whether a tray icon
 * exists. The constructor watches the window for minimising, and setup_tray makes the icon with
 * its actions queued through the host. on_close, auto_hide_later and that watch lead to
 * hide_window, which hides, minimises or shows a one-time balloon. The auto-hide and balloon flags
 * live in the host's settings and are saved as soon as they change.
 */
#include "desktop/visibility.h"

#include <QCheckBox>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "desktop/product.h"

namespace kavrel {

QString tray_title(const std::string& text) {
  QString full = QString::fromUtf8(APP_NAME.data(), APP_NAME.size()) + QStringLiteral(": ") +
                 QString::fromStdString(text);
  QList<uint> points = full.toUcs4();
  // The cut counts code points, so a surrogate pair is never split. "Kavrel: " takes 8 of the 120,
  // which leaves 112 for the text.
  if (points.size() <= TRAY_TITLE_LIMIT) return full;
  points.resize(TRAY_TITLE_LIMIT);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
}

Visibility::Visibility(WindowHost& host, OsKind os) : host_(host), os_(os) {
  host_.window()->installEventFilter(this);
}

Visibility::~Visibility() = default;

void Visibility::setup_tray(const TrayFactory& make, const QString& icon_path) {
  // The old icon goes before a new one is made, and stays gone when make is empty.
  tray_.reset();
  if (!make) return;
  WindowHost* host = &host_;
  tray_ = make(
      icon_path, [host] { host->post([host] { host->show_window(); }); },
      [host] { host->post([host] { host->quit(); }); });
}

void Visibility::set_tray_status(const std::string& text) {
  if (tray_) tray_->set_title(tray_title(text));
}

void Visibility::hide_window() {
  QWidget* window = host_.window();
  if (os_ == OsKind::macos) {
    window->hide();
    return;
  }
  if (!tray_) {
    window->showMinimized();
    return;
  }
  window->hide();
  // The flag is set and saved before the balloon shows, so the hint appears once across runs, not
  // once per hide.
  if (!cfg_bool(host_.settings(), TRAY_HINT_SHOWN)) {
    host_.settings()[TRAY_HINT_SHOWN.key] = true;
    host_.save_settings();
    tray_->show_balloon(QString::fromUtf8(APP_NAME.data(), APP_NAME.size()),
                        QString::fromUtf8(TRAY_HINT));
  }
}

void Visibility::on_close() {
  if (can_withdraw() && cfg_mode(host_.settings())) {
    hide_window();
  } else {
    host_.quit();
  }
}

void Visibility::auto_hide_later(int ms) {
  if (!cfg_bool(host_.settings(), AUTO_HIDE)) return;
  // The timer is parented to this, so it never fires after Visibility is gone; hide_window decides
  // what to do when it fires.
  QTimer::singleShot(ms, this, [this] { hide_window(); });
}

QCheckBox* Visibility::auto_hide_check(QWidget* parent) {
  QString where;
  if (tray_) {
    where = QStringLiteral("画面右下のアイコンに");
  } else if (os_ == OsKind::macos) {
    where = QStringLiteral("Dock から戻せます");
  }
  auto* box = new QCheckBox(
      QStringLiteral("接続したら画面を自動で隠す(") + where + QStringLiteral("しまいます)"),
      parent);
  box->setChecked(cfg_bool(host_.settings(), AUTO_HIDE));
  QObject::connect(box, &QCheckBox::toggled, this, [this](bool on) {
    host_.settings()[AUTO_HIDE.key] = on;
    host_.save_settings();
  });
  return box;
}

void Visibility::stop_tray() {
  if (tray_) tray_->stop();
}

bool Visibility::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && watched == host_.window() &&
      host_.window()->isMinimized() && tray_) {
    // A zero timer defers the hide until after the state change has been fully handled.
    QTimer::singleShot(0, this, [this] { hide_window(); });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kavrel
