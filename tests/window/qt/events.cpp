#include "tests/window/events.h"

#include <QCoreApplication>
#include <QTest>

namespace varo::test {

bool RunEventsUntil(const std::function<bool()>& done, int milliseconds) { return QTest::qWaitFor(done, milliseconds); }

void RunEvents() { QCoreApplication::processEvents(); }

}  // namespace varo::test
