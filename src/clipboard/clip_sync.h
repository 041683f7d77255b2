#pragma once
// Watches the clipboard text and hands each new text to its owner; sets text that came from
// another PC without reporting it back.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "clipboard/clipboard.h"

namespace kavrel {

inline constexpr double CLIP_INTERVAL = 0.5;

class ClipSync {
 public:
  using OnChange = std::function<void(const std::string&)>;

  // Reads the clipboard once (that text is never reported), then starts polling every
  // `interval` seconds on its own thread.
  ClipSync(std::shared_ptr<ClipboardAccess> access, OnChange on_change,
           double interval = CLIP_INTERVAL);
  // Stops and joins the poll thread.
  ~ClipSync();
  ClipSync(const ClipSync&) = delete;
  ClipSync& operator=(const ClipSync&) = delete;

  // Sets a text from another PC so that it is not reported back. Network threads; may wait
  // while a poll reads the clipboard (up to the access's time-out).
  void apply_remote(const std::string& text);
  // Ends polling; once it returns on_change is never called again. Waits for a report in
  // flight, but not for a clipboard read in progress. Idempotent. Any thread but the poll
  // thread, and never while holding a lock that on_change takes.
  void stop();

 private:
  void poll_loop();
  // One poll's read-compare-update; the text to report, if any.
  std::optional<std::string> poll_once();

  std::shared_ptr<ClipboardAccess> access_;
  OnChange on_change_;
  double interval_;
  std::mutex mutex_;                 // guards last_; held while the clipboard is read or set
  std::optional<std::string> last_;  // guarded by mutex_
  std::mutex report_mutex_;          // guards stopping_; held while on_change runs, so that stop()
                                     // waits for a report in flight
  bool stopping_ = false;            // guarded by report_mutex_
  std::condition_variable wake_;     // waited on with report_mutex_; stop() wakes the poll thread
  std::thread thread_;
};

}  // namespace kavrel
