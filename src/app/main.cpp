// Kavrel's entry point: the headless role runner, or the window.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::puts("Kavrel: the window and the headless mode are not built yet.");
  return 0;
}
