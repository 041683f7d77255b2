/*
 * Builds and owns the single top-level window. Construction loads the settings, chooses the font
 * family, sets up the tray through Visibility, adds the footer, shows the screen of the stored
 * mode and then starts the event pump. Other threads reach the GUI only through post, log and the
 * callbacks that pass through the shared Gate, which stop forwarding once the destructor has
 * cleared it. Screens are swapped through new_frame and replace_screen. Quitting and changing mode
 * stop the tray, the server, the client or the listener and delete the window before the process
 * ends or restarts.
 */
#include "ui/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "desktop/product.h"
#include "desktop/restart.h"
#include "ui/choose_screen.h"
#include "ui/main_screen.h"
#include "ui/sub_screen.h"

// Resources live in a static library; registering them by name keeps the linker from dropping
// them. Outside any namespace, as Qt requires.
static void init_kavrel_resources() {
  Q_INIT_RESOURCE(kavrel);
}

namespace kavrel {

namespace {

// How long show_window keeps the stay-on-top flag set: long enough to come in front of other
// windows, after which it is cleared so the window does not stay above them.
constexpr int STAY_ON_TOP_MS = 300;

// The length is passed explicitly, so the view need not be null-terminated.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), text.size());
}

// The address as the footer shows it: without its scheme.
QString without_scheme(std::string_view url) {
  std::string_view rest = url.substr(std::min(url.size(), url.find("://") + 3));
  return qs(url.find("://") == std::string_view::npos ? url : rest);
}

}  // namespace

// Lets the instance listener reach the pump only while this App exists.
struct App::Gate {
  // The destructor and every gated callback lock this mutex, so a callback runs either against a
  // live App or not at all.
  std::mutex mutex;
  App* app = nullptr;  // guarded by mutex
};

App::App(AppOptions options)
    : options_(std::move(options)),
      pump_(options_.pump_period_ms),
      kit_(QString()),
      gate_(std::make_shared<Gate>()) {
  gate_->app = this;
  init_kavrel_resources();
  cfg = load_config(options_.config_file);

  root_ = new QWidget();
  root_->setObjectName(QStringLiteral("kavrelRoot"));
  root_->setWindowTitle(qs(APP_NAME));
  root_->setStyleSheet(
      QStringLiteral("QWidget#kavrelRoot { background: %1; }").arg(QLatin1String(COLORS.bg)));
  auto* layout = new QVBoxLayout(root_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable; follows its content

  // The chosen 10-point font becomes the default for all widgets and, in a separate call, for
  // menus.
  kit_ = Kit(choose_family(QFontDatabase::families(), QApplication::font().family()));
  QApplication::setFont(kit_.font(10));
  QApplication::setFont(kit_.font(10), "QMenu");

  // Routes the window's close requests to eventFilter, which defers them to on_close instead of
  // closing.
  root_->installEventFilter(this);
  QIcon icon(options_.icon_path);
  // A missing or unreadable icon leaves the toolkit's default.
  if (!icon.isNull()) {
    root_->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
  }
  // Created before any screen is built, because auto_hide_check and the tray methods go through
  // visibility_.
  visibility_ = std::make_unique<Visibility>(*this, options_.os);
  visibility_->setup_tray(options_.make_tray, options_.icon_path);

  prev_online = 0;
  build_footer();

  // A missing or unrecognised mode shows the choose screen.
  std::optional<std::string> mode = cfg_mode(cfg);
  if (mode == "main") {
    show_main();
  } else if (mode == "sub") {
    show_sub();
  } else {
    show_choose();
  }

  bool hidden = std::find(options_.args.begin(), options_.args.end(), std::string(HIDDEN_ARG)) !=
                options_.args.end();
  // root_ is a guarded pointer, so it reads null if the window was deleted while a screen was
  // being built.
  if (root_) {
    // A screen may have shown the window already (a warning at start); a hidden start still
    // withdraws it afterwards.
    if (hidden && cfg_mode(cfg) && visibility_->can_withdraw()) {
      root_->hide();
    } else {
      root_->show();
    }
  }

  // Started only after the window and its first screen exist.
  pump_.start();
}

// The gate is cleared first, so no thread's callback can reach the App during teardown. The
// listener and the client are stopped and the server, screen and visibility are released before
// the window they use is deleted.
App::~App() {
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->app = nullptr;
  }
  if (instance_) instance_->stop();
  if (client) client->stop();
  server.reset();
  screen_.reset();
  visibility_.reset();
  delete root_;
}

