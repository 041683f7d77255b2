#include "clipboard/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "clipboard/text_form.h"
#include "core/thread_name.h"

namespace kavrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Largest piece of text sent in one property; longer texts go in pieces (the INCR protocol).
constexpr size_t MAX_CHUNK = 256 * 1024;
// A whole read, however it trickles in, ends after this many reply time-outs.
constexpr double TRANSFER_LIMIT_FACTOR = 10.0;
// A requestor that stops taking pieces of a large text is dropped after this long.
constexpr auto OUTGOING_IDLE_LIMIT = std::chrono::seconds(5);
// Properties on our window that replies land in, used in turn so that a late answer to an
// abandoned request cannot be mistaken for the current one.
constexpr int REPLY_PROPERTIES = 4;

SteadyClock::duration seconds(double s) {
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
}

// Xlib's default error handler ends the process. Errors on our connections are expected (a
// requestor's window can vanish mid-transfer) and ignored; others go to the handler that was
// installed before ours.
class ErrorHandlers {
 public:
  static void add(Display* dpy) {
    std::lock_guard lock(mutex_);
    if (!installed_) {
      previous_ = XSetErrorHandler(&handle);
      installed_ = true;
    }
    ours_.insert(dpy);
  }
  static void remove(Display* dpy) {
    std::lock_guard lock(mutex_);
    ours_.erase(dpy);
  }

 private:
  static int handle(Display* dpy, XErrorEvent* error) {
    XErrorHandler previous;
    {
      std::lock_guard lock(mutex_);
      if (ours_.count(dpy) != 0) return 0;
      previous = previous_;
    }
    return previous ? previous(dpy, error) : 0;
  }

  static inline std::mutex mutex_;
  static inline bool installed_ = false;            // guarded by mutex_
  static inline XErrorHandler previous_ = nullptr;  // guarded by mutex_
  static inline std::set<Display*> ours_;           // guarded by mutex_
};

// A property read from a window.
struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;  // the data when format is 8 (text); empty otherwise
  unsigned long items = 0;
};

}  // namespace

class X11Clipboard::Worker {
 public:
  Worker(Display* dpy, double reply_timeout);
  ~Worker();

  // Both run on the caller's thread and wait for the X thread.
  std::optional<std::string> get();
  void set(const std::string& text);

 private:
  struct Request {
    enum class Kind { get, set };
    Kind kind;
    std::string text;                   // what to set
    std::optional<std::string> result;  // guarded by queue_mutex_
    bool done = false;                  // guarded by queue_mutex_
  };
  // A read of another client's selection that is waiting for its answer.
  struct Incoming {
    std::shared_ptr<Request> request;
    Atom property = None;
    bool incremental = false;
    Atom type = None;
    std::string data;
    SteadyClock::time_point idle_deadline;
    SteadyClock::time_point hard_deadline;
    uint64_t generation = 0;
  };
  // A large text going to a requestor piece by piece.
  struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    SteadyClock::time_point deadline;
  };

  std::optional<std::string> submit(Request::Kind kind, const std::string& text,
                                    SteadyClock::duration limit);
  void complete(const std::shared_ptr<Request>& request, std::optional<std::string> result);

  // Everything below runs on the X thread only.
  void run();
  void handle(XEvent& event);
  void start_requests();
  void begin_get(const std::shared_ptr<Request>& request);
  void finish_get(std::optional<std::string> text);
  void do_set(const std::string& text);
  Time server_time();
  void on_selection_notify(const XSelectionEvent& event);
  void on_incoming_piece();
  void on_selection_request(const XSelectionRequestEvent& request);
  bool convert(Window requestor, Atom property, Atom target);
  void send_text(Window requestor, Atom property, Atom type,
                 std::shared_ptr<const std::string> data);
  void on_outgoing_deleted(Window requestor, Atom property);
  void end_outgoing(std::vector<Outgoing>::iterator it);
  void expire();
  int poll_timeout_ms() const;
  Property read_property(Atom property);
  std::string decode(Atom type, int format, const std::string& bytes) const;
  void wake();

  Display* dpy_;
  const double reply_timeout_;
  Window window_ = None;
  size_t chunk_ = MAX_CHUNK;
  int fixes_event_base_ = -1;   // -1 without the XFixes extension
  int wake_fds_[2] = {-1, -1};  // read end polled by the X thread; written by any thread

  Atom clipboard_, targets_, utf8_string_, text_, timestamp_, incr_, time_property_;
  std::array<Atom, REPLY_PROPERTIES> reply_properties_{};

  std::mutex queue_mutex_;
  std::condition_variable finished_;            // waited on with queue_mutex_
  std::deque<std::shared_ptr<Request>> queue_;  // guarded by queue_mutex_
  bool stopping_ = false;                       // guarded by queue_mutex_
  bool running_ = true;                         // guarded by queue_mutex_

  // X thread only.
  std::shared_ptr<const std::string> owned_;  // our text while we own the selection
  Time owned_since_ = CurrentTime;
  std::optional<Incoming> incoming_;
  std::vector<Outgoing> outgoing_;
  int next_reply_property_ = 0;
  // With XFixes, each change of the selection's owner is announced, so a text read once stays
  // valid until then: polling an unchanged clipboard costs no transfer at all.
  uint64_t generation_ = 0;
  std::optional<std::string> cached_;

  std::thread thread_;
};

