#pragma once
// Kavrel without a window: `kavrel --headless [--config PATH]` runs the role stored in the
// settings file and writes the activity log and the sub PC's states to standard output.

namespace kavrel {

// Runs the stored role until SIGINT or SIGTERM. Returns 1 when the link port is taken and 2 for
// bad arguments or a settings file without a usable mode (or, for a sub PC, key); after a stop
// signal the process ends with status 0 without returning. Main thread.
int run_headless(int argc, char** argv);

}  // namespace kavrel
