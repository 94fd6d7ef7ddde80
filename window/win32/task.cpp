#include "window/win32/task.h"

#include "window/seams.h"
#include "window/win32/native.h"
#include "window/win32/win32.h"
// After the program's headers: the shell's interfaces.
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
}

}  // namespace varo::platform
