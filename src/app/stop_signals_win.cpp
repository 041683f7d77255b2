#include "app/stop_signals.h"

#include <windows.h>

namespace kavrel {

namespace {
// Set by the console's control handler, which does nothing else.
HANDLE stop_event() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_control(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stop_event());
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace

void block_stop_signals() {
  stop_event();
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

void wait_stop_signal() {
  WaitForSingleObject(stop_event(), INFINITE);
}

}  // namespace kavrel
