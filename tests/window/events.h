#pragma once
// The window thread's events, run by a test the same way on every window system; each
// backend's test folder says how (events.cpp).
#include <functional>

namespace varo::test {

// Runs the thread's events until done() holds; false when it still does not after the
// deadline.
bool RunEventsUntil(const std::function<bool()>& done, int milliseconds = 10000);
// Runs the events that wait now.
void RunEvents();

}  // namespace varo::test