X11Clipboard::Worker::Worker(Display* dpy, double reply_timeout)
    : dpy_(dpy), reply_timeout_(reply_timeout) {
  // Other threads wake the X thread through this pipe when they queue a request.
  if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  ErrorHandlers::add(dpy_);
  const char* names[] = {"CLIPBOARD",     "TARGETS",       "UTF8_STRING",      "TEXT",
                         "TIMESTAMP",     "INCR",          "KAVREL_CLIP_TIME", "KAVREL_CLIP_0",
                         "KAVREL_CLIP_1", "KAVREL_CLIP_2", "KAVREL_CLIP_3"};
  Atom atoms[std::size(names)];
  XInternAtoms(dpy_, const_cast<char**>(names), std::size(names), False, atoms);
  clipboard_ = atoms[0];
  targets_ = atoms[1];
  utf8_string_ = atoms[2];
  text_ = atoms[3];
  timestamp_ = atoms[4];
  incr_ = atoms[5];
  time_property_ = atoms[6];
  std::copy(atoms + 7, atoms + 7 + REPLY_PROPERTIES, reply_properties_.begin());

  window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy_, window_, PropertyChangeMask);
  // Pieces fit a request of the core protocol's size, with room for the request's header.
  chunk_ = std::min(MAX_CHUNK, static_cast<size_t>(XMaxRequestSize(dpy_)) * 4 - 1024);

  int fixes_error_base = 0;
  if (XFixesQueryExtension(dpy_, &fixes_event_base_, &fixes_error_base)) {
    XFixesSelectSelectionInput(dpy_, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  } else {
    fixes_event_base_ = -1;
  }
  XFlush(dpy_);

  thread_ = std::thread([this] { run(); });
}

X11Clipboard::Worker::~Worker() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  XDestroyWindow(dpy_, window_);
  XCloseDisplay(dpy_);
  ErrorHandlers::remove(dpy_);
  for (int fd : wake_fds_) ::close(fd);
}

std::optional<std::string> X11Clipboard::Worker::get() {
  // The X thread bounds every read; this limit only guards against an X server that hangs.
  auto limit = seconds(reply_timeout_ * (TRANSFER_LIMIT_FACTOR + 2)) + std::chrono::seconds(2);
  return submit(Request::Kind::get, {}, limit);
}

void X11Clipboard::Worker::set(const std::string& text) {
  submit(Request::Kind::set, text, seconds(reply_timeout_ * 2) + std::chrono::seconds(2));
}

