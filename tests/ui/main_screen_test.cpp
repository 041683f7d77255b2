// The main-PC screen: the key made once and kept, the copy button, the two failed starts, the
// per-system options, and the placement grid wired to the model, the server and the settings.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "core/host.h"
#include "core/key.h"
#include "link/socket.h"
#include "screen_fixture.h"
#include "subpc/client.h"
#include "ui/grid.h"
#include "ui/main_screen.h"

namespace kavrel {
namespace {

using test::Box;
using test::BoxAnswerer;
using test::process_until;

// Settings that only pick main mode, so every other value comes from the app's defaults.
const Json MAIN_MODE = {{"mode", "main"}};

// Helpers that find the main screen's widgets by object name, or by their text when they have no
// name, and drive the cell menus the way a user would.
class MainScreenTest : public test::ScreenTest {
 protected:
  // The dynamic_cast throws std::bad_cast instead of returning a bad reference if the app opened
  // any page other than MainScreen.
  static MainScreen& screen(App& app) { return dynamic_cast<MainScreen&>(*app.page()); }
  // Cells are named cell_<row>_<column>, so cell(app, 0, 1) finds "cell_0_1"; a missing name gives
  // a null pointer, and the callers then crash rather than fail.
  static CellButton* cell(App& app, int r, int c) {
    return app.frame()->findChild<CellButton*>(QStringLiteral("cell_%1_%2").arg(r).arg(c));
  }
  static QString key_text(App& app) {
    return app.frame()->findChild<QLabel*>(QStringLiteral("securityKey"))->text();
  }
  // Clicks a cell and returns the menu that opened, none when nothing opened.
  static QMenu* open_menu(App& app, int r, int c) {
    cell(app, r, c)->click();
    // The menu is looked up as the active popup, so this only works if clicking a cell opens the
    // menu as a popup.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  static QStringList entries(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
      // Each entry becomes "---" for a separator, its text if enabled, or its text after "(off) "
      // if disabled, so one list comparison checks both the order and the enabled state.
      texts << (action->isSeparator() ? QStringLiteral("---")
                : action->isEnabled() ? action->text()
                                      : QStringLiteral("(off) ") + action->text());
    }
    return texts;
  }
  static void choose(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
      // Every action whose text matches is triggered, not just the first, and the menu is closed
      // even when nothing matched.
      if (action->text() == text) action->trigger();
    }
    menu->close();
  }
};

// Covers the secret key: it is made once, saved before the label shows it, and read back unchanged
// on the next start.
TEST_F(MainScreenTest, KeyIsMadeOnceSavedBeforeShownAndKeptOnTheNextStart) {
  write_config(MAIN_MODE);
  QString first;
  {
    App app(options());
    // The secret must already be in the config file while the first App is still alive.
    std::optional<std::string> secret = cfg_secret(saved());
    ASSERT_TRUE(secret.has_value());
    first = key_text(app);
    // The label shows the key made from this machine's address and the stored secret, so it can be
    // rebuilt from saved data.
    EXPECT_EQ(first.toStdString(), encode_key(local_ip(), *secret));
    EXPECT_EQ(screen(app).key(), first);

    QLabel* key = app.frame()->findChild<QLabel*>(QStringLiteral("securityKey"));
    EXPECT_EQ(key->font().family(), QStringLiteral("Consolas"));
    EXPECT_EQ(key->font().pointSize(), 24);
    EXPECT_TRUE(key->font().bold());
    // Style is only checked loosely: the accent colour has to appear somewhere in the label's
    // style sheet.
    EXPECT_TRUE(key->styleSheet().contains(QLatin1String(COLORS.accent)));
  }
  // The first App is destroyed at the closing brace, so this second App starts again from the same
  // config file.
  App again(options());
  EXPECT_EQ(key_text(again), first);
}

