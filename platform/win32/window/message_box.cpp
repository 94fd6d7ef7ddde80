#include "platform/window/message_box.h"
#include "platform/window/seams.h"


#include "platform/win32/window/dialog.h"
#include "platform/win32/window/text.h"
#include "platform/win32/window/win32.h"

namespace varo::platform {

namespace {

// The box's buttons in the language of the program's dialogs, set as the box comes up.
thread_local HHOOK t_hook = nullptr;

LRESULT CALLBACK RenameButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    ::SetDlgItemTextW(box, IDYES, L"Да");
    ::SetDlgItemTextW(box, IDNO, L"Нет");
    // Once: a window the box's owner opens later is none of ours.
    ::UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
    return 0;
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int MessageBox(Dialog* owner, const std::string& text, const std::string& caption, unsigned type) {
  if (MessageBoxAnswer answer = CurrentMessageBoxAnswer())
    return answer(MessageBoxRequest{text, caption, type}) == IDYES ? IDYES : IDNO;
  // Task-modal without an owner, so that no window of the program takes input meanwhile.
  const UINT flags = (type & (MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)) | (owner ? 0u : MB_TASKMODAL);
  t_hook = ::SetWindowsHookExW(WH_CBT, RenameButtons, nullptr, ::GetCurrentThreadId());
  const int pressed =
      ::MessageBoxW(owner ? owner->Window() : nullptr, Widen(text).c_str(), Widen(caption).c_str(), flags);
  if (t_hook) ::UnhookWindowsHookEx(t_hook);
  t_hook = nullptr;
  return pressed == IDYES ? IDYES : IDNO;
}

}  // namespace varo::platform
