/*
 * Wakes a thread from another one: the wake posts a message to a hidden window, and the message
 * loop of the thread that created it then runs the dispatcher's Drain.
 */
#include "window/dispatch.h"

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

}  // namespace

DispatchReceiver* NewDispatchReceiver(DialogThreadDispatcher& dispatcher) {
  // Registered once per process, on the first call; a failure is kept too, so later calls also
  // return null.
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
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dispatcher));
  return new DispatchReceiver{hwnd};
}

// Returns without waiting for the drain; false means the message could not be queued.
bool WakeDispatchReceiver(DispatchReceiver& receiver) {
  return ::PostMessageW(receiver.window, kDrainMessage, 0, 0) != FALSE;
}

// Must run on the thread that called NewDispatchReceiver, since DestroyWindow fails from another
// thread.
void DeleteDispatchReceiver(DispatchReceiver* receiver) {
  if (!receiver) return;
  ::DestroyWindow(receiver->window);
  delete receiver;
}

}  // namespace varo::platform
