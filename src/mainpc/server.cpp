#include "mainpc/server.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_name.h"
#include "link/discovery.h"
#include "link/errors.h"
#include "link/handshake.h"

namespace kavrel {

namespace {
constexpr int LISTEN_BACKLOG = 8;
}  // namespace

struct Server::Impl {
  Impl(Server& self, std::string name, std::string secret, LogFn log,
       std::function<void()> on_change, bool swap_cmd_ctrl, ServerOptions options);

  // Wakes and joins every thread the server started and closes every link, so that nothing
  // calls into the server afterwards. The destructor's thread; blocks until they have ended.
  void shutdown();
  // Listens, then starts the watcher, accept, discovery and the capture. GUI thread.
  void start();

  // Control switching; each takes `lock` itself, recursively when the caller holds it. None
  // waits on the network: sends only queue.
  // Hands control to a registered, live `target` entering by `side`; false changes nothing.
  bool switch_to(const std::string& target, std::string_view side, double ratio);
  // Brings control home; the pointer returns at the edge point of `side`, or the centre.
  void go_local(std::optional<std::string_view> side, double ratio);
  // An edge report from the PC under control; the handler thread, with `lock` held.
  void cross(const std::optional<std::string>& dir, double ratio);
  // Capture's mouse path while home; true when control went to a sub PC.
  bool on_local_move(double x, double y);
  // Capture threads; queues input for the PC under control, or comes home.
  bool send_current(Json msg);
  // Any thread: whether a sub PC has control.
  bool remote();

  // Queues the text for every registered PC but `exclude`. Watcher and handler threads.
  void broadcast_clip(const std::string& text, const std::optional<std::string>& exclude);

  // Accepts until the listener fails or is shut down. The accept thread.
  void accept_loop();
  // One connection from handshake to clean-up. Its own handler thread; blocks on the link.
  void handle(Socket sock);
  // Runs one admitted link until it ends; throws what the link throws. The handler thread.
  void message_loop(Conn& conn, const std::string& name);
  // Drops the name when `conn` is still its link, bringing control home if it had it.
  void cleanup(const std::shared_ptr<Conn>& conn, const std::string& name);

  // Handler bookkeeping, so the destructor can wake and join every handler. `track` is false
  // once the server is being destroyed.
  bool track(const std::shared_ptr<Conn>& conn);
  void untrack(const std::shared_ptr<Conn>& conn);
  // A finished handler hands its thread over for joining; joined by the next accept.
  void retire_handler(std::uint64_t id);
  void join_retired();

  // Fixed at construction.
  Server& self;
  const std::string name;
  const std::string key;
  const LogFn log;
  const std::function<void()> on_change;
  ServerOptions options;
  std::unique_ptr<Capture> inp;
  Screen screen{0, 0, 1, 1};

  // The registry, the PC under control and the placement. Never wait on the network or on
  // another thread while holding it: sends only queue.
  std::recursive_mutex lock;
  std::map<std::string, std::shared_ptr<Conn>> clients;  // guarded by lock
  std::optional<std::string> current;                    // guarded by lock
  Layout layout;                                         // guarded by lock

  // Written by start() before any thread that reads them exists; read-only afterwards.
  std::unique_ptr<ClipSync> clip;
  std::shared_ptr<Socket> listener;
  unsigned short bound_port = 0;
  std::thread accept_thread;

