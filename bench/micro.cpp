// The cost of each step on a pointer move's way: building and encoding an "mv" line, decoding
// and reading it, the edge tests on both PCs, and one message through a link.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "geometry/screen.h"
#include "link/conn.h"
#include "link/json_line.h"
#include "link/messages.h"
#include "link/socket.h"

namespace kavrel {
namespace {

void BM_EncodeMv(benchmark::State& state) {
  long dx = 3;
  for (auto _ : state) {
    std::string line = encode_line(msg_mv(dx, -2));
    benchmark::DoNotOptimize(line);
    dx = -dx;
  }
}
BENCHMARK(BM_EncodeMv);

void BM_DecodeMv(benchmark::State& state) {
  const std::string line = encode_line(msg_mv(3, -2));
  const std::string_view text(line.data(), line.size() - 1);  // without the line feed
  for (auto _ : state) {
    Mv mv = read_mv(decode_line(text));
    benchmark::DoNotOptimize(mv);
  }
}
BENCHMARK(BM_DecodeMv);

// The main PC asks on every local move whether the pointer pushes against an edge.
void BM_Touching(benchmark::State& state) {
  const Screen screen(0, 0, 1920, 1080);
  double x = 1919;
  for (auto _ : state) {
    EdgeHits hits = screen.touching(x, 540);
    benchmark::DoNotOptimize(hits);
    x = x == 1919 ? 960 : 1919;
  }
}
BENCHMARK(BM_Touching);

// The sub PC asks on every "mv" whether the new position lies beyond an edge.
void BM_Crossing(benchmark::State& state) {
  const Screen screen(0, 0, 1920, 1080);
  double x = 1925;
  for (auto _ : state) {
    Crossing c = screen.crossing(x, 540);
    benchmark::DoNotOptimize(c);
    x = x == 1925 ? 960 : 1925;
  }
}
BENCHMARK(BM_Crossing);

// Two ends of one loopback TCP link.
struct LinkPair {
  std::shared_ptr<Conn> a;
  std::shared_ptr<Conn> b;
  LinkPair() {
    Socket server = Socket::listen_tcp("127.0.0.1", 0);
    unsigned short port = server.local_endpoint().port;
    Socket client = Socket::connect_tcp("127.0.0.1", port, 2.0);
    Socket accepted = server.accept(2.0);
    a = Conn::create(std::move(client));
    b = Conn::create(std::move(accepted));
  }
  ~LinkPair() {
    a->close();
    b->close();
  }
};

// What a capture callback pays: queueing one message (the sender thread writes it).
void BM_ConnSend(benchmark::State& state) {
  LinkPair link;
  std::thread drain([&] {
    try {
      for (;;) link.b->recv();
    } catch (const std::exception&) {
    }
  });
  for (auto _ : state) link.a->send(msg_mv(3, -2));
  link.a->close();
  link.b->close();
  drain.join();
}
BENCHMARK(BM_ConnSend);

// One message from send on one end to recv_msg on the other: the sender thread's wake-up,
// the loopback write and the reader's parse.
void BM_ConnSendToRecv(benchmark::State& state) {
  LinkPair link;
  for (auto _ : state) {
    link.a->send(msg_mv(3, -2));
    Json msg = link.b->recv_msg();
    benchmark::DoNotOptimize(msg);
  }
}
BENCHMARK(BM_ConnSendToRecv)->UseRealTime();

}  // namespace
}  // namespace kavrel

BENCHMARK_MAIN();
