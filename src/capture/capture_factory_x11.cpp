// Linux with X11: the XInput2 capture when a display answers, else the null capture.
#include <string>

#include "capture/capture.h"
#include "capture/null_capture.h"
#include "capture/x11_input.h"

namespace kavrel {

std::unique_ptr<Capture> make_capture(CaptureSink& sink, const CaptureOptions& options) {
  std::string why;
  if (auto x11 = X11Input::open(sink, {}, &why)) return x11;
  if (options.log) options.log("入力のキャプチャを使えません: " + why);
  return std::make_unique<NullCapture>(options.fallback_screen);
}

}  // namespace kavrel
