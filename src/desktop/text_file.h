#pragma once
// Whole-file writes for the start-at-log-in entries.
#include <filesystem>
#include <string_view>

namespace kavrel {

// Makes the missing folders of `path` and writes `text` as the whole file, replacing any file
// there. Throws std::system_error on failure. Blocks on disk.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// Removes `path`; a file already gone is no error. Throws std::system_error on failure.
void remove_file_if_present(const std::filesystem::path& path);

}  // namespace kavrel
