#include "window/dispatch.h"

#include <exception>

#include "window/win32/win32.h"

namespace varo::platform {

// A message-only window of the owning thread.
struct DispatchReceiver {
  HWND window;
};

namespace {

constexpr UINT kDrainMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"VaroDispatch";

LRESULT CALLBACK ReceiverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDrainMessage) {
    auto* dispatcher = reinterpret_cast<DialogThreadDispatcher*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (dispatcher) dispatcher->Drain();
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

DispatchReceiver* CreateReceiver(DialogThreadDispatcher* owner) {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ReceiverProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc);
  }();
  if (!atom) return nullptr;
  HWND hwnd = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return nullptr;
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  return new DispatchReceiver{hwnd};
}

}  // namespace

DialogThreadDispatcher::DialogThreadDispatcher()
    : m_owner(std::this_thread::get_id()), m_receiver(CreateReceiver(this)) {}

DialogThreadDispatcher::~DialogThreadDispatcher() {
  Shutdown();
  if (m_receiver) {
    ::DestroyWindow(m_receiver->window);
    delete m_receiver;
  }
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
    // Posted under the lock: Shutdown cannot have destroyed the receiver meanwhile.
    if (!::PostMessageW(m_receiver->window, kDrainMessage, 0, 0)) {
      m_queue.pop_back();
      return false;
    }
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
    // An exception cannot cross the window system: the caller learns the work is done.
    try {
      task->fn();
    } catch (...) {
    }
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
