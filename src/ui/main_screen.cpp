/*
 * Runs the main-PC screen. The constructor makes or reads the pairing secret, builds the widgets,
 * then creates and starts the server and pushes the stored placement to it. Afterwards the
 * server's change callback reaches _clients_changed through the app's post callback, and cell
 * menus call _place and _unplace. Every change of placement funnels through _apply_layout, which
 * hands the server the layout, saves it to the config and redraws the grid. The Placement object
 * is the shared state; the methods that read the server return early while app_.server is null.
 */
#include "ui/main_screen.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "core/host.h"
#include "core/key.h"
#include "desktop/product.h"
#include "ui/app.h"
#include "ui/grid.h"
#include "ui/screen_parts.h"

namespace kavrel {

namespace {

// Where a cell's menu opens, from the button's top-left corner.
constexpr int MENU_OFFSET_PX = 20;

// Shown when starting the server fails for any reason other than a missing input permission.
constexpr const char* PORT_TAKEN =
    "Kavrel はすでに起動しているようです。\n(またはポート 24800 がほかのアプリで使われています)";
constexpr const char* NO_PERMISSION =
    "マウスとキーボードを扱う許可が必要です。\n\nシステム設定 → プライバシーとセキュリティ で、\n"
    "「アクセシビリティ」と「入力監視」の両方で Kavrel をオンにしてから、\nKavrel "
    "を起動し直してください。";

// The explicit length means the view needs no terminating null, and the text is read as UTF-8.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The cast is unchecked: callers pass only frames whose layout is a QVBoxLayout, such as cards.
QVBoxLayout* vbox(QWidget* w) {
  return static_cast<QVBoxLayout*>(w->layout());
}

}  // namespace

MainScreen::MainScreen(App& app) : app_(app) {
  // The secret is on disk before anything shows the key made from it.
  Json& cfg = app.cfg;
  // The settings are saved right after, so the secret the key is built from is stored before
  // build() shows the key.
  const std::string secret = ensure_secret(cfg);
  Placement::Entries entries = Placement::entries_from(cfg_placement(cfg));
  app.save_settings();

  const std::string my_name = this_pc_name();
  const std::string ip = local_ip();
  // Computed once: a later change of address leaves it as shown; sub PCs then search.
  key_ = qs(encode_key(ip, secret));
  placement_ = std::make_unique<Placement>(my_name, std::move(entries));
  build();

  auto post = app.post_callback();
  // The change callback touches no widget itself; it posts _clients_changed to run later on the
  // GUI thread.
  app.server = std::make_unique<Server>(
      my_name, secret, app.log_callback(), [post, this] { post([this] { _clients_changed(); }); },
      cfg_bool(cfg, SWAP_CMD_CTRL), app.options().server_options);
  // start() may throw; the two handlers below treat a missing permission and any other failure
  // differently.
  try {
    app.server->start();
  } catch (const InputPermissionError&) {
    // The port is open and the threads run; only the capture is missing until a restart.
    app.show_window();
    // The window is shown first so the warning has a visible parent.
    QMessageBox::warning(app.window(), qs(APP_NAME), QString::fromUtf8(NO_PERMISSION));
    app.log("許可がないため、まだ他のPCを操作できません(上の案内をご覧ください)。");
  } catch (const std::exception&) {
    // Shown before the window ever is: the program ends right after.
    QMessageBox::critical(nullptr, qs(APP_NAME), QString::fromUtf8(PORT_TAKEN));
    // The return keeps _apply_layout and the ready log line from running after the process was
    // told to exit.
    app.exit_process(1);
    return;
  }
  app.log("準備ができました。このPCの名前: " + my_name + " / IPアドレス: " + ip);
  // This sends the stored placement to the running server and redraws the grid with the connected
  // names; build() drew it with none.
  _apply_layout();
}

void MainScreen::build() {
  App& app = app_;
  QFrame* frame = app.new_frame();
  top_row(app, frame, QStringLiteral("メインPC"));

  // The key card.
  QFrame* key_card = app.card(frame);
  stack(vbox(key_card),
        app.label(key_card, QStringLiteral("セキュリティキー"), 10, true, COLORS.muted));
  QFrame* key_row = nullptr;
  // row() hands back the holder frame through key_row, which the key label and copy button need as
  // parent.
  QHBoxLayout* key_layout = row(key_card, &key_row);
  // The background is set to the card colour rather than left transparent.
  QLabel* key_label = app.label(key_row, key_, 24, true, COLORS.accent, COLORS.card);
  key_label->setObjectName(QStringLiteral("securityKey"));
  QFont mono = key_label->font();
  mono.setFamily(QStringLiteral("Consolas"));
  mono.setStyleHint(QFont::Monospace);  // where Consolas is missing: a fixed-width face
  key_label->setFont(mono);
  // The key can also be selected and copied by hand, not only through the copy button.
  key_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  key_layout->addWidget(key_label, 0, Qt::AlignLeft);
  key_layout->addStretch(1);
  copy_button_ = app.button(key_row, QStringLiteral("コピー"), [this] { copy(); });
  key_layout->addWidget(copy_button_, 0, Qt::AlignRight);
  // An empty alignment makes the row fill the card's width.
  stack(vbox(key_card), key_row, 4, 4, Qt::Alignment());
  stack(
      vbox(key_card),
      app.label(key_card, QStringLiteral("サブPCで Kavrel を起動し、このキーを入力してください。"),
                10, false, COLORS.muted));
  stack(vbox(frame), key_card, 12, 8, Qt::Alignment());

  // The grid card.
  QFrame* grid_card = app.card(frame);
  stack(vbox(grid_card), app.label(grid_card, QStringLiteral("PCの並び"), 12, true));
  stack(
      vbox(grid_card),
      app.label(grid_card,
                QStringLiteral("実際の机の上の並びに合わせてください。マスをクリックするとPCを"
                               "置けます。\nマウスを画面の端に動かすと、その方向のPCに移ります。"),
                9, false, COLORS.muted),
      2, 8);
  // The grid reports which cell was clicked and its button, so the menu can open next to that
  // button.
  grid_ = new Grid(app.kit(), grid_card,
                   [this](Cell cell, QPushButton* button) { _cell_menu(cell, button); });
  stack(vbox(grid_card), grid_, 0, 0, Qt::AlignHCenter);
  stack(vbox(frame), grid_card, 8, 8, Qt::Alignment());
  // Nothing is connected yet: the stored placement shows until the server runs.
  grid_->draw(*placement_, {});

  log_card(app, frame);

  QFrame* bottom = bottom_frame(app, frame);
  const bool mac = app.options().os == OsKind::macos;
  // The command/control swap is offered only on macOS; elsewhere the stored value stays as it is.
  if (mac) {
    auto* swap = new QCheckBox(
        QStringLiteral("Command キーを Windows の Ctrl キーとして使う(⌘C でコピーなど)"), bottom);
    swap->setObjectName(QStringLiteral("swapCmdCtrl"));
    swap->setFont(app.font(10));
    swap->setChecked(cfg_bool(app.cfg, SWAP_CMD_CTRL));
    // The check box is the context object, so the connection ends with it when the screen is
    // replaced.
    QObject::connect(swap, &QCheckBox::toggled, swap, [this](bool on) { swap_changed(on); });
    vbox(bottom)->addWidget(swap, 0, Qt::AlignLeft);
  }
  const QString home_key = mac ? QStringLiteral("Control + Option + Command を同時に押すと")
                               : QStringLiteral("Scroll Lock キーで");
  stack(vbox(bottom),
        app.label(bottom,
                  QStringLiteral("ヒント: 操作がおかしくなったら ") + home_key +
                      QStringLiteral("いつでもこのPCに戻れます。"),
                  9, false, COLORS.muted),
        4, 0);
}

void MainScreen::copy() {
  QClipboard* clipboard = QApplication::clipboard();
  // The clipboard is cleared before the new text is set.
  clipboard->clear();
  clipboard->setText(key_);
  copy_button_->setText(QStringLiteral("コピーしました"));
  // Every press arms its own reset; none is cancelled, so the first one restores the text.
  QPointer<QPushButton> button = copy_button_;
  // The QPointer and the context object both guard the reset against a button already deleted when
  // another screen replaced this one.
  QTimer::singleShot(COPY_RESET_MS, Qt::PreciseTimer, button, [button] {
    if (button) button->setText(QStringLiteral("コピー"));
  });
}

void MainScreen::swap_changed(bool on) {
  // The choice is stored and saved first, then applied to a running server; before the server
  // exists only the config changes.
  app_.cfg[SWAP_CMD_CTRL.key] = on;
  app_.save_settings();
  if (app_.server) app_.server->set_swap(on);
}

void MainScreen::_clients_changed() {
  if (!app_.server) return;
  const std::set<std::string> connected = app_.server->connected();
  // Placement decides the tray title, the auto-hide, the log lines and any automatic placement
  // from the new set of names.
  ClientsChange change = placement_->clients_changed(connected);
  app_.set_tray_status(change.tray_title);
  if (change.auto_hide) app_.auto_hide_later(MAIN_AUTO_HIDE_MS);
  // prev_online records the count for the next change.
  app_.prev_online = static_cast<int>(connected.size());
  for (const std::string& line : change.log) app_.log(line);
  // A new placement needs the whole layout sent and saved; otherwise only the cells' connected
  // look changes.
  if (change.placed) {
    _apply_layout();
  } else {
    _draw_grid();
  }
}

void MainScreen::_cell_menu(Cell cell, QPushButton* button) {
  // The home cell has no menu, and without a server there is no connected list to build one from.
  if (cell == HOME_CELL || !app_.server) return;
  QMenu* menu = make_cell_menu(
      app_.kit(), button, placement_->menu(cell, app_.server->connected()),
      [this, cell](const std::string& name) { _place(name, cell); },
      [this](const std::string& name) { _unplace(name); });
  // popup() does not block; the chosen action later calls _place or _unplace.
  menu->popup(button->mapToGlobal(QPoint(MENU_OFFSET_PX, MENU_OFFSET_PX)));
}

void MainScreen::_place(const std::string& name, Cell cell) {
  placement_->place(name, cell);
  _apply_layout();
}

void MainScreen::_unplace(const std::string& name) {
  app_.log(placement_->unplace(name));
  _apply_layout();
}

void MainScreen::_apply_layout() {
  if (!app_.server) return;
  app_.server->set_layout(placement_->layout());
  // Config entries are stored as name with a (row, col) pair, taken from each placed cell.
  std::vector<std::pair<std::string, std::pair<int, int>>> entries;
  for (const auto& [name, cell] : placement_->entries()) {
    entries.emplace_back(name, std::make_pair(cell.row, cell.col));
  }
  set_placement(app_.cfg, entries);
  app_.save_settings();
  _draw_grid();
}

void MainScreen::_draw_grid() {
  if (!app_.server) return;
  grid_->draw(*placement_, app_.server->connected());
}

}  // namespace kavrel
