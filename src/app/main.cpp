// Kavrel's entry point: the headless role runner, or the window.
#include <cstdio>

#if KAVREL_WITH_QT
#include "ui/program.h"
#endif

int main(int argc, char** argv) {
#if KAVREL_WITH_QT
  return kavrel::run_window(argc, argv);
#else
  (void)argc;
  (void)argv;
  std::fputs("kavrel: this build has no window\n", stderr);
  return 2;
#endif
}
