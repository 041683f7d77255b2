/*
 * Starts the window program at most once per instance port. A running copy that answers the probe
 * ends this start with status 0. Otherwise the port is claimed and handed to App, which runs the
 * main loop.
 */
#include "ui/program.h"

#include <memory>

#include <QApplication>

#include "desktop/instance.h"
#include "ui/app.h"

namespace kavrel {

int run_window(int argc, char** argv, const WindowStart& start, AppOptions options) {
  if (probe_instance(start.instance_port)) return 0;
  // The claim can come back empty; the window then runs without listening for later starts.
  std::optional<Socket> claim = claim_instance(start.instance_port);

  std::unique_ptr<QApplication> qapp;
  // An existing QApplication is reused; qapp then stays empty and owns nothing.
  if (!QApplication::instance()) qapp = std::make_unique<QApplication>(argc, argv);
  // Hiding the window into the icon must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  options.args.assign(argv, argv + argc);
  App app(std::move(options));
  if (claim) app.listen_instance(std::move(*claim));
  return app.run();
}

int run_window(int argc, char** argv) {
  return run_window(argc, argv, WindowStart{INSTANCE_PORT}, AppOptions{});
}

}  // namespace kavrel
