#pragma once
// Windows start at log-in: a string value under the current user's Run key. The registry is
// reached through RunKey, so the logic runs and is tested on every system.
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/autostart.h"

namespace kavrel {

inline constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The current user's Run key. Texts are UTF-8; the binding converts.
class RunKey {
 public:
  virtual ~RunKey() = default;
  // The data of value `name`, none when there is no such value; throws std::system_error
  // when the key cannot be opened or read. GUI thread.
  virtual std::optional<std::string> read(const std::string& name) = 0;
  // Sets string value `name` to `data`; throws std::system_error. GUI thread.
  virtual void write(const std::string& name, const std::string& data) = 0;
  // Deletes value `name`; false when it was not there; throws std::system_error on any other
  // failure (the key cannot be opened for writing). GUI thread.
  virtual bool remove(const std::string& name) = 0;
};

// The Run key's start command: the quoted executable path, a space and "--hidden".
std::string autostart_command(const std::filesystem::path& exe);

class WinAutostart : public Autostart {
 public:
  // Keeps a reference to `key`, which must outlive this object.
  WinAutostart(RunKey& key, std::filesystem::path exe);

  bool get() override;
  void set(bool on) override;
  std::string check_text() const override;

 private:
  RunKey& key_;
  std::filesystem::path exe_;
};

}  // namespace kavrel
