// A build without any capture backend: the null capture, after saying so.
#include "capture/capture.h"
#include "capture/null_capture.h"

namespace kavrel {

std::unique_ptr<Capture> make_capture(CaptureSink&, const CaptureOptions& options) {
  if (options.log) options.log("入力のキャプチャを使えません: このシステムには対応していません");
  return std::make_unique<NullCapture>(options.fallback_screen);
}

}  // namespace kavrel
