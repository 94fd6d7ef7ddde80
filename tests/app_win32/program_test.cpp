// The real varo.exe run as a user runs it from a console or a script: its command line is
// one text, its output goes through a pipe, its exit status says how the run ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "window/win32/text.h"
#include "ui/resource.h"
#include "tests/platform/win32/win32_test_util.h"

namespace varo::test {
namespace {


// An argument in double quotes, as the system's command line groups it.
std::string Quote(const std::string& path) { return "\"" + path + "\""; }

// The build's paths reach the test spelled with slashes, as CMake writes them.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

struct Result {
  DWORD status = 0xFFFFFFFF;
  std::string out, err;
  std::vector<std::string> Lines() const { return test::Lines(out); }
};

// Reads a pipe to its end on a thread of its own, so that neither stream can block the
// program.
class PipeReader {
 public:
  PipeReader() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&m_read, &m_write, &inherit, 0)) throw std::runtime_error("no pipe");
    SetHandleInformation(m_read, HANDLE_FLAG_INHERIT, 0);
  }
  ~PipeReader() {
    CloseWrite();
    if (m_thread.joinable()) m_thread.join();
    CloseHandle(m_read);
  }
  HANDLE WriteEnd() const { return m_write; }
  HANDLE ReadEnd() const { return m_read; }
  // Once the program has the write end, only the program holds it. A reader started
  // held reads nothing until Release.
  void Start(bool held = false) {
    CloseWrite();
    if (!held) Release();
  }
  void Release() {
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] {
      char buffer[4096];
      DWORD n = 0;
      while (::ReadFile(m_read, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(buffer, n);
      }
    });
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }
  std::string Finish() {
    Release();
    if (m_thread.joinable()) m_thread.join();
    return m_text;
  }

 private:
  void CloseWrite() {
    if (m_write) CloseHandle(m_write);
    m_write = nullptr;
  }
  HANDLE m_read = nullptr, m_write = nullptr;
  std::thread m_thread;
  std::mutex m_mutex;
  std::string m_text;
};

class Program : public ::testing::Test {
 protected:
  bool holdOut = false;  // the program's standard output read only once released
  void SetUp() override {
    // A copy of its own, so that its history file lands here.
    bin = dir / "bin";
    ASSERT_TRUE(CreateDirectoryW(Wide(bin).c_str(), nullptr));
    exe = bin + "\\varo.exe";
    ASSERT_TRUE(::CopyFileW(Wide(Backslashed(VARO_PROGRAM)).c_str(), Wide(exe).c_str(), TRUE)) << VARO_PROGRAM;
  }

  // Starts varo.exe with this text behind its quoted name, in the test folder; its
  // output goes through pipes, or to the test's console when not redirected.
  void Start(const std::string& arguments, bool redirected = true) {
    out = std::make_unique<PipeReader>();
    err = std::make_unique<PipeReader>();
    std::wstring commandLine = L"\"" + Wide(exe) + L"\" " + Wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (redirected) {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = out->WriteEnd();
      startup.hStdError = err->WriteEnd();
    }
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(Wide(exe).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               Wide(dir.Path()).c_str(), &startup, &info))
        << GetLastError();
    CloseHandle(info.hThread);
    process = info.hProcess;
    out->Start(holdOut);
    err->Start();
  }

  Result Finish() {
    Result r;
    if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(process, 99);
      WaitForSingleObject(process, 5000);
      ADD_FAILURE() << "varo.exe did not end within 60 s";
    }
    GetExitCodeProcess(process, &r.status);
    CloseHandle(process);
    process = nullptr;
    r.out = out->Finish();
    r.err = err->Finish();
    return r;
  }

  Result Run(const std::string& arguments) {
    Start(arguments);
    return Finish();
  }

  void TearDown() override {
    if (process) {
      TerminateProcess(process, 99);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
  }

  // Under the build folder, so that every path is a Z: path of the Linux side.
  test::TempDir dir{Wide(Backslashed(VARO_TEST_ROOT))};
  std::string bin, exe;
  HANDLE process = nullptr;
  std::unique_ptr<PipeReader> out, err;
};

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid) && IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

