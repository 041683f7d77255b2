#pragma once
// The notification-area icon behind a small seam: the Qt one where the desktop has a tray
// host, a recording one in tests.
#include <functional>
#include <memory>

#include <QString>

namespace kavrel {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Sets the icon's title (tooltip). GUI thread; failures are ignored.
  virtual void set_title(const QString& title) = 0;
  // Shows a balloon notification. GUI thread; failures are ignored.
  virtual void show_balloon(const QString& title, const QString& message) = 0;
  // Removes the icon. GUI thread; failures are ignored.
  virtual void stop() = 0;
};

// Makes the icon from the image at icon_path with the menu "画面を開く" (default, also a click
// on the icon) running `open` and "終了" running `quit`; none when it cannot be made.
using TrayFactory = std::function<std::unique_ptr<TrayIcon>(
    const QString& icon_path, std::function<void()> open, std::function<void()> quit)>;

// The Qt icon; none when no tray host runs or the image does not load. GUI thread.
std::unique_ptr<TrayIcon> make_qt_tray(const QString& icon_path, std::function<void()> open,
                                       std::function<void()> quit);

}  // namespace kavrel
