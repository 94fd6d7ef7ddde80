#include "window/program.h"

#include <exception>
#include <map>
#include <mutex>

#include "window/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {

namespace {

bool Usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void Write(DWORD which, const std::string& text) {
  HANDLE handle = GetStdHandle(which);
  if (!Usable(handle) || text.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16; bytes would be read in its code page.
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // A pipe or a file gets the bytes as they are.
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

// Nothing may cross the system's dispatch: what a callback throws is said and dropped.
void CallFromDispatch(const std::function<void()>* fn) {
  try {
    if (fn && *fn) (*fn)();
  } catch (const std::exception& error) {
    Write(STD_ERROR_HANDLE, std::string("varo: ") + error.what() + "\n");
  } catch (...) {
    Write(STD_ERROR_HANDLE, "varo: unexpected failure\n");
  }
}

}  // namespace

// A program of the window subsystem starts without a console. It joins the console of
// the program that started it, if there is one, so that Ctrl+C there reaches it; what is
// redirected stays so, and the rest goes to that console.
void AttachStandardOutput() {
  // Denied: attached already (Wine attaches a program of either subsystem).
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (Usable(GetStdHandle(which))) continue;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) SetStdHandle(which, console);
  }
}

void WriteOutput(const std::string& text) { Write(STD_OUTPUT_HANDLE, text); }
void WriteError(const std::string& text) { Write(STD_ERROR_HANDLE, text); }

// The progress line redraws itself with carriage returns and blanks, which every console
// takes; terminal controls are not used, as older consoles print them.
bool ErrorIsTerminal() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return Usable(handle) && GetConsoleMode(handle, &mode);
}

struct WindowSystem::Impl {};

WindowSystem::WindowSystem() : m_impl(std::make_unique<Impl>()) {}
WindowSystem::~WindowSystem() = default;

bool WindowSystem::Start(bool, std::string&) {
  // Windows always has its desktop; the dialogs register their classes themselves.
  return true;
}

bool WindowSystem::Unattended() const { return false; }

// ---------------------------------------------------------------------------------------
// Console requests to close: Ctrl+C, Ctrl+Break, the console's close box, log-off.

namespace {

constexpr UINT kCloseMessage = WM_APP + 1;
constexpr wchar_t kCloseClass[] = L"VaroCloseRequests";

std::mutex g_closeMutex;
HWND g_closeWindow = nullptr;
// Set once the run has ended and cleaned up; never closed, as a request may still wait.
HANDLE g_runEnded = nullptr;

LRESULT CALLBACK CloseWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCloseMessage) {
    auto* onClose = reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    CallFromDispatch(onClose);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Runs on a thread of its own, which the system makes for the request.
BOOL WINAPI OnConsoleRequest(DWORD type) {
  HANDLE ended = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_closeMutex);
    if (!g_closeWindow) return FALSE;
    PostMessageW(g_closeWindow, kCloseMessage, 0, 0);
    ended = g_runEnded;
  }
  // After a close of the console, a log-off or a shut-down the system ends the program
  // as soon as this returns (and after 5 s at the latest): time for the cancelled run to
  // remove what it was writing.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && ended) WaitForSingleObject(ended, 4500);
  return TRUE;
}

}  // namespace

struct CloseRequests::Impl {
  std::function<void()> onClose;
  HWND window = nullptr;
};

CloseRequests::CloseRequests(std::function<void()> onClose) : m_impl(std::make_unique<Impl>()) {
  m_impl->onClose = std::move(onClose);
  WNDCLASSW cls{};
  cls.lpfnWndProc = CloseWindowProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = kCloseClass;
  RegisterClassW(&cls);  // fails harmlessly when registered before
  m_impl->window = CreateWindowExW(0, kCloseClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  if (!m_impl->window) return;
  SetWindowLongPtrW(m_impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_impl->onClose));
  {
    std::lock_guard<std::mutex> lock(g_closeMutex);
    g_closeWindow = m_impl->window;
    if (!g_runEnded) g_runEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_runEnded) ResetEvent(g_runEnded);
  }
  SetConsoleCtrlHandler(OnConsoleRequest, TRUE);
}

CloseRequests::~CloseRequests() {
  Stop();
  if (m_impl->window) DestroyWindow(m_impl->window);
  std::lock_guard<std::mutex> lock(g_closeMutex);
  if (g_runEnded) SetEvent(g_runEnded);
}

void CloseRequests::Stop() {
  std::lock_guard<std::mutex> lock(g_closeMutex);
  if (g_closeWindow && g_closeWindow == m_impl->window) {
    // A second request ends the program at once, as the system does by default.
    g_closeWindow = nullptr;
    SetConsoleCtrlHandler(OnConsoleRequest, FALSE);
  }
}

// ---------------------------------------------------------------------------------------
// Timers of the thread's loop.

namespace {

struct TimerEntry {
  std::function<void()> fn;
  bool repeat;
  UINT_PTR id = 0;
};

std::map<UINT_PTR, TimerEntry*>& Entries() {
  static std::map<UINT_PTR, TimerEntry*> entries;
  return entries;
}

void CALLBACK OnLoopTimer(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Entries().find(id);
  if (it == Entries().end()) return;
  TimerEntry* entry = it->second;
  if (!entry->repeat) {
    KillTimer(nullptr, id);
    Entries().erase(it);
    entry->id = 0;
  }
  CallFromDispatch(&entry->fn);
}

}  // namespace

struct LoopTimer::Impl {
  TimerEntry entry;
};

LoopTimer::LoopTimer(int milliseconds, bool repeat, std::function<void()> fn) : m_impl(std::make_unique<Impl>()) {
  m_impl->entry.fn = std::move(fn);
  m_impl->entry.repeat = repeat;
  m_impl->entry.id = SetTimer(nullptr, 0, static_cast<UINT>(milliseconds), OnLoopTimer);
  if (m_impl->entry.id) Entries()[m_impl->entry.id] = &m_impl->entry;
}

LoopTimer::~LoopTimer() {
  if (m_impl->entry.id) {
    KillTimer(nullptr, m_impl->entry.id);
    Entries().erase(m_impl->entry.id);
  }
}

}  // namespace varo::platform
