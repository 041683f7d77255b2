// A build without any injection backend: the null injector, after saying so.
#include "inject/injector.h"
#include "inject/null_injector.h"

namespace kavrel {

std::unique_ptr<Injector> make_injector(const LogFn& log) {
  if (log) log("入力の再現を使えません: このシステムには対応していません");
  return std::make_unique<NullInjector>();
}

}  // namespace kavrel
