#include "app/headless.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/stop_signals.h"
#include "capture/capture.h"
#include "core/host.h"
#include "core/key.h"
#include "core/settings.h"
#include "geometry/placement.h"
#include "inject/injector.h"
#include "link/errors.h"
#include "mainpc/server.h"
#include "subpc/client.h"

namespace kavrel {

namespace {

// How long a stopping sub PC waits for its client loop to let go of what it holds.
constexpr std::chrono::seconds STOP_RELEASE_WAIT{2};

// Where the activity log goes: one line per entry, "%H:%M", two spaces, the text. Lines come
// from many threads; each is written whole and flushed at once so a reader sees it at once.
class LogPrinter {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    // std::localtime shares one buffer; only this printer calls it, under its lock.
    const std::time_t now = std::time(nullptr);
    char stamp[8];
    std::strftime(stamp, sizeof stamp, "%H:%M", std::localtime(&now));
    std::fprintf(stdout, "%s  %s\n", stamp, text.c_str());
    std::fflush(stdout);
  }
  LogFn fn() {
    return [this](const std::string& text) { line(text); };
  }

 private:
  std::mutex mutex_;  // keeps lines from different threads whole
};

// The headless stand-in for the window's event pump: other threads post work, the main thread
// runs it in posting order.
class WorkQueue {
 public:
  // Any thread; never blocks for long.
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    ready_.notify_one();
  }
  // Runs posted work for ever. Main thread.
  [[noreturn]] void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !work_.empty(); });
        work = std::move(work_.front());
        work_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> work_;  // guarded by mutex_
};

struct Args {
  std::filesystem::path config;
};

void fail_line(const std::string& text) {
  std::fprintf(stderr, "kavrel: %s\n", text.c_str());
  std::fflush(stderr);
}

// None after printing why the arguments are unusable.
std::optional<Args> parse_args(int argc, char** argv) {
  Args args;
  bool have_config = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless" || arg == "--hidden") continue;
    if (arg == "--config") {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        fail_line("--config needs the path of a settings file");
        return std::nullopt;
      }
      args.config = argv[++i];
      have_config = true;
      continue;
    }
    fail_line("unknown argument: " + std::string(arg) +
              " (usage: kavrel --headless [--config PATH])");
    return std::nullopt;
  }
  if (!have_config) args.config = config_path();
  return args;
}

// Ends the process now: the threads of the server or the client are never joined.
[[noreturn]] void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// Starts the thread that turns a stop signal into `on_stop`, run on the main thread.
void watch_stop_signals(WorkQueue& queue, std::function<void()> on_stop) {
  std::thread([&queue, on_stop = std::move(on_stop)] {
    wait_stop_signal();
    queue.post(on_stop);
  }).detach();
}

// The main PC: pairing secret, security key, server, and the placement kept as the grid would.
int run_main(Json cfg, const std::filesystem::path& path, LogPrinter& out, WorkQueue& queue) {
  const std::string secret = ensure_secret(cfg);
  Placement::Entries entries = Placement::entries_from(cfg_placement(cfg));
  // A new secret is on disk before the key is shown.
  if (!save_config(cfg, path)) fail_line("could not save the settings file " + path.string());

  const std::string my_name = this_pc_name();
  const std::string ip = local_ip();
  Placement placement(my_name, std::move(entries));
  out.line("セキュリティキー: " + encode_key(ip, secret));

  const LogFn log = out.fn();
  std::unique_ptr<Server> server;
  auto apply_layout = [&] {
    server->set_layout(placement.layout());
    std::vector<std::pair<std::string, std::pair<int, int>>> stored;
    for (const auto& [name, cell] : placement.entries()) {
      stored.emplace_back(name, std::make_pair(cell.row, cell.col));
    }
    set_placement(cfg, stored);
    if (!save_config(cfg, path)) fail_line("could not save the settings file " + path.string());
  };
  auto clients_changed = [&] {
    const ClientsChange change = placement.clients_changed(server->connected());
    for (const std::string& line : change.log) log(line);
    if (change.placed) apply_layout();
  };

  ServerOptions options;
  options.capture_options.log = log;
  server = std::make_unique<Server>(
      my_name, secret, log, [&queue, &clients_changed] { queue.post(clients_changed); },
      cfg_bool(cfg, SWAP_CMD_CTRL), options);
  try {
    server->start();
  } catch (const InputPermissionError&) {
    fail_line(
        "マウスとキーボードを扱う許可が必要です。システム設定 → プライバシーとセキュリティ で、"
        "「アクセシビリティ」と「入力監視」の両方で Kavrel をオンにしてから、Kavrel "
        "を起動し直してください。");
    log("許可がないため、まだ他のPCを操作できません(上の案内をご覧ください)。");
  } catch (const PortTakenError&) {
    fail_line(
        "Kavrel はすでに起動しているようです。(またはポート 24800 がほかのアプリで使われています)");
    return 1;
  }
  log("準備ができました。このPCの名前: " + my_name + " / IPアドレス: " + ip);
  apply_layout();

  watch_stop_signals(queue, [&server] {
    server->stop();
    exit_now(0);
  });
  queue.run();
}

// The sub PC: a client with the stored key and speed, each state printed as a line.
int run_sub(const Json& cfg, const std::filesystem::path& path, LogPrinter& out, WorkQueue& queue) {
  const auto decoded = decode_key(cfg_key(cfg));
  if (!decoded) {
    fail_line("the settings file " + path.string() +
              " holds no usable security key under \"key\" (the main PC shows it as "
              "XXXX-XXXX-XXXX-XXXX)");
    return 2;
  }
  const LogFn log = out.fn();
  std::unique_ptr<Injector> io = make_injector(log);
  auto client =
      std::make_shared<Client>(*io, decoded->first, decoded->second, this_pc_name(), cfg_speed(cfg),
                               log, [&out](const std::string& state, const std::string& text) {
                                 out.line("[" + state + "] " + text);
                               });
  // run() lets go of every key and button the main PC holds down before it returns; exiting
  // before that would leave them down on this PC's display.
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> run_ended = finished->get_future().share();
  std::thread([client, finished] {
    client->run();
    finished->set_value();
  }).detach();

  watch_stop_signals(queue, [client, run_ended] {
    client->stop();
    // A connect or handshake in progress can hold run() for seconds; nothing is held down then.
    (void)run_ended.wait_for(STOP_RELEASE_WAIT);
    exit_now(0);
  });
  queue.run();
}

}  // namespace

int run_headless(int argc, char** argv) {
  const std::optional<Args> args = parse_args(argc, argv);
  if (!args) return 2;
  // Before any thread exists, so that only the signal thread ever receives them.
  block_stop_signals();

  const Json cfg = load_config(args->config);
  const std::optional<std::string> mode = cfg_mode(cfg);
  if (!mode) {
    fail_line("the settings file " + args->config.string() +
              " names no usable mode: set \"mode\" to \"main\" or \"sub\"");
    return 2;
  }
  LogPrinter out;
  WorkQueue queue;
  try {
    return *mode == "main" ? run_main(cfg, args->config, out, queue)
                           : run_sub(cfg, args->config, out, queue);
  } catch (const std::exception& e) {
    fail_line(e.what());
    exit_now(1);
  }
}

}  // namespace kavrel
