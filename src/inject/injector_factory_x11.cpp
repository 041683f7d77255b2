// Linux with X11: XTest injection when a display answers, else the null injector.
#include <string>

#include "inject/injector.h"
#include "inject/null_injector.h"
#include "inject/x11_io.h"

namespace kavrel {

std::unique_ptr<Injector> make_injector(const LogFn& log) {
  std::string why;
  if (auto x11 = X11IO::open({}, &why)) return x11;
  if (log) log("入力の再現を使えません: " + why);
  return std::make_unique<NullInjector>();
}

}  // namespace kavrel
