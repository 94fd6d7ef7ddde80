#include "platform/window/shell.h"

#include <mutex>

#include "platform/win32/window/dialog.h"
#include "platform/win32/window/text.h"
#include "platform/win32/window/win32.h"

namespace varo::platform {

namespace {

std::mutex g_openerMutex;
DocumentOpener g_opener;

DocumentOpener CurrentOpener() {
  std::lock_guard<std::mutex> lock(g_openerMutex);
  return g_opener;
}

}  // namespace

void SetDocumentOpener(DocumentOpener opener) {
  std::lock_guard<std::mutex> lock(g_openerMutex);
  g_opener = std::move(opener);
}

bool OpenDocument(const std::string& path) {
  if (DocumentOpener opener = CurrentOpener()) return opener(path);
  // Owned by the main window, with the system's default action for the file.
  Application* app = Application::Current();
  HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->Window() : nullptr;
  const HINSTANCE result = ::ShellExecuteW(owner, nullptr, Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean success.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace varo::platform
