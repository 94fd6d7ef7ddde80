/*
 * Runs work on threads and lets it be paused or cancelled. Thread joins its body on destruction,
 * PauseGate holds workers in Wait until Resume, Cancel or Reset, and RunInOrder hands ascending
 * indices to several threads, the caller among them.
 */
#include "platform/thread.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace varo::platform {

Thread::Thread(std::function<void()> body)
    : m_thread([this, body = std::move(body)] {
        body();
        m_finished.store(true, std::memory_order_release);
      }) {}

Thread::~Thread() { Join(); }

void Thread::Join() {
  // A thread cannot join itself, so a call from the body returns without waiting.
  if (m_thread.joinable() && !IsCurrent()) m_thread.join();
}

void PauseGate::Reset() {
  {
    std::lock_guard lock(m_mutex);
    m_paused.store(false, std::memory_order_release);
    m_cancelled.store(false, std::memory_order_release);
  }
  // Whoever still waits must not wait for ever.
  m_wake.notify_all();
}

void PauseGate::Pause() {
  std::lock_guard lock(m_mutex);
  m_paused.store(true, std::memory_order_release);
}

void PauseGate::Resume() {
  {
    // Changed under the mutex so that a waiter between its test and its sleep cannot miss the
    // wake-up.
    std::lock_guard lock(m_mutex);
    m_paused.store(false, std::memory_order_release);
  }
  m_wake.notify_all();
}

void PauseGate::Cancel() {
  {
    std::lock_guard lock(m_mutex);
    m_cancelled.store(true, std::memory_order_release);
  }
  m_wake.notify_all();
}

bool PauseGate::IsPaused() const { return m_paused.load(std::memory_order_acquire); }

bool PauseGate::Wait() {
  // Workers that are not paused pass without taking the mutex.
  if (!m_paused.load(std::memory_order_acquire)) return !IsCancelled();
  std::unique_lock lock(m_mutex);
  ++m_waiting;
  m_wake.wait(lock, [this] { return !m_paused.load() || m_cancelled.load(); });
  --m_waiting;
  return !m_cancelled.load();
}

uint64_t RunInOrder(uint64_t count, unsigned width, const std::function<bool(uint64_t, unsigned)>& body) {
  if (width <= 1 || count <= 1) {
    uint64_t i = 0;
    while (i < count) {
      bool go = body(i, 0);
      ++i;
      if (!go) break;
    }
    return i;
  }
  std::mutex mutex;
  uint64_t next = 0;
  bool stopped = false;
  auto loop = [&](unsigned slot) {
    for (;;) {
      uint64_t i;
      {
        std::lock_guard lock(mutex);
        if (stopped || next >= count) return;
        i = next++;
      }
      // Indices already taken still run: if 4 returns false while 5 and 6 are running, the result
      // is 7.
      if (!body(i, slot)) {
        std::lock_guard lock(mutex);
        stopped = true;
      }
    }
  };
  std::vector<std::thread> helpers;
  // The caller is one of the workers: width 8 with count 3 asks for 2 helpers, and slot 0 stays
  // with the caller.
  unsigned extra = static_cast<unsigned>(std::min<uint64_t>(width, count)) - 1;
  helpers.reserve(extra);
  try {
    for (unsigned t = 0; t < extra; ++t) helpers.emplace_back(loop, t + 1);
  } catch (const std::system_error&) {
    // Fewer threads only make it slower.
  }
  loop(0);
  for (auto& t : helpers) t.join();
  return next;
}

}  // namespace varo::platform
