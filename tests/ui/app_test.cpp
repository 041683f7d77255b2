// The window shell: closing, hiding and coming back, the one-time balloon, the icon title, the
// hidden start, the second start, the mode choice, and text from outside shown as plain text.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include "core/settings.h"
#include "desktop/instance.h"
#include "desktop/product.h"
#include "desktop/visibility.h"
#include "ui/app.h"
#include "ui/kit.h"
#include "ui/program.h"
#include "wait.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// What the fake notification-area icon was asked to do.
struct TrayRecord {
  // Each title the App passed to set_title, in order; the status test reads only the last one.
  std::vector<QString> titles;
  // Only the message of each balloon is kept, since FakeTray drops the balloon's title.
  std::vector<QString> balloons;
  bool stopped = false;
  // Stored by the tray factory in options() when the App makes its icon, so a test can call it as
  // the menu would.
  std::function<void()> open;  // the menu's "画面を開く"
};

// Writes into a TrayRecord shared with the fixture, so what an App asked of its icon stays
// readable after that App is destroyed, and the record carries across every App one test builds.
class FakeTray : public TrayIcon {
 public:
  explicit FakeTray(std::shared_ptr<TrayRecord> record) : record_(std::move(record)) {}
  void set_title(const QString& title) override { record_->titles.push_back(title); }
  void show_balloon(const QString&, const QString& message) override {
    record_->balloons.push_back(message);
  }
  void stop() override { record_->stopped = true; }

 private:
  std::shared_ptr<TrayRecord> record_;
};

