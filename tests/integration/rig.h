#pragma once
// A real main PC and real sub PCs over loopback, with recording fakes for capture, injection and
// the clipboards.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "geometry/layout.h"
#include "mainpc/peers.h"
#include "mainpc/server.h"
#include "subpc/client.h"
#include "support/fake_capture.h"
#include "support/fake_clipboard.h"
#include "support/fake_injector.h"

namespace kavrel::test {

// A started server named "M" on 127.0.0.1 with an 800 x 600 desktop.
class MainPc {
 public:
  explicit MainPc(Layout layout)
      : capture(Screen(0, 0, 800, 600)), clipboard(std::make_shared<FakeClipboard>()) {
    ServerOptions o;
    o.bind_addr = "127.0.0.1";
    o.port = 0;
    o.discovery_port = 0;
    o.conn = test_conn();
    o.clipboard = clipboard;
    o.capture_factory = capture.factory();
    server = std::make_unique<Server>("M", kSecret, rec.log_fn(), rec.change_fn(), true, o);
    server->start();
    server->set_layout(std::move(layout));
  }
  ~MainPc() { server.reset(); }

  Recorder rec;
  FakeCaptureRig capture;
  std::shared_ptr<FakeClipboard> clipboard;
  std::unique_ptr<Server> server;
};

// A real client on its own thread, injecting into a recording injector.
class SubPc {
 public:
  SubPc(unsigned short port, const std::string& name, Screen screen)
      : io(screen), clipboard(std::make_shared<FakeClipboard>()) {
    ClientOptions o;
    o.port = port;
    o.conn = test_conn();
    o.clipboard = clipboard;
    // Never a real broadcast: the main PC's address does not change in these tests.
    o.discover = [](const std::string&) { return std::optional<std::string>(); };
    client = std::make_unique<Client>(
        io, "127.0.0.1", kSecret, name, 1.0, rec.log_fn(),
        [this](const std::string& state, const std::string&) {
          std::lock_guard lock(mutex_);
          states_.push_back(state);
        },
        o);
    runner_ = std::thread([this] { client->run(); });
  }
  ~SubPc() {
    client->stop();
    runner_.join();
  }
  SubPc(const SubPc&) = delete;
  SubPc& operator=(const SubPc&) = delete;

  std::vector<std::string> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }

  FakeInjector io;
  std::shared_ptr<FakeClipboard> clipboard;
  Recorder rec;
  std::unique_ptr<Client> client;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> states_;  // guarded by mutex_
  std::thread runner_;
};

}  // namespace kavrel::test
