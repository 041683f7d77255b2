#pragma once
// The window program: hands over to a running copy, or claims the instance port and runs the
// window until the process ends.

namespace kavrel {

struct AppOptions;

struct WindowStart {
  unsigned short instance_port;  // INSTANCE_PORT; tests use a port of their own
};

// Asks a running copy to show itself (returns 0 at once when one answered), else builds the
// App and runs the main loop. Creates the QApplication when none exists. GUI thread.
int run_window(int argc, char** argv, const WindowStart& start, AppOptions options);
// run_window with the real instance port and the real surroundings.
int run_window(int argc, char** argv);

}  // namespace kavrel
