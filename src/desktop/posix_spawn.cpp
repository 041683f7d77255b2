// Starting a detached child process with posix_spawn (Linux and macOS).
#include <signal.h>
#include <spawn.h>

#include "desktop/restart.h"

extern char** environ;

namespace kavrel {

bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::string path = path_utf8(exe);
  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  short flags = POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
  // A session of its own: closing the terminal that started this copy leaves the new one.
  flags |= POSIX_SPAWN_SETSID;
#endif
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

}  // namespace kavrel