std::optional<std::string> X11Clipboard::Worker::submit(Request::Kind kind, const std::string& text,
                                                        SteadyClock::duration limit) {
  auto request = std::make_shared<Request>(Request{kind, text, std::nullopt, false});
  std::unique_lock lock(queue_mutex_);
  if (!running_) return std::nullopt;
  queue_.push_back(request);
  wake();
  finished_.wait_for(lock, limit, [&] { return request->done || !running_; });
  return request->done ? request->result : std::nullopt;
}

void X11Clipboard::Worker::complete(const std::shared_ptr<Request>& request,
                                    std::optional<std::string> result) {
  std::lock_guard lock(queue_mutex_);
  request->result = std::move(result);
  request->done = true;
  finished_.notify_all();
}

void X11Clipboard::Worker::wake() {
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_fds_[1], &byte, 1);
}

void X11Clipboard::Worker::run() {
  name_this_thread("kv-clip-x11");
  for (;;) {
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      handle(event);
    }
    {
      std::lock_guard lock(queue_mutex_);
      if (stopping_) break;
    }
    start_requests();
    expire();
    // Round trips made above may have queued events that poll() would not see.
    if (XPending(dpy_) > 0) continue;
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    ::poll(fds, 2, poll_timeout_ms());
    char drain[64];
    while (::read(wake_fds_[0], drain, sizeof drain) > 0) {
    }
  }
  std::deque<std::shared_ptr<Request>> left;
  {
    std::lock_guard lock(queue_mutex_);
    running_ = false;
    left.swap(queue_);
  }
  if (incoming_) finish_get(std::nullopt);
  for (const auto& request : left) complete(request, std::nullopt);
  {
    std::lock_guard lock(queue_mutex_);
    finished_.notify_all();
  }
}

void X11Clipboard::Worker::start_requests() {
  while (!incoming_) {
    std::shared_ptr<Request> request;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      request = queue_.front();
      queue_.pop_front();
    }
    if (request->kind == Request::Kind::set) {
      do_set(request->text);
      complete(request, request->text);
    } else {
      begin_get(request);
    }
  }
}

void X11Clipboard::Worker::handle(XEvent& event) {
  if (fixes_event_base_ >= 0 && event.type == fixes_event_base_ + XFixesSelectionNotify) {
    ++generation_;
    cached_.reset();
    return;
  }
  switch (event.type) {
    case SelectionRequest:
      on_selection_request(event.xselectionrequest);
      break;
    case SelectionClear:
      // A clear for an ownership we have since renewed is stale.
      if (event.xselectionclear.selection == clipboard_ &&
          (owned_since_ == CurrentTime || event.xselectionclear.time >= owned_since_)) {
        owned_.reset();
      }
      break;
    case SelectionNotify:
      if (event.xselection.requestor == window_) on_selection_notify(event.xselection);
      break;
    case PropertyNotify: {
      const XPropertyEvent& p = event.xproperty;
      if (p.window == window_) {
        if (p.state == PropertyNewValue && incoming_ && incoming_->incremental &&
            p.atom == incoming_->property) {
          on_incoming_piece();
        }
      } else if (p.state == PropertyDelete) {
        on_outgoing_deleted(p.window, p.atom);
      }
      break;
    }
    default:
      break;
  }
}

void X11Clipboard::Worker::begin_get(const std::shared_ptr<Request>& request) {
  if (owned_) return complete(request, *owned_);
  if (cached_) return complete(request, *cached_);
  incoming_ = Incoming{};
  incoming_->request = request;
  incoming_->generation = generation_;
  if (XGetSelectionOwner(dpy_, clipboard_) == None) return finish_get(std::string());
  incoming_->property = reply_properties_[next_reply_property_];
  next_reply_property_ = (next_reply_property_ + 1) % REPLY_PROPERTIES;
  auto now = SteadyClock::now();
  incoming_->idle_deadline = now + seconds(reply_timeout_);
  incoming_->hard_deadline = now + seconds(reply_timeout_ * TRANSFER_LIMIT_FACTOR);
  XDeleteProperty(dpy_, window_, incoming_->property);
  XConvertSelection(dpy_, clipboard_, utf8_string_, incoming_->property, window_, CurrentTime);
  XFlush(dpy_);
}