// Each test gets its own temporary directory for the config file and options whose exit, restart
// and URL opening only record into the fixture's fields.
class Shell : public testing::Test {
 protected:
  Shell() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template has to live in a writable
    // buffer, which tmpl.data() provides.
    std::string tmpl = (fs::temp_directory_path() / "kavrel-ui-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  // Deletes the temporary directory and any config written under it once the test ends.
  ~Shell() override { fs::remove_all(dir_); }

  fs::path config_file() const { return dir_ / "Kavrel" / "config.json"; }

  // ASSERT_TRUE inside a helper returns only from the helper; the calling test carries on after a
  // failed save.
  void write_config(const Json& cfg) { ASSERT_TRUE(save_config(cfg, config_file())); }

  // Options that touch nothing outside the test: no real exit, restart, browser or icon.
  AppOptions options(bool tray, OsKind os = OsKind::other, std::vector<std::string> args = {}) {
    AppOptions o;
    o.args = std::move(args);
    o.config_file = config_file();
    o.os = os;
    // The lambda holds its own copy of the shared record, so the icon it makes writes to the same
    // TrayRecord the test reads.
    auto record = tray_;
    // With tray false an empty TrayFactory goes in, which these tests use for a system without a
    // notification-area icon; the factory ignores its title and its third callback.
    o.make_tray = tray ? TrayFactory([record](const QString&, std::function<void()> open,
                                              std::function<void()>) {
      record->open = std::move(open);
      return std::make_unique<FakeTray>(record);
    })
                       : TrayFactory();
    o.make_autostart = [] { return nullptr; };
    // Records the exit code instead of ending the process; tests wait for exits_ to fill.
    o.exit_process = [this](int code) { exits_.push_back(code); };
    o.restart = [this] { ++restarts_; };
    o.open_url = [this](const QUrl& url) { opened_.push_back(url.toString()); };
    o.pump_period_ms = 5;
    return o;
  }

  fs::path dir_;
  std::shared_ptr<TrayRecord> tray_ = std::make_shared<TrayRecord>();
  std::vector<int> exits_;
  int restarts_ = 0;
  std::vector<QString> opened_;
};

// A config that already holds a mode, so the App starts on the sub PC screen rather than the
// choice screen; an unknown value such as "other" still leads to the choice screen.
const Json SUB_MODE = {{"mode", "sub"}};

TEST_F(Shell, ClosingTheChoiceScreenQuitsEvenWhenTheWindowCouldHide) {
  struct Case {
    bool tray;
    OsKind os;
    Json cfg;
  };
  // Covers with and without an icon, and macOS; the last case shows that an unknown mode counts as
  // no mode.
  const Case cases[] = {
      {false, OsKind::other, Json::object()},
      {true, OsKind::other, Json::object()},
      {false, OsKind::macos, Json::object()},
      {true, OsKind::macos, {{"mode", "other"}}},
  };
  for (const Case& c : cases) {
    write_config(c.cfg);
    exits_.clear();
    App app(options(c.tray, c.os));
    ASSERT_TRUE(app.window()->isVisible());
    // Goes through the window's own close handling, unlike the direct on_close() call in the next
    // test.
    app.window()->close();  // the title bar's close button
    // The exit is recorded later, from the event loop, so events are processed until it appears.
    ASSERT_TRUE(test::process_until([&] { return !exits_.empty(); }));
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_EQ(app.window(), nullptr) << "the window is destroyed before the process ends";
  }
}

TEST_F(Shell, ClosingAModeScreenHidesOnlyWhereTheWindowCanComeBack) {
  struct Case {
    bool tray;
    OsKind os;
    bool quits;
  };
  // Hides when there is an icon, or on macOS without one; quits without an icon on any other
  // system.
  const Case cases[] = {
      {true, OsKind::other, false},
      {false, OsKind::macos, false},
      {false, OsKind::other, true},
      {false, OsKind::windows, true},
  };
  for (const Case& c : cases) {
    write_config(SUB_MODE);
    exits_.clear();
    App app(options(c.tray, c.os));
    app.on_close();
    EXPECT_EQ(exits_.size(), c.quits ? 1u : 0u);
    // After quitting, the window may already be gone (window() is null in the test above), so
    // visibility is checked only when it hid.
    if (!c.quits) {
      EXPECT_FALSE(app.window()->isVisible());
    }
  }
}

TEST_F(Shell, HideWindowWithdrawsIntoTheIconOrMinimisesWithout) {
  write_config(SUB_MODE);
  {
    // Without an icon, hiding only minimises, so the window still counts as visible.
    App app(options(false));
    app.hide_window();
    EXPECT_TRUE(app.window()->isMinimized());
    EXPECT_TRUE(app.window()->isVisible());
  }
  {
    App app(options(true));
    app.hide_window();
    EXPECT_FALSE(app.window()->isVisible());
    app.show_window();
    EXPECT_TRUE(app.window()->isVisible());
  }
}

TEST_F(Shell, MinimisingWithAnIconHidesTheWindowCompletely) {
  write_config(SUB_MODE);
  App app(options(true));
  app.window()->showMinimized();
  // Minimising reaches the App through the event loop, so the hide is awaited rather than checked
  // at once.
  EXPECT_TRUE(test::process_until([&] { return !app.window()->isVisible(); }));
}

// The first App writes TRAY_HINT_SHOWN into the config; the block destroys it before the config is
// read back, and a second App loading that config shows no balloon.
TEST_F(Shell, BalloonShowsOnTheFirstHideOnlyAlsoAcrossRestarts) {
  write_config(SUB_MODE);
  {
    App app(options(true));
    app.hide_window();
    app.show_window();
    app.hide_window();
    ASSERT_EQ(tray_->balloons.size(), 1u);
    EXPECT_EQ(tray_->balloons[0], QString::fromUtf8(TRAY_HINT));
  }
  EXPECT_TRUE(cfg_bool(load_config(config_file()), TRAY_HINT_SHOWN));
  // Cleared because the record is shared by both Apps.
  tray_->balloons.clear();
  App again(options(true));
  again.hide_window();
  EXPECT_TRUE(tray_->balloons.empty());
}

// The title is "Kavrel: " (8 characters) plus the status cut to 112 characters, 120 in all: 112
// x's fit exactly, 113 lose one, and 60 copies of the three-character word (180 characters) keep
// their first 112 characters, counted as characters, not bytes.
TEST(TrayTitle, LongStatusIsCutToExactly120Characters) {
  struct Case {
    std::string text;
    QString title;
  };
  const std::string kanji = "接続中";  // three characters, nine bytes
  std::string long_kanji;
  for (int i = 0; i < 60; ++i) long_kanji += kanji;
  const Case cases[] = {
      {"メインPC・2台と接続中", QStringLiteral("Kavrel: メインPC・2台と接続中")},
      {std::string(112, 'x'), QStringLiteral("Kavrel: ") + QString(112, 'x')},
      {std::string(113, 'x'), QStringLiteral("Kavrel: ") + QString(112, 'x')},
      {long_kanji, QStringLiteral("Kavrel: ") + QString::fromStdString(long_kanji).left(112)},
  };
  for (const Case& c : cases) EXPECT_EQ(tray_title(c.text), c.title);

  // Characters outside the basic plane count once and are never split.
  std::string faces;
  // Each face is one code point but two UTF-16 units; 8 + 112 faces makes 120 code points, and a
  // last unit that is not a high surrogate shows no pair was split.
  for (int i = 0; i < 130; ++i) faces += "😀";
  QString cut = tray_title(faces);
  EXPECT_EQ(cut.toUcs4().size(), 120);
  EXPECT_FALSE(cut.back().isHighSurrogate());
}

TEST_F(Shell, StatusReachesTheIconTitle) {
  write_config(SUB_MODE);
  App app(options(true));
  app.set_tray_status(std::string(200, 'y'));
  ASSERT_FALSE(tray_->titles.empty());
  // 200 ASCII characters end as 8 + 112 = 120; for ASCII the QString size in UTF-16 units equals
  // the character count.
  EXPECT_EQ(tray_->titles.back().size(), 120);
}

TEST_F(Shell, HiddenStartWithdrawsOnlyWithAModeAndAWayBack) {
  struct Case {
    Json cfg;
    bool tray;
    OsKind os;
    bool visible;
  };
  // Starting hidden works only with a known mode and a way back: an icon, or macOS without one.
  const Case cases[] = {
      {SUB_MODE, true, OsKind::other, false},
      {SUB_MODE, false, OsKind::macos, false},
      {SUB_MODE, false, OsKind::other, true},
      {Json::object(), true, OsKind::other, true},
      {{{"mode", "elsewhere"}}, true, OsKind::macos, true},
  };
  for (const Case& c : cases) {
    write_config(c.cfg);
    // The extra "-x" argument does not keep --hidden from taking effect.
    App app(options(c.tray, c.os, {"kavrel", "-x", "--hidden"}));
    EXPECT_EQ(app.window()->isVisible(), c.visible) << c.cfg.dump();
  }
}

TEST_F(Shell, SecondStartSignalsTheFirstWhichComesForward) {
  write_config(SUB_MODE);
  App first(options(true, OsKind::other, {"kavrel", "--hidden"}));
  ASSERT_FALSE(first.window()->isVisible());
  // Claimed with port 0; the port actually used is read back from the claim and given to the
  // second start.
  std::optional<Socket> claim = claim_instance(0);
  ASSERT_TRUE(claim.has_value());
  unsigned short port = claim->local_endpoint().port;
  first.listen_instance(std::move(*claim));

  std::string arg0 = "kavrel";
  char* argv[] = {arg0.data(), nullptr};
  // Comparing the count of top-level widgets before and after shows the second start built no
  // window of its own.
  int built_before = static_cast<int>(QApplication::topLevelWidgets().size());
  EXPECT_EQ(run_window(1, argv, WindowStart{port}, options(true)), 0);
  EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), built_before)
      << "the second start built a window";
  // The first instance shows its window once it handles the signal in its event loop, so this is
  // polled.
  EXPECT_TRUE(test::process_until([&] { return first.window()->isVisible(); }));
}

