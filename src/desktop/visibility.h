#pragma once
// Where the window goes when it is not wanted and how it comes back: the notification-area
// icon, hiding, the close request, and hiding by itself after a connection.
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "core/settings.h"
#include "core/types.h"
#include "desktop/tray.h"

class QCheckBox;
class QWidget;

namespace kavrel {

inline constexpr int TRAY_TITLE_LIMIT = 120;
inline constexpr const char* TRAY_HINT =
    "Kavrel は画面右下のアイコンで動き続けています。\nアイコンをクリックすると画面が開きます。";

// What the glue needs from the window shell. Everything runs on the GUI thread but post.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The program's one top-level window.
  virtual QWidget* window() = 0;
  // The settings object; changes are kept by save_settings().
  virtual Json& settings() = 0;
  // Writes the settings file; a failure is reported, never thrown.
  virtual void save_settings() = 0;
  // Queues fn for the GUI thread. Any thread; never blocks.
  virtual void post(std::function<void()> fn) = 0;
  // Brings the window to the user.
  virtual void show_window() = 0;
  // Ends the program.
  virtual void quit() = 0;
};

// "Kavrel: {text}" cut to its first TRAY_TITLE_LIMIT characters (code points). Pure.
QString tray_title(const std::string& text);

class Visibility : public QObject {
 public:
  // Watches the host's window for minimising; makes no icon yet. GUI thread.
  Visibility(WindowHost& host, OsKind os);
  ~Visibility() override;

  // _setup_tray: makes the icon through make (none on failure). GUI thread.
  void setup_tray(const TrayFactory& make, const QString& icon_path);
  // Whether a notification-area icon exists.
  bool has_tray() const { return tray_ != nullptr; }
  // Shows "Kavrel: {text}" (cut) as the icon's title; nothing without an icon.
  void set_tray_status(const std::string& text);
  // Withdraws (icon or macOS) or minimises the window; the first hide into the icon shows the
  // balloon once for good.
  void hide_window();
  // The close request: hide while a mode is chosen and the window can come back, else quit.
  void on_close();
  // Hides the window ms milliseconds from now when auto_hide is on at this moment.
  void auto_hide_later(int ms);
  // The auto-hide check box, made in parent (the caller places it).
  QCheckBox* auto_hide_check(QWidget* parent);
  // Whether the window can come back once withdrawn (an icon, or the macOS Dock).
  bool can_withdraw() const { return tray_ || os_ == OsKind::macos; }
  // Removes the icon; failures are ignored.
  void stop_tray();

 protected:
  // _on_unmap: a minimised window with an icon goes into the icon.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowHost& host_;
  OsKind os_;
  std::unique_ptr<TrayIcon> tray_;
};

}  // namespace kavrel
