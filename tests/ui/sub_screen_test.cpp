// The sub-PC screen: each client state's look, the key entry with its accepted and refused
// forms, reports of a replaced client, and the speed slider reaching the settings and the
// running client.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "core/host.h"
#include "core/key.h"
#include "mainpc/server.h"
#include "screen_fixture.h"
#include "ui/sub_screen.h"

namespace kavrel {
namespace {

using test::process_until;

// Settings that only pick sub mode.
const Json SUB_MODE = {{"mode", "sub"}};
// The icon title shown for the connected state, counted by the tests to spot each new "connected"
// report.
const QString CONNECTED_TITLE = QStringLiteral("Kavrel: サブPC・接続中");

// Waits on the calling thread without running the window's events.
bool wait_plain(const std::function<bool()>& done) {
  // Polls every 2 ms for up to 10 s. Qt events are not processed, so anything the client queued
  // for the window stays queued.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A main PC on 127.0.0.1 with a port of the system's choosing.
struct LoopbackMain {
  // Members are built in the order they are declared, so secret and rig exist before this body
  // uses them to make the server.
  LoopbackMain() {
    ServerOptions o;
    o.bind_addr = "127.0.0.1";
    o.port = 0;
    o.discovery_port = 0;
    o.clipboard = std::make_shared<test::FakeClipboard>();
    o.capture_factory = rig.factory();
    server = std::make_unique<Server>(
        "main-test", secret, LogFn(), [] {}, true, o);
    server->start();
  }
  ~LoopbackMain() { server->stop(); }

  // Encodes the secret with the given address; passing another address gives a key that reaches a
  // different host.
  QString key(const std::string& ip = "127.0.0.1") const {
    return QString::fromStdString(encode_key(ip, secret));
  }
  // True while the server's connected PCs include this machine's name, which is what the client
  // connects as.
  bool holds_me() { return server->connected().count(this_pc_name()) > 0; }

  const std::string secret = "00c0ffee1234";
  test::FakeCaptureRig rig;
  std::unique_ptr<Server> server;
};

class SubScreenTest : public test::ScreenTest {
 protected:
  AppOptions sub_options(unsigned short port) {
    AppOptions o = options();
    o.client_options = test::client_options(port);
    // Keeps a raw pointer to the injector the app takes ownership of; it is only valid while that
    // App lives.
    o.make_injector = [this](const LogFn&) {
      auto injector = std::make_unique<test::FakeInjector>();
      injector_ = injector.get();
      return injector;
    };
    return o;
  }
  static SubScreen& screen(App& app) { return dynamic_cast<SubScreen&>(*app.page()); }
  static QLineEdit* entry(App& app) {
    return app.frame()->findChild<QLineEdit*>(QStringLiteral("keyEntry"));
  }
  static QLabel* dot(App& app) {
    return app.frame()->findChild<QLabel*>(QStringLiteral("statusDot"));
  }
  static QLabel* status(App& app) {
    return app.frame()->findChild<QLabel*>(QStringLiteral("statusLine"));
  }
  static bool colored(QLabel* label, const char* color) {
    // Matches "color: <value>;" inside the style sheet, so a colour written in any other form does
    // not count.
    return label->styleSheet().contains(QStringLiteral("color: ") + QLatin1String(color) + ";");
  }
  static QPushButton* connect_button(App& app) {
    for (QPushButton* b : app.frame()->findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("接続")) return b;
    }
    return nullptr;
  }

  test::FakeInjector* injector_ = nullptr;
};

// Drives the status through each state and checks the dot colour, text colour, icon title and
// whether the window is visible.
TEST_F(SubScreenTest, EachStateShowsItsDotTextColourAndIconTitle) {
  write_config(SUB_MODE);
  App app(options());
  EXPECT_EQ(status(app)->text(), QStringLiteral("キーを入力して「接続」を押してください"));
  EXPECT_TRUE(colored(dot(app), COLORS.muted));

  struct Case {
    std::string state;
    const char* dot;
    const char* text_color;
    QString title;
  };
  const QString again = QStringLiteral("Kavrel: サブPC・再接続しています…");
  // Any state other than badkey gets the reconnecting title; an unknown state also gets the muted
  // dot.
  const Case cases[] = {
      {"connecting", COLORS.warn, TEXT_COLOR, again},
      {"waiting", COLORS.warn, TEXT_COLOR, again},
      {"something new", COLORS.muted, TEXT_COLOR, again},
      {"badkey", COLORS.bad, COLORS.bad, QStringLiteral("Kavrel: サブPC・キーが違います")},
  };
  for (const Case& c : cases) {
    // The window is hidden before each case, so a visible window afterwards means that state
    // showed it; only badkey does.
    app.hide_window();
    const std::string text = "text of " + c.state;
    screen(app)._set_status(c.state, text);
    EXPECT_EQ(status(app)->text().toStdString(), text);
    EXPECT_TRUE(colored(dot(app), c.dot)) << c.state;
    EXPECT_TRUE(colored(status(app), c.text_color)) << c.state;
    EXPECT_EQ(tray_->titles.back(), c.title);
    EXPECT_EQ(app.window()->isVisible(), c.state == "badkey") << c.state;
  }

  // None of those hides the window later; connected does.
  app.show_window();
  bool waited = false;
  // Waits 500 ms past SUB_AUTO_HIDE_MS, so any auto-hide those states had started would already
  // have happened.
  QTimer::singleShot(SUB_AUTO_HIDE_MS + 500, [&] { waited = true; });
  ASSERT_TRUE(process_until([&] { return waited; }));
  EXPECT_TRUE(app.window()->isVisible());

  screen(app)._set_status("connected", "text of connected");
  EXPECT_TRUE(colored(dot(app), COLORS.ok));
  EXPECT_TRUE(colored(status(app), TEXT_COLOR));
  EXPECT_EQ(tray_->titles.back(), CONNECTED_TITLE);
  EXPECT_TRUE(app.window()->isVisible());
  // Connected keeps the window open at first and hides it only after a delay.
  EXPECT_TRUE(process_until([&] { return !app.window()->isVisible(); }));
}

// Tries each typed key in turn. Two good keys are typed differently, and the bad ones range from
// too short or too long to a wrong symbol or empty input.
TEST_F(SubScreenTest, TypedKeysAreNormalisedAndMalformedOnesLeaveTheClientAlone) {
  LoopbackMain main;
  // Auto-hide is off, so the visibility checks below see only what key entry does.
  write_config({{"mode", "sub"}, {"auto_hide", false}});
  App app(sub_options(main.server->port()));
  const QString key = main.key();
  QString spaced = key.toLower();
  spaced.replace(QLatin1Char('-'), QStringLiteral("  "));

  struct Case {
    QString typed;
    bool by_return;
    bool accepted;
  };
  QString with_o = key;
  with_o[0] = QLatin1Char('O');
  // The accepted cases come first, so the saved key and the connected client exist before the
  // refused cases check that they are unchanged.
  const Case cases[] = {
      {key.toLower().remove(QLatin1Char('-')), false, true},
      {QStringLiteral(" ") + spaced + QStringLiteral(" "), true, true},
      {key.left(18), false, false},              // 15 symbols
      {key + QStringLiteral("A"), true, false},  // 17 symbols
      {with_o, false, false},                    // O is no key symbol
      {QString(), false, false},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Client> before = app.client;
    const auto connected_reports = [&] {
      return std::count(tray_->titles.begin(), tray_->titles.end(), CONNECTED_TITLE);
    };
    const auto reports_before = connected_reports();
    app.hide_window();
    entry(app)->setText(c.typed);
    if (c.by_return) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(entry(app), &press);
    } else {
      connect_button(app)->click();
    }
    if (c.accepted) {
      EXPECT_EQ(entry(app)->text(), key);
      EXPECT_EQ(saved()["key"], key.toStdString());
      EXPECT_NE(app.client, before);
      // Waits for a new connected report rather than any report, since an earlier case already
      // produced one.
      ASSERT_TRUE(process_until([&] { return connected_reports() > reports_before; }));
      EXPECT_TRUE(colored(dot(app), COLORS.ok));
      EXPECT_TRUE(main.holds_me());
    } else {
      // A refused key stays in the field as typed and shows BAD_KEY_FORM in the bad colour.
      EXPECT_EQ(entry(app)->text(), c.typed);
      EXPECT_EQ(status(app)->text(), QString::fromUtf8(BAD_KEY_FORM));
      EXPECT_TRUE(colored(status(app), COLORS.bad));
      EXPECT_TRUE(app.window()->isVisible());
      EXPECT_EQ(saved()["key"], key.toStdString());
      EXPECT_EQ(app.client, before) << "the running client goes on";
      EXPECT_TRUE(main.holds_me());
    }
  }
}

TEST_F(SubScreenTest, ReportsOfAReplacedClientAreDropped) {
  LoopbackMain main;
  // This PC is placed right of home, so the main PC's right edge leads to it.
  main.server->set_layout(Layout({{"main-test", HOME_CELL}, {this_pc_name(), {1, 2}}}));
  write_config({{"mode", "sub"}, {"auto_hide", false}});
  App app(sub_options(main.server->port()));

  // The window's events do not run until the second connect: whatever the first client
  // reports waits in the queue.
  entry(app)->setText(main.key());
  // Connecting straight through the screen's method, without event processing, leaves the first
  // client's reports waiting in the queue.
  screen(app)._connect();
  ASSERT_TRUE(wait_plain([&] { return main.holds_me(); }));
  // It has reported "connected" by the time it carries out what the main PC sent.
  ASSERT_TRUE(main.rig.sink().on_local_move(799, 300));
  // Moving to the right edge makes the main PC send input; any injector call proves the first
  // client got through.
  ASSERT_TRUE(injector_->wait_for([](const auto& calls) { return !calls.empty(); }));

  // Nothing listens on 127.0.0.2: the second client keeps trying.
  entry(app)->setText(main.key("127.0.0.2"));
  screen(app)._connect();
  // Processes the queued reports only after the second client has replaced the first.
  app._poll();
  // No connected title is shown and the dot is not green, so the old client's reports were thrown
  // away.
  EXPECT_EQ(std::count(tray_->titles.begin(), tray_->titles.end(), CONNECTED_TITLE), 0);
  EXPECT_FALSE(colored(dot(app), COLORS.ok));
  EXPECT_TRUE(wait_plain([&] { return !main.holds_me(); })) << "the first client was stopped";
}

// Checks that each slider value is written to the settings and reaches the client that is already
// running.
TEST_F(SubScreenTest, SliderStoresHundredthsAndReachesTheRunningClient) {
  LoopbackMain main;
  write_config({{"mode", "sub"}, {"key", main.key().toStdString()}, {"auto_hide", false}});
  App app(sub_options(main.server->port()));
  ASSERT_NE(app.client, nullptr) << "a stored key connects at once";
  ASSERT_TRUE(process_until([&] { return main.holds_me(); }));

  auto* slider = app.frame()->findChild<QSlider*>(QStringLiteral("speedSlider"));
  ASSERT_NE(slider, nullptr);
  // The slider counts tenths, so 10 means speed 1.0.
  EXPECT_EQ(slider->value(), 10);
  struct Case {
    int tenths;
    std::string stored;
    double speed;
  };
  // For example 13 is saved as 1.3 and becomes 1.3 in the client; 20 is saved as "2.0", keeping
  // its decimal point.
  const Case cases[] = {{13, "1.3", 1.3}, {3, "0.3", 0.3}, {20, "2.0", 2.0}, {7, "0.7", 0.7}};
  for (const Case& c : cases) {
    slider->setValue(c.tenths);
    EXPECT_EQ(saved()["speed"].dump(), c.stored);
    EXPECT_EQ(app.client->speed(), c.speed);
  }
}

}  // namespace
}  // namespace kavrel
