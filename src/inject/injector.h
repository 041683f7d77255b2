#pragma once
// A sub PC's input injection: replays what the main PC sends as local input.
#include <memory>
#include <utility>

#include "core/types.h"
#include "geometry/screen.h"

namespace kavrel {

class Injector {
 public:
  virtual ~Injector() = default;
  // Bounds of the union of all monitors; the client's run thread.
  virtual Screen screen() = 0;
  // The pointer's present position (may carry fractions); the client's run thread.
  virtual std::pair<double, double> get_pos() = 0;
  // Places the pointer at (x, y), a point inside screen(); the client's run thread.
  virtual void move_to(long x, long y) = 0;
  // Injects the mouse event of a Windows mouse message id (513..526); other ids are ignored.
  // data: X-button number for 523/524, signed wheel amount for 522/526. Run thread.
  virtual void button(int msg, int data) = 0;
  // Injects one key press (up false) or release (up true); run thread.
  virtual void key(int vk, int sc, bool ext, bool up) = 0;
};

// The one place that names a backend: the system's injector, or a null injector (a fixed
// 1920 x 1080 desktop that injects nothing) where none is available, after logging why.
std::unique_ptr<Injector> make_injector(const LogFn& log);

}  // namespace kavrel