void App::post(std::function<void()> fn) {
  pump_.post(std::move(fn));
}

void App::_poll() {
  pump_.poll();
}

void App::build_footer() {
  QString text = qs(APP_NAME) + " " + qs(APP_VERSION) + "  " + QStringLiteral("無料ソフト") + "  " +
                 qs(PUBLISHER) + "  " + without_scheme(PUBLISHER_URL);
  // A click opens the publisher address through the injected open_url if there is one, otherwise
  // through the desktop's URL handler.
  auto* footer = new ClickLabel(text, root_, [this] {
    QUrl url(qs(PUBLISHER_URL));
    if (options_.open_url) {
      options_.open_url(url);
    } else {
      QDesktopServices::openUrl(url);
    }
  });
  footer->setObjectName(QStringLiteral("kavrelFooter"));
  footer->setTextFormat(Qt::PlainText);
  footer->setFont(font(8));
  footer->setCursor(Qt::PointingHandCursor);
  footer->setAlignment(Qt::AlignHCenter);
  footer->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                            .arg(QLatin1String(COLORS.muted), QLatin1String(COLORS.bg)));
  // The footer is added once. Each frame is later inserted at index 0, which keeps the footer at
  // the bottom.
  auto* layout = static_cast<QVBoxLayout*>(root_->layout());
  stack(layout, footer, 0, 8, Qt::AlignHCenter);
}

QFrame* App::new_frame() {
  auto* layout = static_cast<QVBoxLayout*>(root_->layout());
  // There is no frame on the first call.
  if (frame_) {
    // The old frame may be running the click that led here: let it go once that returns.
    layout->removeWidget(frame_);
    frame_->hide();
    frame_->deleteLater();
  }
  frame_ = new QFrame(root_);
  frame_->setObjectName(QStringLiteral("kavrelFrame"));
  frame_->setStyleSheet(
      QStringLiteral("QFrame#kavrelFrame { background: %1; }").arg(QLatin1String(COLORS.bg)));
  auto* inner = new QVBoxLayout(frame_);
  inner->setContentsMargins(22, 18, 22, 18);
  inner->setSpacing(0);
  layout->insertWidget(0, frame_, 1);
  return frame_;
}

QPlainTextEdit* App::make_log(QWidget* parent) {
  log_box_ = kit_.log_box(parent);
  return log_box_;
}

void App::log(const std::string& text) {
  post([this, text] {
    if (!log_box_) return;
    // At 09:05, "connected" is shown as "09:05  connected".
    log_box_->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm")) +
                              QStringLiteral("  ") + QString::fromStdString(text));
    QScrollBar* bar = log_box_->verticalScrollBar();
    bar->setValue(bar->maximum());
  });
}

void App::show_window() {
  if (!root_) return;
  root_->show();
  // Only the minimized bit is cleared; other state bits, such as maximized, are kept.
  if (root_->isMinimized()) root_->setWindowState(root_->windowState() & ~Qt::WindowMinimized);
  root_->raise();
  if (QWindow* handle = root_->windowHandle()) {
    // The flag is removed after STAY_ON_TOP_MS. The timer is tied to root_, and the guard skips
    // the reset if the native window is gone by then.
    handle->setFlag(Qt::WindowStaysOnTopHint, true);
    QPointer<QWindow> guard(handle);
    QTimer::singleShot(STAY_ON_TOP_MS, root_, [guard] {
      if (guard) guard->setFlag(Qt::WindowStaysOnTopHint, false);
    });
  }
  root_->activateWindow();
  root_->setFocus(Qt::ActiveWindowFocusReason);
}

void App::quit() {
  visibility_->stop_tray();
  if (server) server->stop();
  if (client) client->stop();
  exit_process(0);
}

void App::exit_process(int code) {
  visibility_->stop_tray();
  delete root_;
  if (options_.exit_process) {
    options_.exit_process(code);
  } else {
    // _Exit runs neither destructors nor atexit handlers, so buffered C output is flushed by hand
    // first.
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

int App::run() {
  return QApplication::exec();
}

LogFn App::log_callback() const {
  // Captures the shared Gate rather than the App, so the callback stays valid after the App is
  // destroyed and simply does nothing.
  std::shared_ptr<Gate> gate = gate_;
  return [gate](const std::string& line) {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->app) gate->app->log(line);
  };
}

std::function<void(std::function<void()>)> App::post_callback() const {
  std::shared_ptr<Gate> gate = gate_;
  return [gate](std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->app) gate->app->post(std::move(fn));
  };
}

