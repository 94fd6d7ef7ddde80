#pragma once
// Runs work handed over by other threads on the thread that owns the windows, and makes
// the caller wait for it. Once shut down it refuses at once, so that a window thread
// that waits for a worker cannot deadlock with a worker that waits for the window thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace varo::platform {

class DialogThreadDispatcher;

// The window system's part, one per backend: something of the owning thread that its
// event loop (any modal loop too) delivers to, so that the loop calls Drain.
struct DispatchReceiver;
// Null when the window system could not make one; the dispatcher then refuses work.
DispatchReceiver* NewDispatchReceiver(DialogThreadDispatcher& dispatcher);
// Asks the owning thread's loop to call Drain soon; false when the system refused.
bool WakeDispatchReceiver(DispatchReceiver& receiver);
void DeleteDispatchReceiver(DispatchReceiver* receiver);

class DialogThreadDispatcher {
 public:
  // Binds to the calling thread, whose event loop runs the work.
  DialogThreadDispatcher();
  ~DialogThreadDispatcher();
  DialogThreadDispatcher(const DialogThreadDispatcher&) = delete;
  DialogThreadDispatcher& operator=(const DialogThreadDispatcher&) = delete;

  // Runs fn on the owning thread and returns when it has run: true. On the owning thread
  // itself fn runs at once. False, with fn not run, once Shutdown() has been called,
  // also for a call that was already waiting.
  // What fn throws comes out of Run, on the caller's thread, as if the caller had run
  // fn itself: the loop that ran it goes on, and the failure is the caller's to handle.
  bool Run(const std::function<void()>& fn);

  // Refuses every later Run and releases the waiting ones. Idempotent; any thread.
  void Shutdown();
  // Takes work again after a Shutdown, for a window created anew.
  void Reopen();
  // How many calls wait to be run now.
  size_t Waiting() const;
  bool IsShutDown() const;
  bool OnOwnerThread() const { return std::this_thread::get_id() == m_owner; }

  // Called by the receiver on the owning thread: runs what waits.
  void Drain();

 private:
  struct Task {
    std::function<void()> fn;
    std::exception_ptr error;
    bool done = false;
    bool dropped = false;
  };

  std::thread::id m_owner;
  DispatchReceiver* m_receiver;  // lives on the owning thread
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<std::shared_ptr<Task>> m_queue;
  bool m_shutdown = false;
};

}  // namespace varo::platform
