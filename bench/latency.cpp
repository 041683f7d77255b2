// Measures how long a pointer move takes to travel from one X display to another.
//
//   latency --inject :1 --observe :2 [--samples 200] [--gap-ms 20] [--step 3] [--raw FILE]
//           [--mark FILE]
//     Injects a relative XTest motion of +/-step px on the inject display and spins on
//     XQueryPointer of the observe display until the pointer there moves; prints the spread
//     in microseconds. With the same display twice it measures the floor (no KVM involved).
//     --raw appends every sample (microseconds, one a line) to FILE, so that several runs can
//     be pooled before the percentiles are taken. --mark writes "kv-inject" and "kv-seen" lines
//     to FILE (the kernel's trace_marker) around each sample, so that a scheduler trace shows
//     which thread ran when between the two.
//
//   latency --inject :1 --stream HZ --seconds S [--step 3]
//     Injects motion at a fixed rate, for CPU measurements of whoever relays it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
  std::string inject;
  std::string observe;
  int samples = 200;
  int gap_ms = 20;
  int step = 3;
  double stream_hz = 0;
  double seconds = 10;
  double timeout_s = 1.0;
  std::string raw;
  std::string mark;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: latency --inject DPY --observe DPY [--samples N] [--gap-ms MS] [--step PX]"
               " [--raw FILE] [--mark FILE]\n"
               "       latency --inject DPY --stream HZ --seconds S [--step PX]\n");
  std::exit(2);
}

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (i + 1 >= argc) usage();
    std::string v = argv[++i];
    if (k == "--inject")
      a.inject = v;
    else if (k == "--observe")
      a.observe = v;
    else if (k == "--samples")
      a.samples = std::atoi(v.c_str());
    else if (k == "--gap-ms")
      a.gap_ms = std::atoi(v.c_str());
    else if (k == "--step")
      a.step = std::atoi(v.c_str());
    else if (k == "--stream")
      a.stream_hz = std::atof(v.c_str());
    else if (k == "--seconds")
      a.seconds = std::atof(v.c_str());
    else if (k == "--timeout")
      a.timeout_s = std::atof(v.c_str());
    else if (k == "--raw")
      a.raw = v;
    else if (k == "--mark")
      a.mark = v;
    else
      usage();
  }
  if (a.inject.empty() || (a.stream_hz <= 0 && a.observe.empty())) usage();
  return a;
}

Display* open(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) {
    std::fprintf(stderr, "latency: cannot open display %s\n", name.c_str());
    std::exit(1);
  }
  int ev, er, maj, min;
  if (!XTestQueryExtension(d, &ev, &er, &maj, &min)) {
    std::fprintf(stderr, "latency: display %s has no XTest\n", name.c_str());
    std::exit(1);
  }
  return d;
}

void pointer(Display* d, int* x, int* y) {
  Window root, child;
  int wx, wy;
  unsigned int mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, x, y, &wx, &wy, &mask);
}

double pct(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

// One line into the trace marker file; a write that fails only loses the mark.
void mark(int fd, const char* text) {
  if (fd >= 0) (void)!write(fd, text, std::strlen(text));
}

int run_latency(const Args& a) {
  const int mark_fd = a.mark.empty() ? -1 : ::open(a.mark.c_str(), O_WRONLY | O_CLOEXEC);
  if (!a.mark.empty() && mark_fd < 0) {
    std::fprintf(stderr, "latency: cannot open %s\n", a.mark.c_str());
    return 1;
  }
  Display* inj = open(a.inject);
  Display* obs = a.observe == a.inject ? inj : open(a.observe);
  std::vector<double> us;
  int lost = 0;
  int sign = 1;
  for (int s = 0; s < a.samples; ++s) {
    int x0, y0;
    pointer(obs, &x0, &y0);
    XTestFakeRelativeMotionEvent(inj, sign * a.step, 0, CurrentTime);
    mark(mark_fd, "kv-inject");
    XFlush(inj);
    auto t0 = Clock::now();
    sign = -sign;
    bool moved = false;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < a.timeout_s) {
      int x, y;
      pointer(obs, &x, &y);
      if (x != x0 || y != y0) {
        mark(mark_fd, "kv-seen");
        moved = true;
        break;
      }
    }
    auto t1 = Clock::now();
    if (moved) {
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    } else {
      ++lost;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(a.gap_ms));
  }
  if (!a.raw.empty()) {
    FILE* f = std::fopen(a.raw.c_str(), "a");
    if (!f) {
      std::fprintf(stderr, "latency: cannot open %s\n", a.raw.c_str());
      return 1;
    }
    for (double v : us) std::fprintf(f, "%.1f\n", v);
    std::fclose(f);
  }
  std::sort(us.begin(), us.end());
  std::printf("samples=%zu lost=%d min=%.0f median=%.0f p90=%.0f p99=%.0f max=%.0f\n", us.size(),
              lost, us.empty() ? 0 : us.front(), pct(us, 0.5), pct(us, 0.9), pct(us, 0.99),
              us.empty() ? 0 : us.back());
  return us.empty() ? 1 : 0;
}

int run_stream(const Args& a) {
  Display* inj = open(a.inject);
  auto period = std::chrono::duration<double>(1.0 / a.stream_hz);
  auto start = Clock::now();
  auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.seconds));
  long n = 0;
  int sign = 1;
  while (Clock::now() < end) {
    XTestFakeRelativeMotionEvent(inj, sign * a.step, 0, CurrentTime);
    XFlush(inj);
    sign = -sign;
    ++n;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * n));
  }
  std::printf("injected=%ld\n", n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parse(argc, argv);
  return a.stream_hz > 0 ? run_stream(a) : run_latency(a);
}
