#pragma once
// Starting the program afresh, and finding its own executable for that and for start at log-in.
#include <filesystem>
#include <string>
#include <vector>

namespace kavrel {

// A path as UTF-8 text, on every system.
std::string path_utf8(const std::filesystem::path& path);

// The full path of the running executable; empty when the system cannot tell. Any thread.
std::filesystem::path self_executable();

// Starts `exe` with `args` as a new process that does not depend on this one (own session
// where the system allows it); false when it could not be started. Any thread; does not wait
// for the child.
bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Starts this program's executable again without arguments, so the new copy shows its window,
// then ends this process at once with status 0. The caller stops the instance listener first,
// so the new copy's probe cannot reach this one. Never returns.
[[noreturn]] void restart_app();

}  // namespace kavrel
