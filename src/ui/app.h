#pragma once
// The program's single window and the owner of everything the user sees: the event pump, the
// widget kit, the screens, and bringing the window forward or ending the program.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>

#include "core/settings.h"
#include "core/types.h"
#include "desktop/autostart.h"
#include "desktop/instance.h"
#include "desktop/tray.h"
#include "desktop/visibility.h"
#include "inject/injector.h"
#include "mainpc/server.h"
#include "subpc/client.h"
#include "ui/kit.h"
#include "ui/page.h"
#include "ui/pump.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QUrl;
class QWidget;

namespace kavrel {

// What the App takes from its surroundings; the defaults are the real ones, tests replace
// the ones that would end the process, restart it, open a browser or reach the network.
struct AppOptions {
  std::vector<std::string> args;                      // the command line, for "--hidden"
  std::filesystem::path config_file = config_path();  // the settings file
  OsKind os = this_os();
  QString icon_path = QStringLiteral(":/kavrel.png");
  TrayFactory make_tray = make_qt_tray;
  std::function<std::unique_ptr<Autostart>()> make_autostart = kavrel::make_autostart;
  std::function<void(int)> exit_process;      // none: std::_Exit
  std::function<void()> restart;              // none: restart_app
  std::function<void(const QUrl&)> open_url;  // none: the default browser
  // Asks a yes/no question in a box titled "Kavrel"; none: a message box.
  std::function<bool(const QString&)> ask;
  int pump_period_ms = PUMP_PERIOD_MS;
  ServerOptions server_options;  // the main-PC screen's server
  ClientOptions client_options;  // the sub-PC screen's clients
  // The sub-PC screen's injector, made once and shared by its clients.
  std::function<std::unique_ptr<Injector>(const LogFn&)> make_injector = kavrel::make_injector;
};

class App : public QObject, public WindowHost {
 public:
  // Loads the settings, builds the window with its footer and the screen of the stored mode,
  // and arms the event pump. GUI thread.
  explicit App(AppOptions options = {});
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Event pump.
  void post(std::function<void()> fn) override;  // any thread; never blocks
  void _poll();                                  // one tick; GUI thread

  // Widget kit (GUI thread).
  QFont font(int size = 10, bool bold = false) const { return kit_.font(size, bold); }
  QLabel* label(QWidget* parent, const QString& text, int size = 10, bool bold = false,
                const char* fg = TEXT_COLOR, const char* bg = nullptr) const {
    return kit_.label(parent, text, size, bold, fg, bg);
  }
  QPushButton* button(QWidget* parent, const QString& text, std::function<void()> command,
                      bool primary = false) const {
    return kit_.button(parent, text, std::move(command), primary);
  }
  QFrame* card(QWidget* parent) const { return kit_.card(parent); }
  const Kit& kit() const { return kit_; }
  // A new log box in parent that becomes the window's log_box.
  QPlainTextEdit* make_log(QWidget* parent);
  // Replaces the current screen's frame by an empty one (vertical layout, margin 22 x 18).
  QFrame* new_frame();

  // Adds "HH:MM  text" to the activity log through the pump. Any thread.
  void log(const std::string& text);
  // log and post for other threads' callbacks: they do nothing once this App is gone.
  LogFn log_callback() const;
  std::function<void(std::function<void()>)> post_callback() const;
  // Visible, restored, raised, on top for 300 ms, focused. GUI thread.
  void show_window() override;
  // Removes the icon, stops server and client, destroys the window, ends the process with 0.
  void quit() override;
  // Runs the toolkit's main loop. GUI thread.
  int run();
  // Serves the instance signal on sock (bound and listening) for the rest of the process.
  void listen_instance(Socket sock);

  // Screens (GUI thread).
  void show_choose();
  void show_main();
  void show_sub();
  // Stores the chosen mode and shows its screen.
  void _set_mode(const std::string& mode);
  // Asks, then forgets the mode and restarts the program.
  void change_mode();

  // Visibility (GUI thread).
  void hide_window() { visibility_->hide_window(); }
  void on_close() { visibility_->on_close(); }
  void auto_hide_later(int ms) { visibility_->auto_hide_later(ms); }
  void set_tray_status(const std::string& text) { visibility_->set_tray_status(text); }
  bool has_tray() const { return visibility_->has_tray(); }
  // The auto-hide check box, left-aligned below what parent holds.
  QCheckBox* auto_hide_check(QWidget* parent);
  // The start-at-log-in check box, left-aligned below what parent holds; none on a system
  // without start at log-in.
  QCheckBox* autostart_check(QWidget* parent);

  // WindowHost
  QWidget* window() override { return root_; }
  Json& settings() override { return cfg; }
  void save_settings() override;

  // The current screen's frame and log box, if any.
  QFrame* frame() const { return frame_; }
  QPlainTextEdit* log_box() const { return log_box_; }
  const AppOptions& options() const { return options_; }
  // The screen shown now, none before the first.
  Page* page() const { return screen_.get(); }
  // Removes the icon, destroys the window and ends the process with `code` at once (the
  // injected exit in tests).
  void exit_process(int code);

  Json cfg;
  int prev_online = 0;
  std::unique_ptr<Server> server;
  std::shared_ptr<Client> client;

 protected:
  // The close request goes to on_close once the event has returned.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Gate;
  void build_footer();
  void replace_screen(std::unique_ptr<Page> screen);

  AppOptions options_;
  EventPump pump_;
  QPointer<QWidget> root_;
  Kit kit_;
  std::unique_ptr<Visibility> visibility_;
  QPointer<QFrame> frame_;
  QPointer<QPlainTextEdit> log_box_;
  std::unique_ptr<Page> screen_;
  std::shared_ptr<InstanceListener> instance_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace kavrel