TEST_F(MainScreenTest, WidgetsInOrderWithTheOptionsAndHintOfEachSystem) {
  struct Case {
    OsKind os;
    QStringList checks;
    QString hint;
  };
  const QString auto_hide =
      QStringLiteral("接続したら画面を自動で隠す(画面右下のアイコンにしまいます)");
  // Windows and any other system show only the auto-hide option and the Scroll Lock hint; macOS
  // adds the Command-key option and a different hint.
  const Case cases[] = {
      {OsKind::other,
       {auto_hide},
       QStringLiteral(
           "ヒント: 操作がおかしくなったら Scroll Lock キーでいつでもこのPCに戻れます。")},
      {OsKind::windows,
       {auto_hide},
       QStringLiteral(
           "ヒント: 操作がおかしくなったら Scroll Lock キーでいつでもこのPCに戻れます。")},
      {OsKind::macos,
       {auto_hide,
        QStringLiteral("Command キーを Windows の Ctrl キーとして使う(⌘C でコピーなど)")},
       QStringLiteral("ヒント: 操作がおかしくなったら Control + Option + Command "
                      "を同時に押すといつでもこのPCに戻れます。")},
  };
  // Each case writes the config again and builds a new App, so no case sees settings left behind
  // by the one before.
  for (const Case& c : cases) {
    write_config(MAIN_MODE);
    App app(options(c.os));
    QStringList labels;
    for (QLabel* label : app.frame()->findChildren<QLabel*>()) labels << label->text();
    // findChildren returns the labels in creation order, so this comparison fixes both which
    // labels the screen has and their order from top to bottom.
    EXPECT_EQ(labels, (QStringList{
                          QStringLiteral("メインPC"),
                          QStringLiteral("セキュリティキー"),
                          key_text(app),
                          QStringLiteral("サブPCで Kavrel を起動し、このキーを入力してください。"),
                          QStringLiteral("PCの並び"),
                          QStringLiteral("実際の机の上の並びに合わせてください。マスをクリックする"
                                         "とPCを置けます。\nマウスを画面の端に動かすと、その方向の"
                                         "PCに移ります。"),
                          QStringLiteral("お知らせ"),
                          c.hint,
                      }));
    QStringList checks;
    for (QCheckBox* box : app.frame()->findChildren<QCheckBox*>()) checks << box->text();
    EXPECT_EQ(checks, c.checks);
  }
}

TEST_F(MainScreenTest, CommandKeyOptionIsStoredAndReachesTheCapture) {
  write_config(MAIN_MODE);
  App app(options(OsKind::macos));
  auto* swap = app.frame()->findChild<QCheckBox*>(QStringLiteral("swapCmdCtrl"));
  ASSERT_NE(swap, nullptr);
  // The option starts checked when the settings do not mention it.
  EXPECT_TRUE(swap->isChecked()) << "on unless the settings say otherwise";
  // The fake capture already swaps at startup, before the box is touched.
  ASSERT_TRUE(capture_.swap());
  swap->click();
  // One click writes false to the settings and turns swapping off in the running capture.
  EXPECT_EQ(saved()["swap_cmd_ctrl"], false);
  EXPECT_FALSE(capture_.swap());
}

TEST_F(MainScreenTest, CopyPressedTwiceResetsFromTheFirstPress) {
  write_config(MAIN_MODE);
  App app(options());
  QPushButton* copy = nullptr;
  for (QPushButton* b : app.frame()->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("コピー")) copy = b;
  }
  ASSERT_NE(copy, nullptr);
  // Different text is put on the clipboard first, so the later check can only pass if the copy
  // really happened.
  QApplication::clipboard()->setText(QStringLiteral("something else"));

  using Clock = std::chrono::steady_clock;
  const auto first = Clock::now();
  copy->click();
  EXPECT_EQ(copy->text(), QStringLiteral("コピーしました"));
  EXPECT_EQ(QApplication::clipboard()->text(), key_text(app));
  // The key has three dashes, which splits it into four groups.
  EXPECT_EQ(key_text(app).count(QLatin1Char('-')), 3);

  // The second press comes 1 s after the first, while the button still says it copied.
  ASSERT_TRUE(process_until([&] { return Clock::now() - first >= std::chrono::seconds(1); }));
  // This only holds if COPY_RESET_MS is longer than one second; otherwise the label would already
  // have reset.
  ASSERT_EQ(copy->text(), QStringLiteral("コピーしました"));
  const auto second = Clock::now();
  // The second click comes while the first reset is still waiting.
  copy->click();

  ASSERT_TRUE(process_until([&] { return copy->text() == QStringLiteral("コピー"); }));
  const auto reset = Clock::now();
  // The label resets no earlier than COPY_RESET_MS after the first press.
  EXPECT_GE(reset - first, std::chrono::milliseconds(COPY_RESET_MS));
  // It also resets less than COPY_RESET_MS after the second press, so the timer set by the first
  // press was not started again.
  EXPECT_LT(reset - second, std::chrono::milliseconds(COPY_RESET_MS))
      << "the second press must not restart the wait";
}

