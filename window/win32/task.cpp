#include "window/win32/task.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>

#include "platform/win32/text.h"
#include "window/seams.h"
#include "window/win32/native.h"
#include "window/win32/win32.h"
// After the program's headers: the shell's interfaces.
#include <shellapi.h>
#include <shobjidl.h>

namespace varo::platform {

namespace {

// The taskbar's interface, made once per thread; null where the system has none.
ITaskbarList3* Taskbar() {
  thread_local ITaskbarList3* taskbar = [] {
    ITaskbarList3* made = nullptr;
    // The dialog's thread may not have COM yet; a second initialisation is harmless.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)com;
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                  reinterpret_cast<void**>(&made))))
      return static_cast<ITaskbarList3*>(nullptr);
    if (FAILED(made->HrInit())) {
      made->Release();
      return static_cast<ITaskbarList3*>(nullptr);
    }
    return made;
  }();
  return taskbar;
}

// The notice's balloon hangs on a tray icon of a hidden window of its own, which takes
// the icon away with it when the balloon goes, after a while at the latest, or when the
// program ends (FinishNotices). Not owned by the dialog: a batch run's window closes at
// its end, right when the balloon has something to say.
constexpr UINT kBalloonMessage = WM_APP + 0x51;
constexpr UINT kBalloonIcon = 1;
constexpr UINT_PTR kBalloonTimer = 1;
constexpr UINT kBalloonLongest = 30000;
constexpr wchar_t kBalloonClass[] = L"VaroNotice";
// The window of the balloon shown now, if any; the dialog's thread's.
HWND g_balloon = nullptr;

// Into a fixed field of the tray's structure, cut where it must be.
template <size_t N>
void CopyInto(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide;
  if (!win32::Widen(text, wide)) wide.clear();
  const size_t length = std::min(wide.size(), N - 1);
  std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(length), field);
  field[length] = L'\0';
}

LRESULT CALLBACK BalloonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kBalloonMessage:
      switch (LOWORD(lParam)) {
        case NIN_BALLOONUSERCLICK:
        case WM_LBUTTONUP:
          if (HWND dialog = reinterpret_cast<HWND>(::GetWindowLongPtrW(window, GWLP_USERDATA));
              dialog && ::IsWindow(dialog))
            ::SetForegroundWindow(dialog);
          ::DestroyWindow(window);
          break;
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONHIDE:
          ::DestroyWindow(window);
          break;
        default:
          break;
      }
      return 0;
    case WM_TIMER:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY: {
      if (g_balloon == window) g_balloon = nullptr;
      NOTIFYICONDATAW icon{};
      icon.cbSize = sizeof icon;
      icon.hWnd = window;
      icon.uID = kBalloonIcon;
      ::Shell_NotifyIconW(NIM_DELETE, &icon);
      return 0;
    }
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

void ShowBalloon(HWND owner, const Notice& notice) {
  if (g_balloon) ::DestroyWindow(g_balloon);
  static const ATOM registered = [] {
    WNDCLASSW kind{};
    kind.lpfnWndProc = BalloonProc;
    kind.hInstance = ::GetModuleHandleW(nullptr);
    kind.lpszClassName = kBalloonClass;
    return ::RegisterClassW(&kind);
  }();
  if (!registered) return;
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kBalloonClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = kBalloonIcon;
  icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  icon.uCallbackMessage = kBalloonMessage;
  icon.hIcon = reinterpret_cast<HICON>(::SendMessageW(owner, WM_GETICON, ICON_SMALL, 0));
  if (!icon.hIcon) icon.hIcon = reinterpret_cast<HICON>(::SendMessageW(owner, WM_GETICON, ICON_BIG, 0));
  wchar_t caption[128] = {};
  ::GetWindowTextW(owner, caption, static_cast<int>(std::size(caption)));
  std::copy(caption, caption + std::min<size_t>(std::wcslen(caption), std::size(icon.szTip) - 1), icon.szTip);
  CopyInto(icon.szInfoTitle, notice.title);
  CopyInto(icon.szInfo, notice.text.empty() ? notice.title : notice.text);
  icon.dwInfoFlags = notice.failed ? NIIF_ERROR : NIIF_INFO;
  if (!::Shell_NotifyIconW(NIM_ADD, &icon)) {
    // No tray to show it in: the flashing button is all there is.
    ::DestroyWindow(window);
    return;
  }
  ::SetTimer(window, kBalloonTimer, kBalloonLongest, nullptr);
  g_balloon = window;
}

}  // namespace

void ShowTaskbarProgress(HWND window, TaskState state, int permyriad) {
  if (!window) return;
  ITaskbarList3* taskbar = Taskbar();
  if (!taskbar) return;
  TBPFLAG flag = TBPF_NOPROGRESS;
  switch (state) {
    case TaskState::Idle: flag = TBPF_NOPROGRESS; break;
    case TaskState::Running: flag = TBPF_NORMAL; break;
    case TaskState::Paused: flag = TBPF_PAUSED; break;  // yellow
    case TaskState::Failed: flag = TBPF_ERROR; break;   // red
  }
  // A failed job shows a full red button, whatever the bar was at.
  if (state == TaskState::Failed) permyriad = 10000;
  if (state != TaskState::Idle)
    taskbar->SetProgressValue(window, static_cast<ULONGLONG>(permyriad), 10000);
  taskbar->SetProgressState(window, flag);
}

void FinishNotices(int milliseconds) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(milliseconds, 0));
  while (g_balloon && ::GetTickCount64() < end) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (g_balloon) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  if (g_balloon) ::DestroyWindow(g_balloon);
}

void NotifyUser(Dialog& owner, const Notice& notice) {
  if (NoticeSink sink = CurrentNoticeSink()) {
    sink(notice);
    return;
  }
  HWND window = Native::Window(owner);
  if (!window) return;
  // Until the user brings the window to the front.
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  ::FlashWindowEx(&flash);
  ShowBalloon(window, notice);
}

}  // namespace varo::platform