TEST_F(Shell, ChoiceScreenOffersMainThenSubAndStoresTheChoice) {
  // "speed" is there to prove that choosing a mode keeps the other keys.
  write_config({{"mode", "other"}, {"speed", 1.5}});
  App app(options(false));
  std::vector<QString> texts;
  for (QLabel* label : app.frame()->findChildren<QLabel*>()) texts.push_back(label->text());
  EXPECT_EQ(texts, (std::vector<QString>{
                       QStringLiteral("Kavrel へようこそ"),
                       QStringLiteral("このPCの使い方を選んでください。"),
                       QStringLiteral("メインPCとして使う"),
                       QStringLiteral("マウスとキーボードがつながっているPCです(1台だけ)。\n"
                                      "ここに表示されるセキュリティキーを、ほかのPCに入力します。"),
                       QStringLiteral("サブPCとして使う"),
                       QStringLiteral("メインPCのマウスとキーボードで操作されるPCです。\n"
                                      "メインPCに表示されたセキュリティキーを入力してつなぎます。"),
                   }));
  QList<QPushButton*> buttons = app.frame()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[1]->text(), QStringLiteral("これにする"));

  // The second button is the sub PC choice; clicking it saves mode "sub" before the config is read
  // back, and the frame then shows the sub PC screen.
  buttons[1]->click();
  Json saved = load_config(config_file());
  EXPECT_EQ(saved["mode"], "sub");
  EXPECT_EQ(saved["speed"], 1.5);
  bool sub_shown = false;
  for (QLabel* label : app.frame()->findChildren<QLabel*>()) {
    sub_shown |= label->text() == QStringLiteral("サブPC");
  }
  EXPECT_TRUE(sub_shown);
}

