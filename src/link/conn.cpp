#include "link/conn.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "core/thread_name.h"
#include "link/errors.h"
#include "link/json_line.h"
#include "link/messages.h"

namespace kavrel {
namespace {

// Received bytes waiting to become lines. Grows to hold the longest line seen and shrinks
// back once it is empty, so one 50 MB clipboard text does not pin 64 MB for the link's life.
class LineBuffer {
 public:
  // The next whole line (without its line feed), valid until the next call of space(); none
  // when no line feed has arrived yet.
  std::optional<std::string_view> next_line() {
    if (scan_ == end_) return std::nullopt;
    const void* lf = std::memchr(data_.get() + scan_, '\n', end_ - scan_);
    if (!lf) {
      scan_ = end_;  // the next search starts with the bytes still to come
      return std::nullopt;
    }
    const std::size_t at = static_cast<const char*>(lf) - data_.get();
    const std::string_view line(data_.get() + begin_, at - begin_);
    begin_ = scan_ = at + 1;
    return line;
  }

  // Bytes received but not yet handed out as a line.
  std::size_t pending() const { return end_ - begin_; }

  // The pending bytes as the last line of a stream that ended without a line feed.
  std::string_view take_rest() {
    const std::string_view rest(data_.get() + begin_, pending());
    begin_ = scan_ = end_;
    return rest;
  }

  // Free room at the end for at least MIN_READ bytes.
  char* space() {
    if (pending() == 0) {
      begin_ = scan_ = end_ = 0;
      if (capacity_ > SHRINK_ABOVE) reallocate(INITIAL);
    }
    if (!data_) reallocate(INITIAL);
    if (capacity_ - end_ < MIN_READ) {
      // Moving the pending bytes down only when that frees half the buffer keeps the copying
      // linear in the line length; otherwise the buffer doubles.
      if (pending() + MIN_READ <= capacity_ / 2) {
        std::memmove(data_.get(), data_.get() + begin_, pending());
        scan_ -= begin_;
        end_ -= begin_;
        begin_ = 0;
      } else {
        reallocate(std::max(capacity_ * 2, pending() + MIN_READ));
      }
    }
    return data_.get() + end_;
  }
  std::size_t space_size() const { return capacity_ - end_; }
  void commit(std::size_t n) { end_ += n; }

 private:
  static constexpr std::size_t INITIAL = 64 * 1024;
  static constexpr std::size_t MIN_READ = 16 * 1024;
  static constexpr std::size_t SHRINK_ABOVE = 1024 * 1024;

  void reallocate(std::size_t capacity) {
    auto fresh = std::make_unique<char[]>(capacity);
    if (pending() > 0) std::memcpy(fresh.get(), data_.get() + begin_, pending());
    scan_ -= begin_;
    end_ -= begin_;
    begin_ = 0;
    data_ = std::move(fresh);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // first byte of the current line
  std::size_t scan_ = 0;   // where the search for the next line feed resumes
  std::size_t end_ = 0;    // one past the last received byte
};

// The piece size in which long lines are written while they are serialised.
constexpr std::size_t WRITE_CHUNK = 256 * 1024;

std::chrono::duration<double> seconds(double s) {
  return std::chrono::duration<double>(s);
}

}  // namespace

struct Conn::Impl {
  Impl(Socket s, ConnOptions o) : sock(std::move(s)), options(o), line_limit(o.line_limit) {}

  // Used by the owner's reader, the sender and close at once; only ~Conn releases it, after
  // the sender and pinger have been joined and the owner has stopped reading.
  Socket sock;
  const ConnOptions options;
  std::string peer_ip;

  // The owner's thread only.
  LineBuffer in;
  std::size_t line_limit;
  bool stream_ended = false;

  std::mutex mutex;
  std::condition_variable wake_sender;  // waits with mutex
  std::condition_variable wake_pinger;  // waits with mutex
  std::deque<Json> outbox;              // guarded by mutex
  bool close_marked = false;            // guarded by mutex; the close marker of the outbox

  std::thread sender;
  std::thread pinger;