  // Handler threads and the links they own, for the destructor only.
  std::mutex threads_mutex;
  bool closing = false;                           // guarded by threads_mutex
  std::uint64_t next_handler = 0;                 // guarded by threads_mutex
  std::map<std::uint64_t, std::thread> handlers;  // guarded by threads_mutex
  std::vector<std::thread> retired;               // guarded by threads_mutex
  std::vector<std::shared_ptr<Conn>> open_links;  // guarded by threads_mutex
};

Server::Impl::Impl(Server& self_ref, std::string name_in, std::string secret, LogFn log_in,
                   std::function<void()> on_change_in, bool swap_cmd_ctrl, ServerOptions opts)
    : self(self_ref),
      name(std::move(name_in)),
      key(std::move(secret)),
      log(std::move(log_in)),
      on_change(std::move(on_change_in)),
      options(std::move(opts)),
      layout(Layout::Entries{{name, HOME_CELL}}) {
  if (options.capture_factory) {
    inp = options.capture_factory(self);
  } else {
    CaptureOptions capture_options = options.capture_options;
    capture_options.swap_cmd_ctrl = swap_cmd_ctrl;
    if (!capture_options.log) capture_options.log = log;
    inp = make_capture(self, capture_options);
  }
  screen = inp->screen();
}

void Server::Impl::start() {
  // Nothing else starts when the port is taken: PortTakenError leaves here first.
  auto sock =
      std::make_shared<Socket>(Socket::listen_tcp(options.bind_addr, options.port, LISTEN_BACKLOG));
  bound_port = sock->local_endpoint().port;
  listener = std::move(sock);

  auto access = options.clipboard ? options.clipboard : make_clipboard(log);
  clip = std::make_unique<ClipSync>(
      std::move(access), [this](const std::string& text) { broadcast_clip(text, std::nullopt); });

  accept_thread = std::thread([this] { accept_loop(); });
  if (options.discovery_port != 0) {
    // The responder needs nothing of the server but copies of these values, so it runs on by
    // itself until the process ends, asleep in its receive rather than polling for a stop.
    std::thread(discovery_loop, key, options.bind_addr, options.discovery_port, nullptr).detach();
  }
  // Last: without input permission the server still admits, relays and answers discovery.
  inp->start();
}

void Server::Impl::shutdown() {
  {
    std::lock_guard guard(threads_mutex);
    closing = true;
  }
  if (listener) listener->shutdown();
  if (accept_thread.joinable()) accept_thread.join();

  std::vector<std::shared_ptr<Conn>> links;
  {
    std::lock_guard guard(threads_mutex);
    links = open_links;
  }
  for (auto& conn : links) conn->close();
  for (;;) {
    std::vector<std::thread> to_join;
    {
      std::lock_guard guard(threads_mutex);
      for (auto& [id, thread] : handlers) to_join.push_back(std::move(thread));
      handlers.clear();
      for (auto& thread : retired) to_join.push_back(std::move(thread));
      retired.clear();
    }
    if (to_join.empty()) break;
    for (auto& thread : to_join) thread.join();
  }

  clip.reset();  // joins the watcher: no relay after this
  inp.reset();   // the capture's threads end before the state they call into goes
}

// ---- registry, handler, relay ----

void Server::Impl::accept_loop() {
  name_this_thread("kv-accept");
  for (;;) {
    Socket sock;
    try {
      sock = listener->accept();
    } catch (const std::exception&) {
      {
        std::lock_guard guard(threads_mutex);
        if (closing) return;
      }
      // Out of descriptors or memory (a flood of unadmitted links, say): admission pauses
      // instead of ending for good, and resumes as those links time out.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    join_retired();
    std::lock_guard guard(threads_mutex);
    if (closing) return;
    const std::uint64_t id = next_handler++;
    // The handler retires itself under threads_mutex, so it cannot look for its entry before
    // the entry exists.
    handlers.emplace(id, std::thread([this, id, s = std::move(sock)]() mutable {
                       handle(std::move(s));
                       retire_handler(id);
                     }));
  }
}

bool Server::Impl::track(const std::shared_ptr<Conn>& conn) {
  std::lock_guard guard(threads_mutex);
  if (closing) return false;
  open_links.push_back(conn);
  return true;
}

void Server::Impl::untrack(const std::shared_ptr<Conn>& conn) {
  std::lock_guard guard(threads_mutex);
  std::erase(open_links, conn);
}

void Server::Impl::retire_handler(std::uint64_t id) {
  std::lock_guard guard(threads_mutex);
  auto it = handlers.find(id);
  if (it == handlers.end()) return;  // the destructor already holds it for joining
  retired.push_back(std::move(it->second));
  handlers.erase(it);
}

void Server::Impl::join_retired() {
  std::vector<std::thread> done;
  {
    std::lock_guard guard(threads_mutex);
    done.swap(retired);
  }
  for (auto& thread : done) thread.join();
}

void Server::Impl::handle(Socket sock) {
  name_this_thread("kv-handler");
  std::shared_ptr<Conn> conn;
  try {
    conn = Conn::create(std::move(sock), options.conn);
  } catch (const std::exception&) {
    return;
  }
  if (!track(conn)) {
    conn->close();
    return;
  }
  const std::string address = conn->peer_ip();
  const auto admitted = main_handshake(*conn, key, name, log);
  if (!admitted) {
    conn->close();
    untrack(conn);
    return;
  }
  const std::string& peer = admitted->name;

  std::shared_ptr<Conn> older;
  {
    std::lock_guard guard(lock);
    auto& slot = clients[peer];
    older = std::exchange(slot, conn);
  }
  // A newer link of the same name always wins; its old handler then finds itself replaced.
  if (older) older->close();
  if (log) log("接続しました: " + peer + "(" + admitted->os + ", " + address + ")");
  if (on_change) on_change();

  try {
    message_loop(*conn, peer);
  } catch (const std::exception&) {
    // Every end of a link is quiet: end of stream, silence, a bad line, an unusable value.
  }
  cleanup(conn, peer);
  untrack(conn);
}

void Server::Impl::message_loop(Conn& conn, const std::string& peer) {
  while (conn.alive()) {
    const Json msg = conn.recv();
    const std::string_view kind = kind_of(msg);
    if (kind == "edge") {
      std::lock_guard guard(lock);
      // Only the PC under control may move control; nobody else's fields are even read.
      if (current == peer) {
        const Edge edge = read_edge(msg);
        cross(edge.dir, edge.r);
      }
    } else if (kind == "clip") {
      const std::string text = read_clip_text(msg);
      clip->apply_remote(text);
      broadcast_clip(text, peer);
    }
  }
}

void Server::Impl::cleanup(const std::shared_ptr<Conn>& conn, const std::string& peer) {
  conn->close();
  bool still_mine = false;
  {
    std::lock_guard guard(lock);
    auto it = clients.find(peer);
    if (it != clients.end() && it->second == conn) {
      still_mine = true;
      // Removed first, so going home queues no "leave" for a PC that is gone.
      clients.erase(it);
      if (current == peer) go_local(std::nullopt, 0.5);
    }
  }
  if (!still_mine) return;  // replaced by a newer link: that one speaks for the PC now
  if (log) log("切断されました: " + peer + "(再接続を待っています)");
  if (on_change) on_change();
}

void Server::Impl::broadcast_clip(const std::string& text,
                                  const std::optional<std::string>& exclude) {
  std::vector<std::shared_ptr<Conn>> targets;
  {
    std::lock_guard guard(lock);
    for (const auto& [peer, conn] : clients) {
      if (peer != exclude) targets.push_back(conn);
    }
  }
  for (auto& conn : targets) conn->send(msg_clip(text));
}

// ---- control switching ----

bool Server::Impl::switch_to(const std::string& target, std::string_view side, double ratio) {
  std::lock_guard guard(lock);
  auto it = clients.find(target);
  if (it == clients.end() || !it->second->alive()) return false;
  const std::optional<std::string> old = current;
  if (old && *old != target) {
    if (auto prev = clients.find(*old); prev != clients.end()) prev->second->send(msg_leave());
  }
  current = target;
  // The pointer is parked before the "enter" goes out.
  if (!old) inp->enter_remote();
  it->second->send(msg_enter(side, ratio));
  return true;
}

void Server::Impl::go_local(std::optional<std::string_view> side, double ratio) {
  {
    std::lock_guard guard(lock);
    if (!current) return;  // already home: no message, no pointer move
    const std::string old = *std::exchange(current, std::nullopt);
    if (auto it = clients.find(old); it != clients.end()) it->second->send(msg_leave());
  }
  // Without the lock unless the caller holds it too (edge report, clean-up).
  const Point at = side ? screen.edge_point(*side, ratio, 2) : screen.center();
  inp->leave_remote(at.x, at.y);
}

void Server::Impl::cross(const std::optional<std::string>& dir, double ratio) {
  if (!dir || !is_dir(*dir)) return;
  const auto target = layout.neighbor(*current, *dir);
  if (!target) return;  // nobody beyond that edge: the sub PC keeps control
  const std::string_view side = opposite(*dir);
  if (*target == name) {
    go_local(side, ratio);
  } else if (clients.count(*target)) {
    switch_to(*target, side, ratio);
  }
  // Placed but not connected: nothing happens.
}

bool Server::Impl::on_local_move(double x, double y) {
  std::lock_guard guard(lock);
  if (clients.empty()) return false;
  // At a corner the first direction (left, right, up, down) whose neighbour takes control wins.
  for (const EdgeHit& hit : screen.touching(x, y)) {
    const auto target = layout.neighbor(name, hit.dir);
    if (target && clients.count(*target) && switch_to(*target, opposite(hit.dir), hit.ratio)) {
      return true;
    }
  }
  return false;
}

bool Server::Impl::send_current(Json msg) {
  {
    std::lock_guard guard(lock);
    if (current) {
      // A registered link that has died still counts; it drops the message itself.
      if (auto it = clients.find(*current); it != clients.end()) {
        it->second->send(std::move(msg));
        return true;
      }
    }
  }
  go_local(std::nullopt, 0.5);
  return false;
}

bool Server::Impl::remote() {
  std::lock_guard guard(lock);
  return current.has_value();
}

// ---- Server ----

Server::Server(std::string name, std::string secret, LogFn log, std::function<void()> on_change,
               bool swap_cmd_ctrl, ServerOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(name), std::move(secret), std::move(log),
                                   std::move(on_change), swap_cmd_ctrl, std::move(options))) {}

Server::~Server() {
  impl_->shutdown();
}

void Server::start() {
  impl_->start();
}

unsigned short Server::port() const {
  return impl_->bound_port;
}

void Server::set_layout(Layout layout) {
  std::lock_guard guard(impl_->lock);
  impl_->layout = std::move(layout);
}

std::set<std::string> Server::connected() {
  std::lock_guard guard(impl_->lock);
  std::set<std::string> names;
  for (const auto& [peer, conn] : impl_->clients) names.insert(peer);
  return names;
}

std::optional<std::string> Server::current() {
  std::lock_guard guard(impl_->lock);
  return impl_->current;
}

void Server::stop() {
  impl_->go_local(std::nullopt, 0.5);
}

void Server::set_swap(bool swap) {
  impl_->inp->set_swap(swap);
}

bool Server::remote() {
  return impl_->remote();
}

bool Server::on_local_move(double x, double y) {
  return impl_->on_local_move(x, y);
}

bool Server::send_current(Json msg) {
  return impl_->send_current(std::move(msg));
}

void Server::return_home() {
  impl_->go_local(std::nullopt, 0.5);
}

}  // namespace kavrel