TEST_F(Shell, ChangeOfModeForgetsOnlyTheModeAndRestartsOnYes) {
  // With "no" the mode stays and nothing restarts; with "yes" only "mode" is removed, "auto_hide"
  // survives and restart runs once.
  for (bool yes : {false, true}) {
    write_config({{"mode", "sub"}, {"key", "SI6X-6NRV-2AB8-SQ3H"}, {"auto_hide", false}});
    restarts_ = 0;
    AppOptions o = options(false);
    // Stands in for the confirmation question, answering with the case's value.
    o.ask = [yes](const QString&) { return yes; };
    App app(std::move(o));
    app.change_mode();
    Json saved = load_config(config_file());
    EXPECT_EQ(saved.contains("mode"), !yes);
    EXPECT_EQ(saved["auto_hide"], false);
    EXPECT_EQ(restarts_, yes ? 1 : 0);
  }
}

TEST_F(Shell, TextFromOutsideIsShownAsItIs) {
  write_config(SUB_MODE);
  App app(options(false));
  // Markup and an ampersand: the label must show plain text, and the button doubles the & because
  // a single & marks a keyboard shortcut in Qt button text.
  const QString name = QStringLiteral("<b>A&B</b> <img src=x>");
  EXPECT_EQ(app.label(app.frame(), name)->textFormat(), Qt::PlainText);
  EXPECT_EQ(app.button(app.frame(), name, [] {})->text(),
            QStringLiteral("<b>A&&B</b> <img src=x>"));

  // The line reaches the log box later, starting with an HH:MM time and two spaces and ending with
  // the text unchanged.
  app.log(name.toStdString());
  ASSERT_TRUE(test::process_until([&] { return !app.log_box()->toPlainText().isEmpty(); }));
  QString line = app.log_box()->toPlainText();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d  ")).match(line).hasMatch())
      << line.toStdString();
  EXPECT_TRUE(line.endsWith(name)) << line.toStdString();
}

TEST_F(Shell, FooterOpensThePublisherPage) {
  write_config(Json::object());
  App app(options(false));
  auto* footer = app.window()->findChild<QLabel*>(QStringLiteral("kavrelFooter"));
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->text(), QStringLiteral("Kavrel 1.1.0  無料ソフト  Kavrel Project  "
                                           "github.com/kavrel/kavrel"));
  // A left press two pixels inside the footer's corner, with the same local and window position.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(footer, &press);
  // The press goes to open_url, which options() turned into a record in opened_.
  EXPECT_EQ(opened_, std::vector<QString>{QString::fromUtf8(PUBLISHER_URL.data())});
}

// The expectations show which names choose_family treats as installed here, only the ones
// returned, and that the default comes back when no candidate matches.
TEST(FontFamily, FirstInstalledCandidateElseTheDefault) {
  EXPECT_EQ(choose_family({"Arial", "Hiragino Sans", "Meiryo UI"}, "Default"), "Meiryo UI");
  EXPECT_EQ(choose_family({"Hiragino Kaku Gothic ProN"}, "Default"), "Hiragino Kaku Gothic ProN");
  EXPECT_EQ(choose_family({"Arial", "Noto Sans CJK JP"}, "Default"), "Default");
}

}  // namespace
}  // namespace kavrel