void X11Clipboard::Worker::finish_get(std::optional<std::string> text) {
  Incoming done = std::move(*incoming_);
  incoming_.reset();
  if (text && fixes_event_base_ >= 0 && done.generation == generation_) cached_ = text;
  complete(done.request, std::move(text));
}

void X11Clipboard::Worker::on_selection_notify(const XSelectionEvent& event) {
  if (!incoming_ || incoming_->incremental || event.selection != clipboard_) return;
  if (event.property == None) return finish_get(std::string());  // no text on offer
  if (event.property != incoming_->property) return;             // a late, abandoned answer
  Property reply = read_property(incoming_->property);
  if (reply.type == incr_) {
    // Deleting the INCR property (done by the read) asks the owner for the first piece.
    incoming_->incremental = true;
    incoming_->idle_deadline = SteadyClock::now() + seconds(reply_timeout_);
    return;
  }
  finish_get(decode(reply.type, reply.format, reply.bytes));
}

void X11Clipboard::Worker::on_incoming_piece() {
  Property piece = read_property(incoming_->property);
  if (piece.items == 0) {
    std::string data = std::move(incoming_->data);
    return finish_get(decode(incoming_->type, 8, data));
  }
  if (piece.format != 8) return finish_get(std::string());
  incoming_->type = piece.type;
  incoming_->data += piece.bytes;
  incoming_->idle_deadline = SteadyClock::now() + seconds(reply_timeout_);
}

void X11Clipboard::Worker::do_set(const std::string& text) {
  owned_ = std::make_shared<const std::string>(text);
  owned_since_ = server_time();
  XSetSelectionOwner(dpy_, clipboard_, window_, owned_since_);
  if (XGetSelectionOwner(dpy_, clipboard_) != window_) {
    owned_.reset();  // another client took it at a later time; setting failed
  }
}

// The server's current time, learnt from the event a zero-length property append causes;
// CurrentTime when the event does not come.
Time X11Clipboard::Worker::server_time() {
  XChangeProperty(dpy_, window_, time_property_, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
  XFlush(dpy_);
  struct Match {
    Window window;
    Atom atom;
  } match{window_, time_property_};
  auto is_ours = [](Display*, XEvent* event, XPointer arg) -> Bool {
    auto* m = reinterpret_cast<Match*>(arg);
    return event->type == PropertyNotify && event->xproperty.window == m->window &&
           event->xproperty.atom == m->atom;
  };
  auto deadline = SteadyClock::now() + seconds(reply_timeout_);
  XEvent event;
  while (!XCheckIfEvent(dpy_, &event, is_ours, reinterpret_cast<XPointer>(&match))) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return CurrentTime;
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
  return event.xproperty.time;
}

void X11Clipboard::Worker::on_selection_request(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = dpy_;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  // Clients from before ICCCM name no property; the target's name serves instead.
  Atom property = request.property == None ? request.target : request.property;
  bool current =
      request.time == CurrentTime || owned_since_ == CurrentTime || request.time >= owned_since_;
  if (owned_ && request.selection == clipboard_ && current &&
      convert(request.requestor, property, request.target)) {
    reply.property = property;
  }
  XSendEvent(dpy_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(dpy_);
}

bool X11Clipboard::Worker::convert(Window requestor, Atom property, Atom target) {
  if (target == targets_) {
    Atom offered[] = {targets_, timestamp_, utf8_string_, XA_STRING, text_};
    XChangeProperty(dpy_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), std::size(offered));
  } else if (target == timestamp_) {
    long time = static_cast<long>(owned_since_);
    XChangeProperty(dpy_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&time), 1);
  } else if (target == utf8_string_ || target == text_) {
    send_text(requestor, property, utf8_string_, owned_);
  } else if (target == XA_STRING) {
    send_text(requestor, property, XA_STRING,
              std::make_shared<const std::string>(utf8_to_latin1(*owned_)));
  } else {
    return false;
  }
  return true;
}

