/*
 * Shows the program's notification-area icon through Qt. make_qt_tray checks that a tray host runs
 * and that the image yields at least one size, and only then builds the icon. The constructor
 * wires a two-item context menu, the tooltip and the click handler, then shows the icon. The
 * remaining tray methods forward to the held icon.
 */
#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "desktop/product.h"
#include "desktop/tray.h"

namespace kavrel {

namespace {

class QtTray : public TrayIcon {
 public:
  QtTray(const QIcon& icon, std::function<void()> open, std::function<void()> quit) {
    QAction* open_action = menu_.addAction(QStringLiteral("画面を開く"));
    QObject::connect(open_action, &QAction::triggered, [open] { open(); });
    QObject::connect(menu_.addAction(QStringLiteral("終了")), &QAction::triggered,
                     [quit] { quit(); });
    menu_.setDefaultAction(open_action);
    icon_.setIcon(icon);
    icon_.setToolTip(QString::fromUtf8(APP_NAME.data(), APP_NAME.size()));
    icon_.setContextMenu(&menu_);
    QObject::connect(
        &icon_, &QSystemTrayIcon::activated, [open](QSystemTrayIcon::ActivationReason reason) {
          // Only a plain click or a double click opens the window; a context click shows the menu
          // instead.
          if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            open();
          }
        });
    icon_.show();
  }

  void set_title(const QString& title) override { icon_.setToolTip(title); }
  void show_balloon(const QString& title, const QString& message) override {
    icon_.showMessage(title, message);
  }
  void stop() override { icon_.hide(); }

 private:
  // Declared before icon_, so it is destroyed after the icon that points to it as its context
  // menu.
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace

std::unique_ptr<TrayIcon> make_qt_tray(const QString& icon_path, std::function<void()> open,
                                       std::function<void()> quit) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  QIcon icon(icon_path);
  if (icon.isNull() || icon.availableSizes().isEmpty()) return nullptr;
  return std::make_unique<QtTray>(icon, std::move(open), std::move(quit));
}

}  // namespace kavrel
