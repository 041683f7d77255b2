#include "subpc/client.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "clipboard/clip_sync.h"
#include "core/thread_name.h"
#include "geometry/screen.h"
#include "link/discovery.h"
#include "link/handshake.h"
#include "link/messages.h"
#include "link/socket.h"

namespace kavrel {
namespace {

constexpr char TEXT_CONNECTING[] = "メインPCに接続しています…";
constexpr char TEXT_WAITING[] = "メインPCが見つかりません。自動で再接続を続けています…";
constexpr char TEXT_CONNECTED[] = "メインPCと接続しています";
constexpr char TEXT_SAME_NAME[] = "メインPCと同じ名前のPCです。PCの名前を変えてください";
constexpr char TEXT_WRONG_KEY[] =
    "セキュリティキーが違います。メインPCの画面のキーを確認してください";

constexpr char LOG_NEW_ADDRESS[] = "メインPCの新しいアドレスを見つけました: ";
constexpr char LOG_CONNECTED[] = "接続しました";
constexpr char LOG_DISCONNECTED[] = "切断されました。自動で再接続します…";

// The main PC refused this PC; ends the link without the disconnect line.
class Refused : public std::runtime_error {
 public:
  Refused() : std::runtime_error("拒否されました") {}
};

// A coordinate computed in real numbers, brought inside [lo, hi]. Moves are done in doubles so
// that no speed or offset, however large, can overflow the integer pixel arithmetic.
long clamp_coord(double v, long lo, long hi) {
  if (std::isnan(v) || v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<long>(v);
}

}  // namespace

struct Client::Impl {
  Impl(Injector& io_, std::string host_, std::string secret, std::string name_, double speed_,
       LogFn log_, StatusFn on_status_, ClientOptions options_)
      : io(io_),
        host(std::move(host_)),
        key(std::move(secret)),
        name(std::move(name_)),
        speed(speed_),
        log(std::move(log_)),
        on_status(std::move(on_status_)),
        options(std::move(options_)),
        clock(options.clock ? *options.clock : system_clock()),
        screen(io.screen()) {}

  void run();
  void stop();
  void send_clip(const std::string& text);

  // A failed TCP connect: counts it, searches from the second one on, and either switches to
  // a new address (the next attempt follows at once) or reports "waiting" and sleeps.
  void connect_failed();
  // One TCP connection from handshake to clean-up.
  void serve(Socket sock);
  void dispatch(Conn& link, const Json& msg);
  void enter(const Json& msg);
  void move(Conn& link, const Json& msg);
  void button(const Json& msg);
  void key_event(const Json& msg);
  [[noreturn]] void refused(const Json& msg);
  void release_all();
  // Sleeps `seconds` in WAIT_SLICE pieces, ending early once stop() was called.
  void back_off(double seconds);

  std::shared_ptr<Conn> current() {
    std::lock_guard lock(conn_mutex);
    return conn;
  }
  void set_current(std::shared_ptr<Conn> link) {
    std::lock_guard lock(conn_mutex);
    conn = std::move(link);
  }
  void status(const char* state, const char* text) {
    if (on_status) on_status(state, text);
  }
  void write_log(const std::string& line) {
    if (log) log(line);
  }

  Injector& io;
  std::string host;  // run thread only
  const std::string key;
  const std::string name;
  std::atomic<double> speed;  // written by set_speed (GUI), read per move
  const LogFn log;
  const StatusFn on_status;
  const ClientOptions options;
  Clock& clock;

  std::atomic<bool> running{true};  // cleared by stop()
  std::mutex conn_mutex;
  std::shared_ptr<Conn> conn;  // guarded by conn_mutex