// Covers a start where the port is taken: the error box comes first, then exit code 1, and the
// window never appears.
TEST_F(MainScreenTest, TakenPortShowsTheBoxBeforeAnyWindowThenExitsWithOne) {
  write_config(MAIN_MODE);
  // Listening on port 0 takes a port the system chooses, and holding this socket keeps that port
  // busy.
  Socket holder = Socket::listen_tcp("127.0.0.1", 0);
  AppOptions o = options();
  // The app is pointed at the busy port, so its server fails to listen.
  o.server_options.port = holder.local_endpoint().port;
  std::vector<std::string> events;
  bool secret_on_disk = false;
  BoxAnswerer answerer([&](const Box&) {
    events.push_back("box");
    // Checked at the moment the box opens: the secret has already been saved, even though the
    // start then fails.
    secret_on_disk = cfg_secret(saved()).has_value();
  });
  // This replaces the fixture's exit recorder, so the order of box and exit is recorded in one
  // list.
  o.exit_process = [&](int code) { events.push_back("exit " + std::to_string(code)); };
  App app(std::move(o));

  EXPECT_EQ(events, (std::vector<std::string>{"box", "exit 1"}));
  ASSERT_EQ(answerer.boxes.size(), 1u);
  const Box& box = answerer.boxes[0];
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.title, QStringLiteral("Kavrel"));
  EXPECT_EQ(box.text, QStringLiteral("Kavrel はすでに起動しているようです。\n(またはポート 24800 "
                                     "がほかのアプリで使われています)"));
  // The window is still hidden while the error box is open.
  EXPECT_FALSE(box.window_visible);
  EXPECT_TRUE(secret_on_disk);
}

// Both cases run macOS with no tray icon; one is a normal start and one passes --hidden.
TEST_F(MainScreenTest, MissingInputPermissionWarnsThenLogsAndKeepsServing) {
  struct Case {
    std::vector<std::string> args;
    bool visible_after;
  };
  // A hidden start still shows the warning, and is withdrawn after it.
  const Case cases[] = {{{}, true}, {{"kavrel", "--hidden"}, false}};
  for (const Case& c : cases) {
    write_config(MAIN_MODE);
    // The capture is rebuilt so that starting it is refused, which the app treats as missing
    // permission.
    capture_ = test::FakeCaptureRig(Screen(0, 0, 800, 600), /*deny_start=*/true);
    BoxAnswerer answerer;
    App app(options(OsKind::macos, false, c.args));

    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(answerer.boxes[0].text.startsWith(
        QStringLiteral("マウスとキーボードを扱う許可が必要です。")));
    // Even a hidden start shows the window while the warning box is open.
    EXPECT_TRUE(answerer.boxes[0].window_visible);
    // After the box is answered, only the normal start keeps the window visible.
    EXPECT_EQ(app.window()->isVisible(), c.visible_after);
    // Missing permission never exits the process.
    EXPECT_TRUE(exits_.empty());

    ASSERT_TRUE(
        log_shows(app, "許可がないため、まだ他のPCを操作できません(上の案内をご覧ください)。"));
    ASSERT_TRUE(log_shows(app, " / IPアドレス: " + local_ip()));
    QString log = app.log_box()->toPlainText();
    // The permission line is logged before the ready line.
    EXPECT_LT(log.indexOf(QStringLiteral("許可がないため")),
              log.indexOf(QStringLiteral("準備ができました")));
    // A plain TCP connect to the server's port shows the server is listening even though the
    // capture never started.
    EXPECT_NO_THROW(Socket::connect_tcp("127.0.0.1", app.server->port(), 2.0))
        << "the server accepts sub PCs without the capture";
  }
}

// A sub PC on loopback, run on a thread of its own until the test ends.
class LoopbackSub {
 public:
  // The client is held by shared_ptr and the thread's lambda takes its own copy, so the client
  // lives as long as run() is executing.
  LoopbackSub(const std::string& name, const std::string& secret, unsigned short port)
      : client_(std::make_shared<Client>(injector_, "127.0.0.1", secret, name, 1.0, LogFn(),
                                         StatusFn(), test::client_options(port))),
        thread_([client = client_] { client->run(); }) {}
  // stop() comes before join(), so run() is asked to return before the destructor waits on the
  // thread.
  ~LoopbackSub() {
    client_->stop();
    thread_.join();
  }

 private:
  // Members are built in the order they are declared: the injector exists before client_ takes it,
  // and thread_ starts last, once client_ is built.
  test::FakeInjector injector_;
  std::shared_ptr<Client> client_;
  std::thread thread_;
};

