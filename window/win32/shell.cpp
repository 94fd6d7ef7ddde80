#include "window/shell.h"
#include "window/seams.h"

#include "window/win32/native.h"
#include "window/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {

bool OpenDocument(const std::string& path, std::function<void()> /*failed*/) {
  if (DocumentOpener opener = CurrentDocumentOpener()) return opener(path);
  // Owned by the main window, with the system's default action for the file; the shell
  // answers at once whether it found a program for it.
  Application* app = Application::Current();
  HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->Window() : nullptr;
  const HINSTANCE result = ::ShellExecuteW(owner, nullptr, Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean success.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace varo::platform
