#include "window/shell.h"
#include "window/seams.h"

#include <map>

#include "window/win32/native.h"
#include "window/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {

namespace {

// A program the shell started for a document, watched for a while: one that gives up at
// once (a browser launcher that finds no browser) ends soon with a failure status.
struct Watched {
  HANDLE process;
  DWORD deadline;
  std::function<void()> failed;
};

constexpr UINT kWatchEveryMs = 100;
constexpr DWORD kWatchForMs = 15000;

// Only the thread that opened the document touches these: its timer runs there.
std::map<UINT_PTR, Watched>& WatchedPrograms() {
  static std::map<UINT_PTR, Watched> watched;
  return watched;
}

void CALLBACK CheckWatched(HWND /*window*/, UINT /*message*/, UINT_PTR timer, DWORD /*time*/) {
  auto& watched = WatchedPrograms();
  const auto it = watched.find(timer);
  if (it == watched.end()) {
    ::KillTimer(nullptr, timer);
    return;
  }
  DWORD code = STILL_ACTIVE;
  const bool ended = ::WaitForSingleObject(it->second.process, 0) == WAIT_OBJECT_0 &&
                     ::GetExitCodeProcess(it->second.process, &code);
  // Still running at the deadline: it shows the document.
  const bool late = static_cast<LONG>(::GetTickCount() - it->second.deadline) >= 0;
  if (!ended && !late) return;
  ::KillTimer(nullptr, timer);
  ::CloseHandle(it->second.process);
  std::function<void()> failed = std::move(it->second.failed);
  watched.erase(it);
  if (ended && code != 0 && failed) {
    try {
      failed();
    } catch (...) {
      // A timer callback must not unwind through the system; the status stays as it was.
    }
  }
}

}  // namespace

bool OpenDocument(const std::string& path, std::function<void()> failed) {
  if (DocumentOpener opener = CurrentDocumentOpener()) return opener(path);
  // Owned by the main window, with the system's default action for the file; the shell
  // answers at once whether it found a program for it.
  Application* app = Application::Current();
  const std::wstring file = Widen(path);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = app && app->m_pMainWnd ? app->m_pMainWnd->Window() : nullptr;
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return false;
  // No process to watch (the document went to a program already running): taken.
  if (!info.hProcess) return true;
  if (!failed) {
    ::CloseHandle(info.hProcess);
    return true;
  }
  const UINT_PTR timer = ::SetTimer(nullptr, 0, kWatchEveryMs, CheckWatched);
  if (!timer) {
    ::CloseHandle(info.hProcess);
    return true;
  }
  WatchedPrograms()[timer] = Watched{info.hProcess, ::GetTickCount() + kWatchForMs, std::move(failed)};
  return true;
}

}  // namespace varo::platform
