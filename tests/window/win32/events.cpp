#include "tests/window/events.h"

#include "tests/window/win32/win32_window_test_util.h"

namespace varo::test {

bool RunEventsUntil(const std::function<bool()>& done, int milliseconds) {
  return PumpUntil(done, nullptr, std::chrono::milliseconds(milliseconds));
}

void RunEvents() { Pump(); }

}  // namespace varo::test
