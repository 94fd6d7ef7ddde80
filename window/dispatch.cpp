/*
 * Hands a function from any thread to the owning thread and blocks the caller until it has run or
 * been dropped. Run queues a shared Task and wakes the receiver, whose loop calls Drain; Drain
 * runs the tasks in the order queued and reports back through m_cond. One mutex guards the queue,
 * the shutdown flag and the tasks' results, and it is not held while a function runs.
 */
#include "window/dispatch.h"

namespace varo::platform {

DialogThreadDispatcher::DialogThreadDispatcher()
    : m_owner(std::this_thread::get_id()), m_receiver(NewDispatchReceiver(*this)) {}

DialogThreadDispatcher::~DialogThreadDispatcher() {
  Shutdown();
  DeleteDispatchReceiver(m_receiver);
}

bool DialogThreadDispatcher::Run(const std::function<void()>& fn) {
  if (OnOwnerThread()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_shutdown) return false;
    }
    fn();
    return true;
  }
  auto task = std::make_shared<Task>();
  task->fn = fn;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutdown || !m_receiver) return false;
    m_queue.push_back(task);
    // Woken under the lock: Shutdown cannot have deleted the receiver meanwhile.
    if (!WakeDispatchReceiver(*m_receiver)) {
      m_queue.pop_back();
      return false;
    }
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cond.wait(lock, [&] { return task->done || task->dropped; });
  if (task->error) std::rethrow_exception(task->error);
  return task->done;
}

void DialogThreadDispatcher::Drain() {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_shutdown || m_queue.empty()) return;
      task = m_queue.front();
      m_queue.pop_front();
    }
    // Nothing may unwind into the window system's loop; the waiting caller gets it.
    std::exception_ptr error;
    try {
      task->fn();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      task->error = error;
      task->done = true;
    }
    // The callers share one m_cond, so all of them wake and check their own task; notify_one could
    // wake only a caller whose task is still queued.
    m_cond.notify_all();
  }
}

void DialogThreadDispatcher::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = true;
    // A task that Drain has already taken is no longer here: it runs to its end and its caller
    // gets the result.
    for (auto& task : m_queue) task->dropped = true;
    m_queue.clear();
  }
  m_cond.notify_all();
}

void DialogThreadDispatcher::Reopen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_shutdown = false;
}

size_t DialogThreadDispatcher::Waiting() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.size();
}

bool DialogThreadDispatcher::IsShutDown() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_shutdown;
}

}  // namespace varo::platform