TEST_F(MainScreenTest, GridShowsThePlacementAndItsMenusChangeServerAndSettings) {
  // Two PCs are placed beforehand. "R&D <b>" checks that an ampersand and markup are shown as
  // plain text.
  write_config({{"mode", "main"}, {"placement", {{"far", {0, 0}}, {"R&D <b>", {2, 2}}}}});
  App app(options());
  const std::string secret = *cfg_secret(saved());
  // Connects with the secret the app saved, so the server accepts this sub PC.
  LoopbackSub near("near", secret, app.server->port());

  // A PC with no saved place goes into the free cell to the right of centre (row 1, column 2).
  ASSERT_TRUE(process_until(
      [&] { return cell(app, 1, 2)->shown_text() == QStringLiteral("near\n● 接続中"); }));
  EXPECT_TRUE(log_shows(
      app, "near を自動で配置しました。違う場所なら、マスをクリックして変えてください。"));
  EXPECT_EQ(tray_->titles.back(), QStringLiteral("Kavrel: メインPC・1台と接続中"));
  // The automatic place is written to the settings next to the entries that were already there.
  EXPECT_EQ(saved()["placement"].dump(), R"({"far":[0,0],"R&D <b>":[2,2],"near":[1,2]})");

  struct Shown {
    int r, c;
    QString text;
    QColor fg;
  };
  // The centre cell shows this PC in white; the connected PC is green, unconnected PCs are muted,
  // and empty cells show "+".
  const Shown shown[] = {
      {1, 1, QStringLiteral("このPC\n") + QString::fromStdString(this_pc_name()),
       QColor("#ffffff")},
      {1, 2, QStringLiteral("near\n● 接続中"), QColor("#166534")},
      {0, 0, QStringLiteral("far\n○ 未接続"), QColor(COLORS.muted)},
      {2, 2, QStringLiteral("R&D <b>\n○ 未接続"), QColor(COLORS.muted)},
      {0, 1, QStringLiteral("+"), QColor("#9ca3af")},
  };
  for (const Shown& s : shown) {
    EXPECT_EQ(cell(app, s.r, s.c)->shown_text(), s.text);
    EXPECT_EQ(cell(app, s.r, s.c)->text_color(), s.fg) << s.text.toStdString();
  }
  // The server follows the automatic placement: the right edge leads to near.
  ASSERT_TRUE(capture_.sink().on_local_move(799, 300));
  // Control goes back to this PC, so the next edge move is tested from home.
  capture_.sink().return_home();

  // Clicking the centre cell, which holds this PC, opens no menu.
  EXPECT_EQ(open_menu(app, 1, 1), nullptr) << "the centre opens no menu";

  QMenu* menu = open_menu(app, 0, 1);
  ASSERT_NE(menu, nullptr);
  // The menu opens 20 pixels right of and below the clicked cell's top-left corner, in screen
  // coordinates.
  EXPECT_EQ(menu->pos(), cell(app, 0, 1)->mapToGlobal(QPoint(20, 20)));
  // The "&&" appears because Qt action text marks mnemonics with "&", so a literal ampersand is
  // stored doubled.
  EXPECT_EQ(entries(menu), (QStringList{QStringLiteral("R&&D <b>(未接続)をここに置く"),
                                        QStringLiteral("far(未接続)をここに置く"),
                                        QStringLiteral("near(接続中)をここに置く")}));
  // Choosing "near" moves it from (1,2) to (0,1) and leaves its old cell empty.
  choose(menu, QStringLiteral("near(接続中)をここに置く"));
  EXPECT_EQ(cell(app, 0, 1)->shown_text(), QStringLiteral("near\n● 接続中"));
  EXPECT_EQ(cell(app, 1, 2)->shown_text(), QStringLiteral("+"));
  EXPECT_EQ(saved()["placement"].dump(), R"({"far":[0,0],"R&D <b>":[2,2],"near":[0,1]})");
  // With near moved above centre, the right edge (x = 799 on the 800-pixel fixture screen) leads
  // nowhere, and the top edge leads to near.
  EXPECT_FALSE(capture_.sink().on_local_move(799, 300));
  ASSERT_TRUE(capture_.sink().on_local_move(400, 0));
  capture_.sink().return_home();

  menu = open_menu(app, 0, 1);
  ASSERT_NE(menu, nullptr);
  // On a cell that already holds a PC, that PC is left out of the place list and a separator and
  // its remove entry follow.
  EXPECT_EQ(entries(menu), (QStringList{QStringLiteral("R&&D <b>(未接続)をここに置く"),
                                        QStringLiteral("far(未接続)をここに置く"),
                                        QStringLiteral("---"), QStringLiteral("near をはずす")}));
  choose(menu, QStringLiteral("near をはずす"));
  EXPECT_TRUE(log_shows(app, "near をはずしました。マスをクリックすると、また置けます。"));
  EXPECT_EQ(cell(app, 0, 1)->shown_text(), QStringLiteral("+"));
  // Removing near keeps its name in the saved placement, with coordinates the grid does not show.
  EXPECT_EQ(saved()["placement"].dump(), R"({"far":[0,0],"R&D <b>":[2,2],"near":[-9,-9]})");
  // Once removed, the top edge no longer leads to near.
  EXPECT_FALSE(capture_.sink().on_local_move(400, 0));
}

// A grid with no connected PCs gives a menu with one disabled entry and nothing to choose.
TEST_F(MainScreenTest, EmptyGridMenuHoldsOnlyTheDisabledEntry) {
  write_config(MAIN_MODE);
  App app(options());
  QMenu* menu = open_menu(app, 2, 0);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entries(menu), QStringList{QStringLiteral("(off) まだ接続しているPCがありません")});
  menu->close();
}

}  // namespace
}  // namespace kavrel