  // Writes queued messages until the close marker; a write that fails or stalls for the idle
  // time-out closes the link. Messages are serialised here, never on the caller's thread:
  // everything queued at once goes out in one write, and a huge text goes out piecewise while
  // it is being serialised, so bytes (and the peer's patience) keep moving.
  static void run_sender(Conn& conn) {
    name_this_thread("kv-send");
    Impl& self = *conn.impl_;
    std::deque<Json> batch;
    std::string wire;
    const LineFlush write = [&](std::string& chunk) {
      if (!conn.alive()) throw LinkError("closed");
      self.sock.write_all(chunk, self.options.dead_timeout);
      chunk.clear();
    };
    for (;;) {
      {
        std::unique_lock lock(self.mutex);
        self.wake_sender.wait(lock, [&] { return self.close_marked || !self.outbox.empty(); });
        if (self.close_marked) return;
        batch.swap(self.outbox);
      }
      try {
        wire.clear();
        for (const Json& msg : batch) stream_line(wire, msg, write, WRITE_CHUNK);
        batch.clear();
        if (!wire.empty()) write(wire);
      } catch (const std::exception&) {
        conn.close();
        return;
      }
      if (wire.capacity() > 4 * WRITE_CHUNK) std::string().swap(wire);
    }
  }

  // Queues a ping every ping interval until the link closes; the first one was queued by
  // create().
  static void run_pinger(Conn& conn) {
    name_this_thread("kv-ping");
    Impl& self = *conn.impl_;
    const auto interval = seconds(self.options.ping_interval);
    while (conn.alive()) {
      std::unique_lock lock(self.mutex);
      if (self.wake_pinger.wait_for(lock, interval, [&] { return self.close_marked; })) return;
      lock.unlock();
      conn.send(msg_ping());
    }
  }
};

std::shared_ptr<Conn> Conn::create(Socket sock, ConnOptions options) {
  sock.set_no_delay(true);
  sock.set_keep_alive(true);
  std::shared_ptr<Conn> conn(new Conn(std::move(sock), options));
  // The first ping is queued before the owner can send anything, so it always leads the
  // stream: a sub PC never mistakes it for the main PC's answer to its "auth".
  conn->send(msg_ping());
  conn->start_threads();
  return conn;
}

Conn::Conn(Socket sock, ConnOptions options)
    : impl_(std::make_unique<Impl>(std::move(sock), options)) {
  try {
    impl_->peer_ip = impl_->sock.peer_endpoint().ip;
  } catch (const SocketError&) {
    // A peer gone before the link was built; the first read reports it.
  }
}

void Conn::start_threads() {
  impl_->sender = std::thread([this] { Impl::run_sender(*this); });
  impl_->pinger = std::thread([this] { Impl::run_pinger(*this); });
}

Conn::~Conn() {
  close();
  if (impl_->sender.joinable()) impl_->sender.join();
  if (impl_->pinger.joinable()) impl_->pinger.join();
}

void Conn::send(Json msg) {
  if (!alive()) return;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->close_marked) return;
    impl_->outbox.push_back(std::move(msg));
  }
  impl_->wake_sender.notify_one();
}

Json Conn::recv() {
  Impl& self = *impl_;
  const std::size_t limit = self.line_limit;
  for (;;) {
    if (const auto line = self.in.next_line()) {
      if (limit != 0 && line->size() > limit) throw FormatError("the line is too long");
      return decode_line(*line);
    }
    if (limit != 0 && self.in.pending() > limit) throw FormatError("the line is too long");
    if (self.stream_ended) {
      if (self.in.pending() > 0) return decode_line(self.in.take_rest());
      throw PeerClosedError();
    }
    std::size_t n = 0;
    try {
      char* room = self.in.space();
      n = self.sock.read_some(room, self.in.space_size(), self.options.dead_timeout);
    } catch (const SocketError& e) {
      if (e.code() == std::errc::timed_out) throw LinkTimeoutError("no data for too long");
      throw LinkError(e.what());
    }
    if (n == 0) {
      self.stream_ended = true;
    } else {
      self.in.commit(n);
    }
  }
}

Json Conn::recv_msg() {
  for (;;) {
    Json msg = recv();
    if (kind_of(msg) != "ping") return msg;
  }
}

void Conn::close() {
  if (!alive_.exchange(false, std::memory_order_acq_rel)) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->close_marked = true;
    impl_->outbox.clear();
  }
  impl_->wake_sender.notify_all();
  impl_->wake_pinger.notify_all();
  impl_->sock.shutdown();
}

void Conn::set_line_limit(std::size_t limit) {
  impl_->line_limit = limit;
}

const std::string& Conn::peer_ip() const {
  return impl_->peer_ip;
}

}  // namespace kavrel
