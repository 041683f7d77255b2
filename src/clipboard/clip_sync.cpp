#include "clipboard/clip_sync.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/thread_name.h"

namespace kavrel {

ClipSync::ClipSync(std::shared_ptr<ClipboardAccess> access, OnChange on_change, double interval)
    : access_(std::move(access)), on_change_(std::move(on_change)), interval_(interval) {
  // Whatever is on the clipboard already was copied before we started: it is not news.
  last_ = access_->clip_get();
  thread_ = std::thread([this] { poll_loop(); });
}

ClipSync::~ClipSync() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void ClipSync::stop() {
  {
    // Taking report_mutex_ waits for a report in flight; every later report sees stopping_.
    std::lock_guard lock(report_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void ClipSync::apply_remote(const std::string& text) {
  // Held throughout, so that a poll never sees the new text before last_ holds it.
  std::lock_guard lock(mutex_);
  last_ = text;
  last_ = access_->clip_set(text);
}

std::optional<std::string> ClipSync::poll_once() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> text;
  try {
    text = access_->clip_get();
  } catch (const std::exception&) {
    return std::nullopt;  // counts as unreadable; last_ keeps its value
  }
  if (!text || text == last_) return std::nullopt;
  last_ = *text;
  if (text->empty()) return std::nullopt;  // an emptied clipboard is not sent
  return text;
}

void ClipSync::poll_loop() {
  name_this_thread("kv-clip-watch");
  const auto interval = std::chrono::duration<double>(interval_);
  std::unique_lock report_lock(report_mutex_);
  for (;;) {
    if (wake_.wait_for(report_lock, interval, [this] { return stopping_; })) return;
    report_lock.unlock();
    std::optional<std::string> text = poll_once();
    report_lock.lock();
    if (stopping_) return;
    if (!text) continue;
    try {
      on_change_(*text);
    } catch (const std::exception&) {
      // The owner's callback only queues a message; a failure there loses this one report.
    }
  }
}

}  // namespace kavrel
