#pragma once
// A clipboard in memory for tests: records what was set, can act like the macOS tools (CR LF
// stored as LF), can refuse to be read, can fail to set, and can hold readers at a gate so a
// test controls exactly when a read returns. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/clipboard.h"

namespace kavrel::test {

class FakeClipboard : public ClipboardAccess {
 public:
  explicit FakeClipboard(std::string initial = "") : content_(std::move(initial)) {}

  std::optional<std::string> clip_get() override {
    std::unique_lock lock(mutex_);
    ++reads_started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !gate_closed_; });
    ++reads_;
    changed_.notify_all();
    if (!readable_) return std::nullopt;
    return content_;
  }

  std::string clip_set(const std::string& text) override {
    std::lock_guard lock(mutex_);
    std::string stored = lf_only_ ? lf_only(text) : text;
    sets_.push_back(text);
    if (!set_fails_) content_ = stored;
    changed_.notify_all();
    return stored;
  }

  // What a user does: puts text on the clipboard.
  void copy_locally(const std::string& text) {
    std::lock_guard lock(mutex_);
    content_ = text;
  }
  // While false, clip_get gives none.
  void set_readable(bool readable) {
    std::lock_guard lock(mutex_);
    readable_ = readable;
  }
  // Like the macOS tools: clip_set stores and returns CR LF pairs as LF.
  void set_lf_only(bool lf_only) {
    std::lock_guard lock(mutex_);
    lf_only_ = lf_only;
  }
  // While true, clip_set leaves the content alone (and still returns the text).
  void set_set_fails(bool fails) {
    std::lock_guard lock(mutex_);
    set_fails_ = fails;
  }
  // While closed, clip_get blocks inside the fake until the gate opens.
  void close_gate() {
    std::lock_guard lock(mutex_);
    gate_closed_ = true;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    gate_closed_ = false;
    changed_.notify_all();
  }

  std::string content() const {
    std::lock_guard lock(mutex_);
    return content_;
  }
  // Texts passed to clip_set, in order, as given.
  std::vector<std::string> sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  // Waits until `count` more reads have completed than `since`; false at the deadline.
  bool wait_reads(int since, int count,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return reads_ >= since + count; });
  }
  // Waits until a reader is held at the closed gate; false at the deadline.
  bool wait_reader_at_gate(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return reads_started_ > reads_; });
  }

 private:
  static std::string lf_only(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += text[i];
    }
    return out;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // waited on with mutex_
  bool readable_ = true;             // guarded by mutex_
  bool lf_only_ = false;             // guarded by mutex_
  bool set_fails_ = false;           // guarded by mutex_
  std::string content_;              // guarded by mutex_
  std::vector<std::string> sets_;    // guarded by mutex_
  int reads_started_ = 0;            // guarded by mutex_
  int reads_ = 0;                    // guarded by mutex_
  bool gate_closed_ = false;         // guarded by mutex_
};

}  // namespace kavrel::test
