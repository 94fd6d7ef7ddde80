/*
 * Checks how calls handed over by a worker thread reach the thread that owns the dispatcher, here
 * the test's own thread with Qt's event loop. A worker blocks in Run until the owner processes
 * events, so the tests wait with qWaitFor, which does that, and join only afterwards. The shutdown
 * test runs no events before its join and relies on Shutdown to free the worker.
 */
#include "window/dispatch.h"

#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <thread>

namespace varo::platform {
namespace {

TEST(Dispatcher, RunsWorkOnTheOwnerThreadWhileTheWorkerWaits) {
  DialogThreadDispatcher dispatcher;
  const std::thread::id owner = std::this_thread::get_id();
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  bool result = false;
  std::thread worker([&] {
    result = dispatcher.Run([&] { ranOn = std::this_thread::get_id(); });
    // Set only after Run has come back, so the wait below covers the whole call and not just the
    // task.
    returned = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 5000));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, owner);
}

TEST(Dispatcher, RunsInOrderAndAtOnceOnTheOwnerThread) {
  DialogThreadDispatcher dispatcher;
  std::vector<int> order;
  // No events run here: the owner's own call must finish inside Run, which puts 0 first.
  EXPECT_TRUE(dispatcher.Run([&] { order.push_back(0); }));
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i) dispatcher.Run([&order, i] { order.push_back(i); });
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }, 5000));
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Dispatcher, ReopenedTakesWorkAgain) {
  DialogThreadDispatcher dispatcher;
  dispatcher.Shutdown();
  EXPECT_FALSE(dispatcher.Run([] {}));
  dispatcher.Reopen();
  EXPECT_FALSE(dispatcher.IsShutDown());
  bool ran = false, result = false;
  std::thread worker([&] { result = dispatcher.Run([&] { ran = true; }); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
  worker.join();
  EXPECT_TRUE(result);
}

TEST(Dispatcher, ShutdownReleasesAWaitingWorkerSoTheOwnerCanJoinIt) {
  DialogThreadDispatcher dispatcher;
  // Both results start as true, so false after the join proves that Run returned it twice.
  bool ran = false, result = true, later = true;
  std::thread worker([&] {
    result = dispatcher.Run([&] { ran = true; });
    // A hook that comes after the shutdown must not wait at all.
    later = dispatcher.Run([&] { ran = true; });
  });
  // The worker's call waits in the queue (no events run here, so it stays there).
  EXPECT_TRUE(test::WaitUntil([&] { return dispatcher.Waiting() == 1; })) << "the worker's call never arrived";
  // The owner does not run its loop: joining now would hang without the shutdown.
  dispatcher.Shutdown();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(later);
  // Gives an event still pending for the abandoned task its chance to run; ran must stay false
  // even so.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(dispatcher.IsShutDown());
  EXPECT_FALSE(dispatcher.Run([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace varo::platform
