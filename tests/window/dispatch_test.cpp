// Work that workers hand to the window thread, on every window system: the queue, the
// order, the shutdown that releases waiting workers, and what a failing task leaves.
#include "window/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/common/wait.h"
#include "tests/window/events.h"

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
    returned = true;
  });
  EXPECT_TRUE(test::RunEventsUntil([&] { return returned.load(); })) << "the worker's call never ran";
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, owner);
}

TEST(Dispatcher, RunsInOrderAndAtOnceOnTheOwnerThread) {
  DialogThreadDispatcher dispatcher;
  std::vector<int> order;
  EXPECT_TRUE(dispatcher.Run([&] { order.push_back(0); }));
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i) dispatcher.Run([&order, i] { order.push_back(i); });
    finished = true;
  });
  EXPECT_TRUE(test::RunEventsUntil([&] { return finished.load(); })) << "the worker's calls never all ran";
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Dispatcher, ReopenedTakesWorkAgain) {
  DialogThreadDispatcher dispatcher;
  dispatcher.Shutdown();
  EXPECT_FALSE(dispatcher.Run([] {}));
  dispatcher.Reopen();
  EXPECT_FALSE(dispatcher.IsShutDown());
  std::atomic<bool> returned{false};
  bool ran = false, result = false;
  std::thread worker([&] {
    result = dispatcher.Run([&] { ran = true; });
    returned = true;
  });
  EXPECT_TRUE(test::RunEventsUntil([&] { return returned.load(); })) << "the worker's call never ran";
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(result);
}

TEST(Dispatcher, ShutdownReleasesAWaitingWorkerSoTheOwnerCanJoinIt) {
  DialogThreadDispatcher dispatcher;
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
  test::RunEvents();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(dispatcher.IsShutDown());
  EXPECT_FALSE(dispatcher.Run([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// A task that throws fails its caller, on the caller's thread, as a call of its own
// would; the window thread's loop goes on and runs the next task.
TEST(Dispatcher, WhatATaskThrowsComesOutOfTheCallersRunAndTheLoopGoesOn) {
  DialogThreadDispatcher dispatcher;
  std::atomic<bool> finished{false};
  std::string caught;
  bool next = false, ranNext = false;
  std::thread worker([&] {
    try {
      dispatcher.Run([] { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    next = dispatcher.Run([&] { ranNext = true; });
    finished = true;
  });
  EXPECT_TRUE(test::RunEventsUntil([&] { return finished.load(); })) << "the worker never got past its calls";
  worker.join();
  EXPECT_EQ(caught, "task failed");
  EXPECT_TRUE(next);
  EXPECT_TRUE(ranNext);
  // On the owner thread the task is the caller's own call.
  EXPECT_THROW(dispatcher.Run([] { throw std::logic_error("own"); }), std::logic_error);
}

}  // namespace
}  // namespace varo::platform
