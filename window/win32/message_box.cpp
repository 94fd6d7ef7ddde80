#include "window/message_box.h"
#include "window/seams.h"

#include <string>
#include <vector>

#include "window/win32/native.h"
#include "window/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {

namespace {

// The box's buttons in the language of the program's dialogs, set as the box comes up.
thread_local HHOOK t_hook = nullptr;

// The questions open now, innermost last; the box's window once it is up.
struct OpenQuestion {
  Dialog* owner;
  HWND box;
  bool withdrawn;
};
thread_local std::vector<OpenQuestion> t_open;


LRESULT CALLBACK RenameButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && !t_open.empty() && !t_open.back().box) {
    // The box is the first dialog made after the hook.
    wchar_t name[16] = {};
    ::GetClassNameW(reinterpret_cast<HWND>(wParam), name, 16);
    if (std::wstring(name) == L"#32770") t_open.back().box = reinterpret_cast<HWND>(wParam);
  }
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

void WithdrawMessageBox(Dialog* owner) {
  for (OpenQuestion& question : t_open) {
    if (question.owner != owner || question.withdrawn || !question.box) continue;
    question.withdrawn = true;
    // As if No were pressed.
    ::PostMessageW(question.box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(question.box, IDNO)));
  }
}

int MessageBox(Dialog* owner, const std::string& text, const std::string& caption, unsigned type) {
  if (MessageBoxAnswer answer = CurrentMessageBoxAnswer())
    return answer(MessageBoxRequest{text, caption, type}) == IDYES ? IDYES : IDNO;
  // Task-modal without an owner, so that no window of the program takes input meanwhile.
  const UINT flags = (type & (MB_YESNO | 0xF0u | MB_DEFBUTTON2)) | (owner ? 0u : MB_TASKMODAL);
  t_hook = ::SetWindowsHookExW(WH_CBT, RenameButtons, nullptr, ::GetCurrentThreadId());
  t_open.push_back(OpenQuestion{owner, nullptr, false});
  const int pressed =
      ::MessageBoxW(owner ? owner->Window() : nullptr, Widen(text).c_str(), Widen(caption).c_str(), flags);
  const bool withdrawn = t_open.back().withdrawn;
  t_open.pop_back();
  if (t_hook) ::UnhookWindowsHookEx(t_hook);
  t_hook = nullptr;
  return !withdrawn && ((type & MB_YESNO) == 0 || pressed == IDYES) ? IDYES : IDNO;
}

}  // namespace varo::platform
