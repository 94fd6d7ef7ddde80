#include "platform/system.h"

#include <windows.h>
#include <shlobj.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/sys.h"
#include "platform/win32/stream_calls.h"
#include "platform/win32/text.h"

namespace varo::platform {

uint64_t AvailablePhysicalMemory() { return Sys().available_memory(); }

std::string ErrorText(int error) {
  // The texts of the Linux build, so that a message reads the same on both.
  switch (error) {
    case kNotRegularFile: return "not a regular file";
    case kShorterThanItWas: return "the file is shorter than it was";
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case EEXIST: return "File exists";
    case ENOSPC: return "No space left on device";
    case EIO: return "Input/output error";
    case EISDIR: return "Is a directory";
    case ENOTDIR: return "Not a directory";
    case EBADF: return "Bad file descriptor";
    case ENOMEM: return "Cannot allocate memory";
    case EINVAL: return "Invalid argument";
    case EXDEV: return "Invalid cross-device link";
    case ENAMETOOLONG: return "File name too long";
    case EMFILE: return "Too many open files";
    case EFBIG: return "File too large";
    case ENOTEMPTY: return "Directory not empty";
    case EPIPE: return "Broken pipe";
    case EILSEQ: return "Invalid or incomplete multibyte or wide character";
    case ENOSYS: return "Function not implemented";
    case EOPNOTSUPP: return "Operation not supported";
    case EBUSY: return "Device or resource busy";
    default: {
      const char* text = std::strerror(error);
      return text ? text : "unknown error";
    }
  }
}

uint64_t ViewAlignment() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwAllocationGranularity ? info.dwAllocationGranularity : 65536u;
}

// Names are compared as the file system does: without regard to case.
bool SameFolderName(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::wstring wa, wb;
  if (!win32::Widen(a, wa) || !win32::Widen(b, wb)) return false;
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                              TRUE) == CSTR_EQUAL;
}

int64_t CurrentProcessId() { return static_cast<int64_t>(GetCurrentProcessId()); }

bool ProcessRunning(int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFll) return false;
  return Sys().kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::string ProgramPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A full buffer may hold a cut path: try again with more room.
    if (n < buf.size()) return win32::Narrow(buf.data(), n);
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  std::wstring pattern;
  if (!folder.empty() && !win32::WidePath(folder, pattern)) return false;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty folder still lists "." on Windows; nothing at all means it cannot be read.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    win32::FailWithLastError();
    return false;
  }
  do {
    std::string name = win32::Narrow(entry.cFileName, wcslen(entry.cFileName));
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(find, &entry));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  return complete;
}

}  // namespace varo::platform

namespace varo::platform {

bool CreateFolders(const std::string& folder) {
  // From UTF-16: a path made from the narrow text would take it for the ANSI code page.
  std::wstring wide;
  if (!win32::Widen(folder, wide)) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(wide), error);
  return std::filesystem::is_directory(std::filesystem::path(wide), error);
}

std::string CurrentFolder() {
  // From UTF-16: the narrow form would be in the ANSI code page.
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string() : win32::Narrow(here.native());
}

std::string AbsolutePath(const std::string& path) {
  auto separator = [&](size_t at) { return at < path.size() && (path[at] == '\\' || path[at] == '/'); };
  const bool drive = path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
  if ((drive && separator(2)) || (separator(0) && separator(1))) return path;
  // The system's own rule completes the rest: a drive-relative "D:x" and a rooted "\\x" too.
  std::wstring wide;
  if (!win32::Widen(path.empty() ? std::string(".") : path, wide)) return path;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(wide), error);
  return error ? path : win32::Narrow(full.native());
}

}  // namespace varo::platform

namespace varo::platform {

bool ProgramFolderTakesFiles(const std::string& folder) {
  // Windows lets the folder's attributes say nothing about it (Program Files reads as
  // writable): a file made and removed at once answers.
  std::wstring probe;
  if (!win32::WidePath(folder + "varo-" + std::to_string(GetCurrentProcessId()) + ".probe", probe)) return false;
  HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

std::string StateFolder() {
  std::wstring base;
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (n > 1) {
    base.resize(n);
    n = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), n);
    base.resize(n);
  }
  if (base.empty()) {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    base = path;
  }
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
  return win32::Narrow(base) + "Varo\\";
}

namespace {

HANDLE StandardHandle(int fd) {
  static const DWORD kStd[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  return fd >= 0 && fd < 3 ? GetStdHandle(kStd[fd]) : INVALID_HANDLE_VALUE;
}

std::mutex g_stopMutex;
std::function<void()>* g_onStop = nullptr;
bool g_stopAsked = false;

BOOL WINAPI OnStopRequest(DWORD) {
  std::function<void()> onStop;
  {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    // A second request: the system's own answer, which ends the program.
    if (!g_onStop || g_stopAsked) return FALSE;
    g_stopAsked = true;
    onStop = *g_onStop;
  }
  onStop();
  // A write to a reader that reads nothing would never see the stop.
  for (int i = 0; i < 200 && win32::CancelWaitingStreamCalls(); ++i) Sleep(10);
  return TRUE;
}

}  // namespace

unsigned NewFilePermissions() { return 0666; }

// Handles are the system's, without a limit of the program's own.
bool AllowOpenFiles(uint64_t) { return true; }

bool StreamIsTerminal(int fd) {
  const HANDLE handle = StandardHandle(fd);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR;
}

// The standard handles carry bytes as they are (no text mode: the program reads and
// writes them with ReadFile and WriteFile); nothing to ready.
void PrepareDataStream(int) {}

struct StopRequests::Impl {
  std::function<void()> onStop;
};

StopRequests::StopRequests(std::function<void()> onStop) : m_impl(std::make_unique<Impl>()) {
  m_impl->onStop = std::move(onStop);
  {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_onStop = &m_impl->onStop;
    g_stopAsked = false;
  }
  SetConsoleCtrlHandler(OnStopRequest, TRUE);
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(OnStopRequest, FALSE);
  std::lock_guard<std::mutex> lock(g_stopMutex);
  g_onStop = nullptr;
}

}  // namespace varo::platform
