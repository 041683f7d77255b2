#pragma once
// What the screen tests share: a private settings folder, a recording notification-area icon,
// message boxes answered and recorded as they open, and servers and clients that stay on the
// loopback interface with ports picked by the system and no broadcast search.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include "core/settings.h"
#include "desktop/tray.h"
#include "support/fake_capture.h"
#include "support/fake_clipboard.h"
#include "support/fake_injector.h"
#include "ui/app.h"
#include "wait.h"

namespace kavrel::test {

// The titles the icon was given, newest last.
struct TrayTitles {
  std::vector<QString> titles;
};

class RecordingTray : public TrayIcon {
 public:
  explicit RecordingTray(std::shared_ptr<TrayTitles> record) : record_(std::move(record)) {}
  void set_title(const QString& title) override { record_->titles.push_back(title); }
  void show_balloon(const QString&, const QString&) override {}
  void stop() override {}

 private:
  std::shared_ptr<TrayTitles> record_;
};

// One message box as it opened.
struct Box {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  bool window_visible = false;  // whether the program's window showed at that moment
};

// Answers every message box that opens while it lives, recording it first; `on_box` runs with
// each one, before it is answered.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::function<void(const Box&)> on_box = {}) : on_box_(std::move(on_box)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      Box seen{box->icon(), box->windowTitle(), box->text(), window_visible()};
      boxes.push_back(seen);
      if (on_box_) on_box_(seen);
      box->done(QMessageBox::Ok);
    });
    timer_.start();
  }

  std::vector<Box> boxes;

 private:
  static bool window_visible() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String("kavrelRoot") && w->isVisible()) return true;
    }
    return false;
  }

  QTimer timer_;
  std::function<void(const Box&)> on_box_;
};

// A client's options for a main PC on loopback `port`: no broadcast search, a fake clipboard.
inline ClientOptions client_options(unsigned short port) {
  ClientOptions c;
  c.port = port;
  c.clipboard = std::make_shared<FakeClipboard>();
  c.discover = [](const std::string&) { return std::optional<std::string>(); };
  c.connect_timeout = 2.0;
  return c;
}

class ScreenTest : public testing::Test {
 protected:
  ScreenTest() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrel-screen-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  ~ScreenTest() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path config_file() const { return dir_ / "config.json"; }
  void write_config(const Json& cfg) { ASSERT_TRUE(save_config(cfg, config_file())); }
  Json saved() const { return load_config(config_file()); }

  // Options that reach nothing outside the test: no real exit or restart, a recording icon
  // (or none), a loopback server with a fake capture and clipboard, loopback clients that
  // never search by broadcast, and a fake injector.
  AppOptions options(OsKind os = OsKind::other, bool tray = true,
                     std::vector<std::string> args = {}) {
    AppOptions o;
    o.args = std::move(args);
    o.config_file = config_file();
    o.os = os;
    auto titles = tray_;
    o.make_tray =
        tray ? TrayFactory([titles](const QString&, std::function<void()>, std::function<void()>) {
          return std::make_unique<RecordingTray>(titles);
        })
             : TrayFactory();
    o.make_autostart = [] { return nullptr; };
    o.exit_process = [this](int code) { exits_.push_back(code); };
    o.restart = [] {};
    o.open_url = [](const QUrl&) {};
    o.pump_period_ms = 5;

    o.server_options.bind_addr = "127.0.0.1";
    o.server_options.port = 0;
    o.server_options.discovery_port = 0;
    o.server_options.clipboard = std::make_shared<FakeClipboard>();
    o.server_options.capture_factory = capture_.factory();

    o.client_options = client_options(0);
    o.make_injector = [](const LogFn&) { return std::make_unique<FakeInjector>(); };
    return o;
  }

  // Waits until the activity log holds a line ending in `text`.
  static bool log_shows(App& app, const std::string& text) {
    const QString tail = QString::fromStdString(text);
    return process_until([&] {
      if (!app.log_box()) return false;
      for (const QString& line : app.log_box()->toPlainText().split(QLatin1Char('\n'))) {
        if (line.endsWith(tail)) return true;
      }
      return false;
    });
  }

  std::filesystem::path dir_;
  std::shared_ptr<TrayTitles> tray_ = std::make_shared<TrayTitles>();
  FakeCaptureRig capture_;
  std::vector<int> exits_;
};

}  // namespace kavrel::test
