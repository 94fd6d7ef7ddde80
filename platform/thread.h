#pragma once
// Worker threads and the pause points through which they are paused, resumed and cancelled.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace varo::platform {

// A thread that starts at once. Finished() turns true as the body's very last act,
// so an owner can reap it without waiting; Join() waits for it.
class Thread {
 public:
  explicit Thread(std::function<void()> body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Finished() const { return m_finished.load(std::memory_order_acquire); }
  void Join();
  bool IsCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

 private:
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
};

// Pause and cancel flags that a worker honours at its pause points. A worker
// paused there holds everything it has open and goes on exactly where it stopped.
class PauseGate {
 public:
  void Reset();
  void Pause();
  void Resume();
  // Wakes a paused worker; every later pause point reports the cancel.
  void Cancel();
  bool IsPaused() const;
  bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
  // Workers sitting at a pause point now.
  unsigned Waiting() const { return m_waiting.load(std::memory_order_acquire); }

  // The pause point: blocks while paused; false once cancelled.
  bool Wait();

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::atomic<bool> m_paused{false};
  std::atomic<bool> m_cancelled{false};
  std::atomic<unsigned> m_waiting{0};
};

// Runs body(index, slot) for index 0 .. count - 1, taken in index order by up to `width`
// threads (the caller's among them); slot (0 .. width - 1) tells which thread runs it.
// A body that returns false stops the launching of further indices; those already
// running finish. Returns the number of indices launched.
uint64_t RunInOrder(uint64_t count, unsigned width, const std::function<bool(uint64_t, unsigned)>& body);

}  // namespace varo::platform