  // Everything below belongs to the run thread alone.
  bool active = false;
  Screen screen;
  std::set<std::tuple<int, int, bool>> keys_down;  // (vk, sc, ext)
  std::set<std::pair<int, int>> buttons_down;      // (down id, data)
  // None until the first edge report: the clock's origin is arbitrary, so "long ago" is
  // spelled out rather than taken as time 0.
  std::optional<double> last_edge;
  double rem_x = 0.0;
  double rem_y = 0.0;
  bool rejected = false;
  int failures = 0;
  std::unique_ptr<ClipSync> clip;
};

void Client::Impl::run() {
  auto access = options.clipboard ? options.clipboard : make_clipboard(log);
  clip = std::make_unique<ClipSync>(std::move(access),
                                    [this](const std::string& text) { send_clip(text); });
  failures = 0;
  while (running.load()) {
    status("connecting", TEXT_CONNECTING);
    Socket sock;
    try {
      sock = Socket::connect_tcp(host, options.port, options.connect_timeout);
    } catch (const std::exception&) {
      connect_failed();
      continue;
    }
    failures = 0;
    rejected = false;
    serve(std::move(sock));
    if (running.load()) back_off(rejected ? REFUSED_WAIT : RETRY_INTERVAL);
  }
  // The watcher must not report into a client that may be destroyed once run() returns.
  clip->stop();
  clip.reset();
}

void Client::Impl::connect_failed() {
  ++failures;
  if (failures >= 2) {
    std::optional<std::string> found;
    try {
      found = options.discover ? options.discover(key) : discover_main(key);
    } catch (const std::exception&) {
      found.reset();
    }
    if (found && *found != host) {
      write_log(LOG_NEW_ADDRESS + *found);
      host = *found;
      return;
    }
  }
  status("waiting", TEXT_WAITING);
  clock.sleep(RETRY_INTERVAL);
}

void Client::Impl::serve(Socket sock) {
  std::shared_ptr<Conn> link;
  bool linked = false;
  try {
    link = Conn::create(std::move(sock), options.conn);
    sub_handshake(*link, key, name, this_os_label());
    set_current(link);
    linked = true;
    bool first = true;
    while (link->alive() && running.load()) {
      Json msg = link->recv();
      if (first) {
        first = false;
        if (kind_of(msg) != "error") {
          status("connected", TEXT_CONNECTED);
          write_log(LOG_CONNECTED);
        }
      }
      dispatch(*link, msg);
    }
  } catch (const std::exception&) {
    // A refusal has had its status; a failure before the link became current, or one caused
    // by stop(), goes unremarked.
    if (running.load() && linked && !rejected) write_log(LOG_DISCONNECTED);
  }
  if (link) link->close();
  set_current(nullptr);
  active = false;
  release_all();
}

void Client::Impl::dispatch(Conn& link, const Json& msg) {
  const std::string_view kind = kind_of(msg);
  if (kind == "enter") {
    enter(msg);
  } else if (kind == "mv") {
    if (active) move(link, msg);
  } else if (kind == "btn") {
    button(msg);
  } else if (kind == "key") {
    key_event(msg);
  } else if (kind == "clip") {
    clip->apply_remote(read_clip_text(msg));
  } else if (kind == "leave") {
    active = false;
    release_all();
  } else if (kind == "error") {
    refused(msg);
  }
}

void Client::Impl::enter(const Json& msg) {
  const Enter e = read_enter(msg);
  active = true;
  screen = io.screen();
  rem_x = 0.0;
  rem_y = 0.0;
  const Point p = screen.edge_point(e.side, e.r, 0);
  io.move_to(p.x, p.y);
}

void Client::Impl::move(Conn& link, const Json& msg) {
  const Mv mv = read_mv(msg);
  const auto [x, y] = io.get_pos();
  const double s = speed.load();
  const double fx = static_cast<double>(mv.dx) * s + rem_x;
  const double fy = static_cast<double>(mv.dy) * s + rem_y;
  const double ix = std::trunc(fx);
  const double iy = std::trunc(fy);
  rem_x = fx - ix;
  rem_y = fy - iy;
  const double nx = std::trunc(x) + ix;
  const double ny = std::trunc(y) + iy;
  const Crossing c = screen.crossing(nx, ny);
  if (!c.dir.empty()) {
    const double now = clock.now();
    if (!last_edge || now - *last_edge >= EDGE_THROTTLE) {
      last_edge = now;
      link.send(msg_edge(c.dir, c.ratio));
    }
  }
  io.move_to(clamp_coord(nx, screen.x(), screen.right()),
             clamp_coord(ny, screen.y(), screen.bottom()));
}

void Client::Impl::button(const Json& msg) {
  const Btn b = read_btn(msg);
  io.button(b.msg, b.data);
  if (button_up_msg(b.msg)) {
    buttons_down.emplace(b.msg, b.data);
  } else if (const auto down = button_down_msg(b.msg)) {
    buttons_down.erase({*down, b.data});
  }
}

void Client::Impl::key_event(const Json& msg) {
  const Key k = read_key(msg);
  io.key(k.vk, k.sc, k.ext, k.up);
  if (k.up) {
    keys_down.erase({k.vk, k.sc, k.ext});
  } else {
    keys_down.emplace(k.vk, k.sc, k.ext);
  }
}

void Client::Impl::refused(const Json& msg) {
  rejected = true;
  status("badkey", read_error_code(msg) == "name" ? TEXT_SAME_NAME : TEXT_WRONG_KEY);
  throw Refused();
}

void Client::Impl::release_all() {
  // Keys first, then buttons. The half-width/full-width keys toggle the input mode on some
  // systems, so one still marked as down is forgotten rather than released.
  for (const auto& [vk, sc, ext] : keys_down) {
    if (!is_hankaku_vk(vk)) io.key(vk, sc, ext, true);
  }
  keys_down.clear();
  for (const auto& [down, data] : buttons_down) {
    if (const auto up = button_up_msg(down)) io.button(*up, data);
  }
  buttons_down.clear();
}

void Client::Impl::back_off(double seconds) {
  const auto slices = static_cast<long>(std::floor(seconds / WAIT_SLICE + 1e-9));
  for (long i = 0; i < slices; ++i) {
    if (!running.load()) return;
    clock.sleep(WAIT_SLICE);
  }
  const double rest = seconds - static_cast<double>(slices) * WAIT_SLICE;
  if (rest > 1e-9 && running.load()) clock.sleep(rest);
}

void Client::Impl::stop() {
  running.store(false);
  if (auto link = current()) link->close();
}

void Client::Impl::send_clip(const std::string& text) {
  if (!running.load()) return;
  auto link = current();
  if (link && link->alive()) link->send(msg_clip(text));
}

Client::Client(Injector& io, std::string host, std::string secret, std::string name, double speed,
               LogFn log, StatusFn on_status, ClientOptions options)
    : impl_(std::make_shared<Impl>(io, std::move(host), std::move(secret), std::move(name), speed,
                                   std::move(log), std::move(on_status), std::move(options))) {}

Client::~Client() = default;

void Client::run() {
  name_this_thread("kv-client");
  // The loop keeps its own reference: after stop() the owner may drop the Client while run()
  // still finishes a connect, a handshake or a wait on this thread.
  const std::shared_ptr<Impl> impl = impl_;
  impl->run();
}

void Client::stop() {
  impl_->stop();
}

void Client::set_speed(double speed) {
  impl_->speed.store(speed);
}

double Client::speed() const {
  return impl_->speed.load();
}

}  // namespace kavrel
