/*
 * Writes a whole text file after making its folders, and removes a file if present; errors come
 * out as exceptions.
 */
#include "desktop/text_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace kavrel {

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing is checked as well, because buffered bytes can fail to reach the disk only at close.
  if (out) out.close();
  if (!out) {
    // errno can be 0 after a stream failure, and EIO is reported then.
    int err = errno ? errno : EIO;
    throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
  }
}

void remove_file_if_present(const std::filesystem::path& path) {
  std::filesystem::remove(path);  // false when already gone; throws filesystem_error otherwise
}

}  // namespace kavrel