void X11Clipboard::Worker::send_text(Window requestor, Atom property, Atom type,
                                     std::shared_ptr<const std::string> data) {
  if (data->size() <= chunk_) {
    XChangeProperty(dpy_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()),
                    static_cast<int>(data->size()));
    return;
  }
  // Too large for one request: announce the size; each time the requestor deletes the
  // property, the next piece follows, and an empty piece ends the transfer.
  XSelectInput(dpy_, requestor, PropertyChangeMask);
  long size = static_cast<long>(data->size());
  XChangeProperty(dpy_, requestor, property, incr_, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&size), 1);
  outgoing_.push_back(Outgoing{requestor, property, type, std::move(data), 0,
                               SteadyClock::now() + OUTGOING_IDLE_LIMIT});
}

void X11Clipboard::Worker::on_outgoing_deleted(Window requestor, Atom property) {
  auto it = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
    return o.requestor == requestor && o.property == property;
  });
  if (it == outgoing_.end()) return;
  size_t size = std::min(chunk_, it->data->size() - it->offset);
  XChangeProperty(dpy_, requestor, property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                  static_cast<int>(size));
  it->offset += size;
  it->deadline = SteadyClock::now() + OUTGOING_IDLE_LIMIT;
  if (size == 0) end_outgoing(it);
  XFlush(dpy_);
}

void X11Clipboard::Worker::end_outgoing(std::vector<Outgoing>::iterator it) {
  Window requestor = it->requestor;
  outgoing_.erase(it);
  bool more = std::any_of(outgoing_.begin(), outgoing_.end(),
                          [&](const Outgoing& o) { return o.requestor == requestor; });
  if (!more) XSelectInput(dpy_, requestor, NoEventMask);
}

void X11Clipboard::Worker::expire() {
  auto now = SteadyClock::now();
  if (incoming_ && (now >= incoming_->idle_deadline || now >= incoming_->hard_deadline)) {
    finish_get(std::nullopt);
  }
  for (auto it = outgoing_.begin(); it != outgoing_.end();) {
    if (now >= it->deadline) {
      end_outgoing(it);
      it = outgoing_.begin();
    } else {
      ++it;
    }
  }
}

int X11Clipboard::Worker::poll_timeout_ms() const {
  std::optional<SteadyClock::time_point> next;
  auto consider = [&](SteadyClock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (incoming_) {
    consider(incoming_->idle_deadline);
    consider(incoming_->hard_deadline);
  }
  for (const Outgoing& o : outgoing_) consider(o.deadline);
  if (!next) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

Property X11Clipboard::Worker::read_property(Atom property) {
  Property out;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Reads the whole property (the length is counted in 32-bit units) and deletes it.
  if (XGetWindowProperty(dpy_, window_, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &out.type,
                         &out.format, &out.items, &after, &data) != Success) {
    return {};
  }
  if (data && out.format == 8) {
    out.bytes.assign(reinterpret_cast<const char*>(data), out.items);
  }
  if (data) XFree(data);
  return out;
}

std::string X11Clipboard::Worker::decode(Atom type, int format, const std::string& bytes) const {
  if (format != 8) return {};
  if (type == utf8_string_) return replace_invalid_utf8(bytes);
  if (type == XA_STRING) return latin1_to_utf8(bytes);
  return {};  // not text
}

std::unique_ptr<X11Clipboard> X11Clipboard::open(const std::string& name, double reply_timeout) {
  Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!dpy) return nullptr;
  try {
    return std::unique_ptr<X11Clipboard>(
        new X11Clipboard(std::make_unique<Worker>(dpy, reply_timeout)));
  } catch (const std::system_error&) {
    XCloseDisplay(dpy);
    return nullptr;
  }
}

X11Clipboard::X11Clipboard(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}

X11Clipboard::~X11Clipboard() = default;

std::optional<std::string> X11Clipboard::clip_get() {
  return worker_->get();
}

std::string X11Clipboard::clip_set(const std::string& text) {
  worker_->set(text);
  return text;
}

}  // namespace kavrel
