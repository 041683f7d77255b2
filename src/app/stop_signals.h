#pragma once
// The requests to end a headless run (SIGINT and SIGTERM on POSIX systems), received on a thread
// of their own so that no work ever runs inside a signal handler.

namespace kavrel {

// Holds the stop signals back from every thread; call before any thread is started, so that all
// later threads inherit the mask. Main thread.
void block_stop_signals();

// Blocks until a stop signal arrives (it is consumed). The dedicated signal thread only.
void wait_stop_signal();

}  // namespace kavrel
