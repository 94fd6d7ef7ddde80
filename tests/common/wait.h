#pragma once
// Waiting with a deadline, for tests on every platform.
#include <chrono>
#include <thread>

namespace varo::test {

// Polls `done` until it holds or the deadline passes; true when it held. For threads
// other than a window's (it runs no events).
template <typename Pred>
bool WaitUntil(Pred done, int milliseconds = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace varo::test
