#pragma once
// The screen of a sub PC: the main PC's security key, the connection state and the log; it
// runs a client with this system's injector.
#include <memory>
#include <string>

#include "inject/injector.h"
#include "subpc/client.h"
#include "ui/page.h"

class QLabel;
class QLineEdit;

namespace kavrel {

class App;

class SubScreen : public Page {
 public:
  // Builds the screen; connects at once when a key is stored. GUI thread.
  explicit SubScreen(App& app);

  // Reads the key entry and replaces the client by a new one. GUI thread.
  void _connect();
  // Shows a client state: dot, status line, icon title, auto-hide or show. GUI thread.
  void _set_status(const std::string& state, const std::string& text);

 private:
  void _status_from(const Client* client, const std::string& state, const std::string& text);

  App& app_;
  std::string my_name_;
  QLineEdit* key_entry_ = nullptr;
  QLabel* dot_ = nullptr;
  QLabel* status_ = nullptr;
  std::shared_ptr<Injector> injector_;
};

}  // namespace kavrel
