// Kavrel's entry point: the headless role runner, or the window.
#include <cstdio>
#include <string_view>

#include "app/headless.h"

#if KAVREL_WITH_QT
#include "ui/program.h"
#endif

int main(int argc, char** argv) {
#if KAVREL_HEADLESS_ONLY
  return kavrel::run_headless(argc, argv);
#else
  // "--headless" anywhere among the arguments chooses the headless runner, which receives every
  // argument and skips that flag itself.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") return kavrel::run_headless(argc, argv);
  }
#if KAVREL_WITH_QT
  return kavrel::run_window(argc, argv);
#else
  // Without a window and without the flag there is nothing to run; 2 is also run_headless's status
  // for bad arguments.
  std::fputs("kavrel: this build has no window; run it with --headless\n", stderr);
  return 2;
#endif
#endif
}
