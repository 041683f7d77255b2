#pragma once
// The X11 CLIPBOARD selection, handled in-process: a hidden window on a connection of its own
// owns the selection when we set text and answers other clients' requests for it; reading asks
// the current owner for UTF-8 text. One thread per connection does all the X work.
#include <memory>
#include <string>

#include "clipboard/clipboard.h"

namespace kavrel {

// Seconds an owner may take to answer, or to send the next piece of a large text.
inline constexpr double X11_REPLY_TIMEOUT = 1.0;

class X11Clipboard : public ClipboardAccess {
 public:
  // Connects to display `name` (empty: $DISPLAY); null when no X server answers. Any thread.
  static std::unique_ptr<X11Clipboard> open(const std::string& name = {},
                                            double reply_timeout = X11_REPLY_TIMEOUT);
  // Gives up the selection, stops the X thread and closes the connection.
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // The clipboard as UTF-8; empty when no client owns it or it holds no text; none when the
  // owner does not answer in time. Our own text comes back without asking the server. Any
  // thread; blocks while the owner answers (bounded by the reply time-out).
  std::optional<std::string> clip_get() override;
  // Takes the selection and serves `text` to other clients until one takes it over; returns the
  // text unchanged. Any thread; blocks for one round trip to the X server.
  std::string clip_set(const std::string& text) override;

 private:
  class Worker;
  explicit X11Clipboard(std::unique_ptr<Worker> worker);

  std::unique_ptr<Worker> worker_;
};

}  // namespace kavrel
