#pragma once
// The screen of a sub PC: the main PC's security key, the connection state, the pointer speed,
// the log and the options; it runs a client with this system's injector.
#include <memory>
#include <string>

#include "inject/injector.h"
#include "subpc/client.h"
#include "ui/page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace kavrel {

class App;

// How long after each successful connection the window hides itself, when allowed.
inline constexpr int SUB_AUTO_HIDE_MS = 1500;
// The status line for a key that is not 16 key symbols.
inline constexpr const char* BAD_KEY_FORM =
    "キーの形が正しくありません(16文字)。もう一度確認してください";
// The slider works in tenths: 0.3 .. 2.0 in steps of 0.1.
inline constexpr int SPEED_STEPS_PER_UNIT = 10;

class SubScreen : public Page {
 public:
  // Builds the screen, makes the injector its clients share, and connects at once when a key
  // is stored. GUI thread.
  explicit SubScreen(App& app);

  // All on the GUI thread.
  // Reads the key entry: a well-formed key is stored in its normal form and replaces the
  // client by a new one; any other text shows the badkey look and leaves the client alone.
  void _connect();
  // Shows a client state: dot, status line, icon title, then auto-hide or show.
  void _set_status(const std::string& state, const std::string& text);
  // Shows a report only when it comes from the current client.
  void _status_from(const std::weak_ptr<Client>& from, const std::string& state,
                    const std::string& text);
  // Stores the speed to the hundredth and hands it to a running client.
  void speed_changed(double speed);

 private:
  void build();
  void mac_opts();

  App& app_;
  std::string my_name_;
  QLineEdit* key_entry_ = nullptr;
  QLabel* dot_ = nullptr;
  QLabel* status_ = nullptr;
  QSlider* speed_ = nullptr;
  QCheckBox* swap_ = nullptr;     // macOS only
  QCheckBox* reverse_ = nullptr;  // macOS only
  std::shared_ptr<Injector> injector_;
};

}  // namespace kavrel
