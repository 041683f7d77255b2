#pragma once
// Runs the Qt event loop until a condition holds or a deadline passes.
#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>

namespace kavrel::test {

inline bool process_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kavrel::test
