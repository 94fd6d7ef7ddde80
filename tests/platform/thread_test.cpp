#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "tests/common/wait.h"

namespace varo::platform {
namespace {

TEST(RunInOrderTest, EveryIndexOnceAndStopStopsLaunching) {
  for (unsigned width : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(width);
    std::mutex mutex;
    std::vector<uint64_t> seen;
    std::set<unsigned> slots;
    uint64_t launched = RunInOrder(100, width, [&](uint64_t index, unsigned slot) {
      std::lock_guard lock(mutex);
      seen.push_back(index);
      slots.insert(slot);
      EXPECT_LT(slot, width);
      return true;
    });
    EXPECT_EQ(launched, 100u);
    std::sort(seen.begin(), seen.end());
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);

    std::atomic<uint64_t> calls{0};
    launched = RunInOrder(100000, width, [&](uint64_t index, unsigned) {
      ++calls;
      return index != 10;
    });
    // Indices are taken in order and launching stops soon after the failing one.
    EXPECT_EQ(calls.load(), launched);
    EXPECT_LT(launched, 100000u);
    if (width == 1) {
      EXPECT_EQ(launched, 11u);
    }
  }
}

TEST(PauseGateTest, States) {
  PauseGate gate;
  EXPECT_TRUE(gate.Wait());
  gate.Pause();
  EXPECT_TRUE(gate.IsPaused());
  std::atomic<bool> passed{false};
  Thread waiter([&] {
    gate.Wait();
    passed = true;
  });
  // Once the waiter sits at the gate, it stays there until the resume.
  EXPECT_TRUE(test::WaitUntil([&] { return gate.Waiting() == 1; })) << "the waiter never reached the gate";
  EXPECT_FALSE(passed.load());
  gate.Resume();
  waiter.Join();
  EXPECT_TRUE(passed.load());
  EXPECT_TRUE(waiter.Finished());

  gate.Pause();
  gate.Cancel();
  EXPECT_FALSE(gate.Wait()) << "a cancel wakes a paused worker";
  gate.Reset();
  EXPECT_FALSE(gate.IsPaused());
  EXPECT_TRUE(gate.Wait());

  // A reset lets go of whoever still waits at the gate.
  gate.Pause();
  Thread held([&] { gate.Wait(); });
  const bool reached = test::WaitUntil([&] { return gate.Waiting() == 1; });
  gate.Reset();
  held.Join();
  ASSERT_TRUE(reached) << "the thread did not reach the gate";
  EXPECT_TRUE(held.Finished());
}

}  // namespace
}  // namespace varo::platform