void App::listen_instance(Socket sock) {
  auto post = post_callback();
  // The listener's callback uses the gated post, so the captured this is used only while the App
  // still exists.
  instance_ =
      InstanceListener::start(std::move(sock), [this, post] { post([this] { show_window(); }); });
}

void App::replace_screen(std::unique_ptr<Page> screen) {
  screen_ = std::move(screen);
  // The root layout has a fixed size, so the window shrinks or grows to fit the new screen.
  if (root_) root_->adjustSize();
}

void App::show_choose() {
  // The old screen is destroyed before the new one is constructed, so the two never exist at the
  // same time.
  screen_.reset();
  replace_screen(std::make_unique<ChooseScreen>(*this));
}

void App::show_main() {
  screen_.reset();
  replace_screen(std::make_unique<MainScreen>(*this));
}

void App::show_sub() {
  screen_.reset();
  replace_screen(std::make_unique<SubScreen>(*this));
}

void App::_set_mode(const std::string& mode) {
  // The mode is saved before the screen changes. Any value other than "main" shows the sub screen.
  cfg["mode"] = mode;
  save_settings();
  if (mode == "main") {
    show_main();
  } else {
    show_sub();
  }
}

void App::change_mode() {
  QString question =
      QStringLiteral("使い方(メインPC/サブPC)を選び直しますか?\nKavrel が再起動します。");
  bool yes = options_.ask
                 ? options_.ask(question)
                 : QMessageBox::question(root_, qs(APP_NAME), question,
                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  if (!yes) return;
  if (cfg.contains("mode")) cfg.erase("mode");
  save_settings();
  if (server) server->stop();
  // The new copy must find nobody on the instance port and claim it itself.
  if (instance_) instance_->stop();
  visibility_->stop_tray();
  delete root_;
  if (options_.restart) {
    options_.restart();
  } else {
    restart_app();
  }
}

QCheckBox* App::auto_hide_check(QWidget* parent) {
  QCheckBox* box = visibility_->auto_hide_check(parent);
  box->setFont(font(10));
  if (auto* layout = qobject_cast<QBoxLayout*>(parent->layout())) {
    layout->addWidget(box, 0, Qt::AlignLeft);
  }
  return box;
}

QCheckBox* App::autostart_check(QWidget* parent) {
  // No factory, or a factory that returns null, means no check box, and the caller gets nullptr.
  std::shared_ptr<Autostart> autostart;
  if (options_.make_autostart) autostart = options_.make_autostart();
  if (!autostart) return nullptr;
  auto* box = new QCheckBox(QString::fromStdString(autostart->check_text()), parent);
  box->setFont(font(10));
  box->setChecked(autostart->get());
  // The connection uses box as its context, so it ends when the box is destroyed. A system_error
  // from set is shown in an error box.
  QObject::connect(box, &QCheckBox::toggled, box, [this, autostart](bool on) {
    try {
      autostart->set(on);
    } catch (const std::system_error&) {
      QMessageBox::critical(root_, qs(APP_NAME), qs(AUTOSTART_FAILED));
    }
  });
  if (auto* layout = qobject_cast<QBoxLayout*>(parent->layout())) {
    layout->addWidget(box, 0, Qt::AlignLeft);
  }
  return box;
}

void App::save_settings() {
  // On failure, the message goes to stderr and also through log to the current log box, if there
  // is one.
  if (save_config(cfg, options_.config_file)) return;
  std::fprintf(stderr, "kavrel: could not save the settings to %s\n",
               options_.config_file.string().c_str());
  log("設定ファイルを保存できませんでした。");
}

bool App::eventFilter(QObject* watched, QEvent* event) {
  // Ignoring the event keeps the window open. The zero-delay timer calls on_close only after this
  // event has returned.
  if (watched == root_ && event->type() == QEvent::Close) {
    event->ignore();
    QTimer::singleShot(0, this, [this] { on_close(); });
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kavrel
