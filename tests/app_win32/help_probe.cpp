// Plays the user who presses F1 in a real varo.exe, and the program the system opens a
// help file with:
//   help_probe f1 VARO_EXE LOG   starts VARO_EXE in the current folder, presses F1 in its
//                                window once it is up, and prints "opened: DOCUMENT" once
//                                the opener has written LOG, or "status: TEXT" once the
//                                status line says something; then closes the window.
//                                Exit status 0, or 1 when nothing came within 20 s.
//   help_probe record LOG DOC    the opener: appends DOC to LOG.
//   help_probe refuse LOG DOC    an opener that gives up at once, as a browser launcher
//                                without a browser does: notes DOC, exits with 1.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr int kSourceField = 1001;  // IDC_SOURCE
constexpr int kStatusLine = 1008;   // IDC_STATUS
constexpr UINT kKeyF1 = 0x004D;     // what the system makes of the help key

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR got = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &got);
  return text;
}

std::string ReadAll(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  ::CloseHandle(file);
  return text;
}

struct Search {
  DWORD process;
  HWND found;
};

// The main window of the process, once it is up.
HWND MainWindow(DWORD process) {
  Search search{process, nullptr};
  ::EnumWindows(
      [](HWND w, LPARAM data) CALLBACK -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        if (owner != s->process || !::IsWindowVisible(w) || !::GetDlgItem(w, kStatusLine)) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int PressF1(const std::wstring& program, const std::wstring& log) {
  std::wstring command = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
    std::printf("cannot start the program: %lu\n", ::GetLastError());
    return 1;
  }
  ::CloseHandle(info.hThread);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
  HWND window = nullptr;
  while (!(window = MainWindow(info.dwProcessId)) && !late()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int status = 1;
  if (!window) {
    std::printf("no window within 20 s\n");
  } else {
    ::PostMessageW(::GetDlgItem(window, kSourceField), kKeyF1, 0, 0);
    for (;;) {
      const std::string opened = ReadAll(log);
      const std::wstring said = TextOf(::GetDlgItem(window, kStatusLine));
      if (!opened.empty()) {
        std::printf("opened: %s", opened.c_str());
        status = 0;
        break;
      }
      if (!said.empty()) {
        std::printf("status: %s\n", Utf8(said).c_str());
        status = 0;
        break;
      }
      if (late()) {
        std::printf("F1 showed nothing within 20 s\n");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  if (::WaitForSingleObject(info.hProcess, 20000) != WAIT_OBJECT_0) {
    ::TerminateProcess(info.hProcess, 99);
    std::printf("the program did not end within 20 s\n");
    status = 1;
  }
  ::CloseHandle(info.hProcess);
  std::fflush(stdout);
  return status;
}

int Record(const std::wstring& log, const std::wstring& document) {
  HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const std::string line = Utf8(document) + "\n";
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
  return written == line.size() ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"f1" && argc == 4) return PressF1(argv[2], argv[3]);
  if (mode == L"record" && argc == 4) return Record(argv[2], argv[3]);
  if (mode == L"refuse" && argc == 4) return Record(argv[2] + std::wstring(L".refused"), argv[3]) == 0 ? 1 : 2;
  std::printf("usage: help_probe f1 VARO_EXE LOG | record|refuse LOG DOCUMENT\n");
  return 2;
}