TEST_F(Program, HelpVersionAndUsageErrors) {
  struct Case {
    const char* arguments;
    DWORD status;
    std::string out, errStart;
  } cases[] = {
      {"--version", 0, VersionText(), ""},
      {"--help", 0, UsageText(), ""},
      {"--bogus", 2, "", "varo: unknown option --bogus\nTry 'varo --help'.\n"},
      {"a.bin out 1 xyz", 2, "",
       "varo: Incorrect value: unknown unit \"xyz\" (use b, k, m, g, f or p)\nTry 'varo --help'.\n"},
      {"a.bin out 1 k more", 2, "", "varo: extra operand 'more'\nTry 'varo --help'.\n"},
      {"\"a b.@0\" out --verify", 2, "", "varo: --verify takes exactly one file\nTry 'varo --help'.\n"},
      {"a.bin out 1 k --help", 2, "", "varo: --help takes no arguments\nTry 'varo --help'.\n"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_EQ(r.out, c.out) << c.arguments;
    EXPECT_EQ(r.err, c.errStart) << c.arguments;
  }
}

// Sizes as people write them, options at the end, and arguments that cannot be right,
// through the system's own command line; the history keeps whole folders of started runs.
TEST_F(Program, SizesOptionsAndRefusalsAsTyped) {
  const std::string data = Pattern(300000, 3);
  WriteFile(dir / "s.bin", data);
  ASSERT_TRUE(CreateDirectoryW(Wide(dir / "out").c_str(), nullptr));
  const std::string ready = "Source file ready", spill = "Spill in progress", complete = "Operation complete";
  struct Case {
    std::string arguments;
    DWORD status;
    std::vector<std::string> lines;
    size_t part;  // 0: nothing written
    std::string error = {};  // a usage error: its reason
  } cases[] = {
      // Short last fragments: the default recovery data, a third of the set, fits one volume.
      {"s.bin out 100k", 0, {ready, spill, "Wrote 3 fragments, 2 recovery files and s.bin.@sha256", complete}, 102400},
      {"s.bin out 0.1M --no-checksum", 0, {ready, spill, "Wrote 3 fragments and 2 recovery files", complete}, 104857},
      {"s.bin out 3p", 0, {ready, spill, "Wrote 3 fragments, 3 recovery files and s.bin.@sha256", complete}, 100000},
      {"s.bin out 300001p", 2, {ready, "Incorrect value: the file has 300000 bytes, too few for 300001 parts"}, 0},
      {"s.bin out 10xyz", 2, {}, 0, "varo: Incorrect value: unknown unit \"xyz\" (use b, k, m, g, f or p)"},
      {"s.bin out 0.5 b", 2, {}, 0, "varo: Incorrect value: a fragment must hold at least 1 byte"},
      {"s.bin 1 m", 2, {"'1' was taken for the folder and is not one: varo FILE FOLDER SIZE UNIT"}, 0},
      {"s.bin nosuch", 2, {"Folder not found: nosuch"}, 0},
      {". out", 2, {"'.' is a folder, not a file"}, 0},
  };
  for (const Case& c : cases) {
    Start(c.arguments);
    if (c.status == 2 && c.lines.size() == 2) {
      // The dialog refused: its window stays for the user until closed.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (out->Text().find(c.lines.back() + "\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        Sleep(5);
      // The text may come before the window shows: closed once it is there.
      while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT && std::chrono::steady_clock::now() < deadline)
        EnumWindows(CloseWindowOf, static_cast<LPARAM>(GetProcessId(process)));
    }
    const Result r = Finish();
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out << r.err;
    EXPECT_EQ(r.Lines(), c.lines) << c.arguments;
    if (!c.error.empty()) {
      EXPECT_NE(r.err.find(c.error + "\n"), std::string::npos) << r.err;
    }
    std::vector<std::string> names = test::List(dir / "out");
    const size_t fragmentsAndList = test::ListWithoutRecovery(dir / "out").size();
    if (!c.part) {
      EXPECT_TRUE(names.empty()) << c.arguments;
      continue;
    }
    const size_t count = (data.size() + c.part - 1) / c.part;
    EXPECT_EQ(ReadFile(dir / "out\\s.bin.@1"), data.substr(c.part, c.part)) << c.arguments;
    for (const std::string& name : names) ::DeleteFileW(Wide(dir / "out\\" + name).c_str());
    const bool list = c.arguments.find("--no-checksum") == std::string::npos;
    EXPECT_EQ(fragmentsAndList, count + (list ? 1 : 0)) << c.arguments;
  }
  // Given relative, kept whole; the refused runs are not in it.
  EXPECT_EQ(ReadFile(bin + "\\varo.mru"), dir / "out" + "\n");
}

