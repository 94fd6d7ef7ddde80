#include "tests/window/events.h"

#include <cstring>

#include "tests/window/win32/win32_window_test_util.h"

namespace varo::test {

namespace {

// The top-level dialog a message goes to, whose dialog manager translates its keys.
HWND DialogOf(HWND hwnd) {
  HWND root = hwnd ? ::GetAncestor(hwnd, GA_ROOT) : nullptr;
  return root && ClassOf(root) == L"#32770" ? root : nullptr;
}

}  // namespace

bool RunEventsUntil(const std::function<bool()>& done, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      HWND dialog = DialogOf(msg.hwnd);
      if (dialog && ::IsDialogMessageW(dialog, &msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

void RunEvents() {
  RunEventsUntil([] { return true; }, 0);
}

int RunModal(const std::function<int()>& run, int seconds) {
  return ModalWithDeadline(run, std::chrono::seconds(seconds));
}

bool Show(platform::Dialog& dialog) {
  if (!dialog.Window()) return false;
  RunEvents();
  return true;
}

namespace {

// The edit window that takes the typing of a control: itself, or an editable list's field.
HWND FieldOf(platform::Dialog& dialog, int id) {
  HWND item = dialog.Item(id);
  return ClassOf(item) == L"ComboBox" ? ::GetWindow(item, GW_CHILD) : item;
}

}  // namespace

void Type(platform::Dialog& dialog, int id, const std::string& text) {
  HWND field = FieldOf(dialog, id);
  ::SendMessageW(field, EM_SETSEL, static_cast<WPARAM>(-1), -1);
  const int end = ::GetWindowTextLengthW(field);
  ::SendMessageW(field, EM_SETSEL, static_cast<WPARAM>(end), end);
  test::Type(field, platform::Widen(text));
  RunEvents();
}

void EraseLast(platform::Dialog& dialog, int id) {
  HWND field = FieldOf(dialog, id);
  const int end = ::GetWindowTextLengthW(field);
  ::SendMessageW(field, EM_SETSEL, static_cast<WPARAM>(end), end);
  ::SendMessageW(field, WM_CHAR, VK_BACK, 1);
  RunEvents();
}

void Press(platform::Dialog& dialog, Key key) {
  HWND focus = ::GetFocus();
  if (!focus) focus = dialog.Window();
  if (key == Key::F1) {
    // What the system makes of the help key, on the focused control (real keyboard
    // input would go to whichever program is in front while tests run side by side).
    constexpr UINT kKeyF1 = 0x004D;
    ::PostMessageW(focus, kKeyF1, 0, 0);
  } else {
    const UINT code = key == Key::Enter ? VK_RETURN : key == Key::Escape ? VK_ESCAPE : key == Key::Up ? VK_UP : VK_DOWN;
    ::PostMessageW(focus, WM_KEYDOWN, code, 1);
    ::PostMessageW(focus, WM_KEYUP, code, 0xC0000001u);
  }
  RunEvents();
}

void CloseBox(platform::Dialog& dialog) {
  ::SendMessageW(dialog.Window(), WM_SYSCOMMAND, platform::SC_CLOSE, 0);
  RunEvents();
}

void DropFiles(platform::Dialog& dialog, const std::vector<std::string>& paths) {
  // A drop as the shell hands it over: a DROPFILES block of wide names.
  std::wstring list;
  for (const std::string& path : paths) list += platform::Widen(path) + L'\0';
  list += L'\0';
  const size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  ::GlobalUnlock(memory);
  ::SendMessageW(dialog.Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

std::string TempPath(const std::string& name) { return "Z:\\tmp\\" + name; }

}  // namespace varo::test
