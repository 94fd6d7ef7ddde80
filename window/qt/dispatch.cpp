#include "window/dispatch.h"

#include <QMetaObject>
#include <QObject>

namespace varo::platform {

// The posted call carries no data of ours: everything it needs was set on that thread,
// so the hand-over is all in the queue.
struct DispatchReceiver : public QObject {
  explicit DispatchReceiver(std::function<void()> drain) : m_drain(std::move(drain)) {}
  void Drain() { m_drain(); }

 private:
  std::function<void()> m_drain;
};

DialogThreadDispatcher::DialogThreadDispatcher()
    : m_owner(std::this_thread::get_id()), m_receiver(new DispatchReceiver([this] { Drain(); })) {}

DialogThreadDispatcher::~DialogThreadDispatcher() {
  Shutdown();
  delete m_receiver;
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
    if (m_shutdown) return false;
    m_queue.push_back(task);
    // Posted under the lock: Shutdown cannot have deleted the receiver meanwhile.
    QMetaObject::invokeMethod(m_receiver, &DispatchReceiver::Drain, Qt::QueuedConnection);
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cond.wait(lock, [&] { return task->done || task->dropped; });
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
    task->fn();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      task->done = true;
    }
    m_cond.notify_all();
  }
}

void DialogThreadDispatcher::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = true;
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