// Names with Cyrillic letters and blanks, quoted as on the system's own command line.
TEST_F(Program, SplitAndJoinThroughThePipe) {
  const std::string source = dir / "мои файлы";
  ASSERT_TRUE(CreateDirectoryW(Wide(source).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(dir / "части").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(dir / "back").c_str(), nullptr));
  const std::string data = Pattern(250000, 7);
  WriteFile(source + "\\фильм 1.mkv", data);

  Result r = Run("\"" + source + "\\фильм 1.mkv\"   \"" + dir / "части" + "\" 100 k");
  EXPECT_EQ(r.status, 0u) << r.out << r.err;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Source file ready", "Spill in progress",
                                                 "Wrote 3 fragments, 2 recovery files and фильм 1.mkv.@sha256",
                                                 "Operation complete"}));
  EXPECT_EQ(test::List(dir / "части").front(), "фильм 1.mkv.@.par2");  // recovery data under Windows too
  EXPECT_EQ(test::ListWithoutRecovery(dir / "части"), (std::vector<std::string>{"фильм 1.mkv.@0", "фильм 1.mkv.@1",
                                                                 "фильм 1.mkv.@2", "фильм 1.mkv.@sha256"}));
  EXPECT_EQ(ReadFile(dir / "части\\фильм 1.mkv.@0"), data.substr(0, 102400));

  // Any fragment names the set; the folder's trailing backslash stays inside the quotes.
  r = Run(Quote(dir / "части\\фильм 1.mkv.@1") + " " + Quote(dir / "back\\"));
  EXPECT_EQ(r.status, 0u) << r.out << r.err;
  ASSERT_FALSE(r.Lines().empty());
  EXPECT_EQ(r.Lines().back(), "Operation complete");
  EXPECT_TRUE(ReadFile(dir / "back\\фильм 1.mkv") == data);

  // The history beside the program: the folders as given, newest first.
  EXPECT_EQ(ReadFile(bin + "\\varo.mru"), dir / "back\\" + "\n" + dir / "части" + "\n");
}

// A run that starts nothing keeps its window open for the user, as the window system is
// always there; once it is closed, the status is that of a headless run on Linux.
TEST_F(Program, ExitStatusAsOnLinux) {
  WriteFile(dir / "s.bin", Pattern(100));
  struct Case {
    std::string arguments;
    DWORD status;
    std::string last;
    bool staysOpen;
  } cases[] = {
      {Quote(dir / "missing.bin") + " " + Quote(dir.Path()), 2, "Source file not found", true},
      {Quote(dir / "s.bin") + " " + Quote(dir.Path()) + " 101 p", 2, "Incorrect value: the file has 100 bytes", true},
      {Quote(dir / "s.bin") + " " + Quote(dir.Path()) + " 1 k", 1, "Operation failed: ", false},  // larger than the file
      {Quote(dir / "s.bin") + " " + Quote(dir.Path()) + " 40 b", 0, "Operation complete", false},
  };
  for (const Case& c : cases) {
    Start(c.arguments);
    if (c.staysOpen) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (out->Text().find(c.last + "\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        Sleep(5);
      }
      EXPECT_EQ(WaitForSingleObject(process, 300), static_cast<DWORD>(WAIT_TIMEOUT)) << c.arguments;
      EnumWindows(CloseWindowOf, static_cast<LPARAM>(GetProcessId(process)));
    }
    const Result r = Finish();
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out << r.err;
    ASSERT_FALSE(r.Lines().empty()) << c.arguments;
    EXPECT_EQ(r.Lines().back().substr(0, c.last.size()), c.last) << c.arguments;
  }
  EXPECT_TRUE(ReadFile(dir / "s.bin.@2") == Pattern(100).substr(80));
}

struct Found {
  DWORD pid;
  HWND window;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != found->pid || !IsWindowVisible(window) || !GetDlgItem(window, IDC_SOURCE)) return TRUE;
  found->window = window;
  return FALSE;
}

std::string ItemText(HWND dialog, int id) {
  wchar_t text[1024];
  const UINT n = GetDlgItemTextW(dialog, id, text, 1024);
  return platform::Narrow(text, n);
}

// --open shows the window with the file checked as if typed, and starts nothing.
TEST_F(Program, OpenChecksTheFileAndStartsNothing) {
  const std::string file = dir / "отчёт.doc";
  WriteFile(file, Pattern(5000));
  Start("--open \"" + file + "\"");
  Found found{GetProcessId(process), nullptr};
  std::string status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!found.window) EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&found));
    if (found.window && !(status = ItemText(found.window, IDC_STATUS)).empty()) break;
    Sleep(5);
  }
  ASSERT_TRUE(found.window) << "no window within 30 s";
  EXPECT_EQ(ItemText(found.window, IDC_SOURCE), file);
  EXPECT_EQ(status, "Source file ready");
  EXPECT_EQ(ItemText(found.window, IDC_START), "Spill");
  PostMessageW(found.window, WM_CLOSE, 0, 0);
  const Result r = Finish();
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(test::List(dir.Path()), (std::vector<std::string>{"bin", "отчёт.doc"}));
}

BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

// Ctrl+C in the console the program was started from stops the run as the window's close
// would: the fragment being written goes, the finished ones stay.
TEST_F(Program, CtrlCInTheConsoleCancels) {
  // A console of the test's own, which the program inherits; Wine's console of a program
  // started from Linux takes no control events.
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  ASSERT_TRUE(SetConsoleCtrlHandler(KeepRunning, TRUE));
  ASSERT_TRUE(CreateDirectoryW(Wide(dir / "cut").c_str(), nullptr));
  constexpr size_t kLength = 3000;
  WriteFile(dir / "long.bin", Pattern(kLength));
  Start(Quote(dir / "long.bin") + " " + Quote(dir / "cut") + " 1 b");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool running = false;
  while (!running && std::chrono::steady_clock::now() < deadline) {
    running = out->Text().find("Spill in progress\n") != std::string::npos;
    if (!running) Sleep(2);
  }
  EXPECT_TRUE(running) << "no \"Spill in progress\" within 30 s";
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  const Result r = Finish();
  SetConsoleCtrlHandler(KeepRunning, FALSE);
  FreeConsole();
  EXPECT_EQ(r.status, 1u) << r.out << r.err;
  ASSERT_FALSE(r.Lines().empty());
  const std::string cancelled = "Operation failed: cancelled";
  EXPECT_EQ(r.Lines().back().substr(0, cancelled.size()), cancelled);
  const std::vector<std::string> names = test::List(dir / "cut");
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFile(dir / "cut\\" + name).size(), 1u) << name;
  }
  EXPECT_LT(names.size(), kLength) << "the run ended before Ctrl+C";
}

// A join onto a pipe whose reader has stopped reading waits in its write; Ctrl+C still
// ends it at once, without a second one.
TEST_F(Program, CtrlCEndsAJoinWhoseReaderReadsNothing) {
  ASSERT_TRUE(CreateDirectoryW(Wide(dir / "cut").c_str(), nullptr));
  WriteFile(dir / "big.bin", Pattern(8 << 20));
  ASSERT_EQ(Run(Quote(dir / "big.bin") + " " + Quote(dir / "cut") + " 1 m").status, 0u);
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  ASSERT_TRUE(SetConsoleCtrlHandler(KeepRunning, TRUE));
  holdOut = true;
  Start("--stdout " + Quote(dir / "cut\\big.bin.@0"));
  // The pipe is full once what it holds stops growing.
  DWORD held = 0, before = ~0u;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    before = held;
    Sleep(300);
    if (!PeekNamedPipe(out->ReadEnd(), nullptr, 0, nullptr, &held, nullptr)) held = 0;
    if (held > 0 && held == before) break;
  }
  EXPECT_TRUE(held > 0 && held == before) << "the pipe did not fill within 30 s";
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  const bool ended = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  EXPECT_TRUE(ended) << "still waiting in its write 10 s after Ctrl+C";
  if (!ended) TerminateProcess(process, 99);
  const Result r = Finish();
  SetConsoleCtrlHandler(KeepRunning, FALSE);
  FreeConsole();
  EXPECT_EQ(r.status, 1u) << r.err;
  EXPECT_NE(r.err.find("Operation failed: cancelled"), std::string::npos) << r.err;
  EXPECT_LT(r.out.size(), size_t{8} << 20);
}

// Started from a console without redirection, the status lines appear in that console.
TEST_F(Program, StatusLinesInTheConsoleItWasStartedFrom) {
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  WriteFile(dir / "файл.bin", Pattern(3000));
  Start(Quote(dir / "файл.bin") + " " + Quote(dir.Path()) + " 1 k", false);
  const Result r = Finish();
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.out, "");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
  std::string screen;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &read);
    line.resize(read);
    while (!line.empty() && line.back() == L' ') line.pop_back();
    screen += platform::Narrow(line) + "\n";
  }
  CloseHandle(console);
  FreeConsole();
  EXPECT_EQ(screen, "Source file ready\nSpill in progress\nWrote 3 fragments, 2 recovery files and файл.bin.@sha256\n"
            "Operation complete\n\n");
}

}  // namespace
}  // namespace varo::test
