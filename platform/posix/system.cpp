/*
 * Answers questions about the process and its surroundings (memory, paths, folders, limits,
 * streams) and turns stop signals into a callback. Most functions stand alone and report failure
 * by an empty string or false. The stop handling shares g_stopPipe: the signal handler writes a
 * byte to it, and a watcher thread owned by StopRequests reads that byte and runs the callback
 * outside the handler.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/sys.h"

namespace varo::platform {

uint64_t AvailablePhysicalMemory() { return Sys().available_memory(); }

std::string ErrorText(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  if (error == kShorterThanItWas) return "the file is shorter than it was";
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(error, buf, sizeof buf);
  return text ? text : "unknown error";
}

uint64_t ViewAlignment() {
  long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint64_t>(size) : 4096u;
}

// Compares bytes, so case counts, and "/a" differs from "/a/".
bool SameFolderName(const std::string& a, const std::string& b) { return a == b; }

std::string ProgramPath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without saying so. A result that fills the buffer may be cut, so
    // 4096 bytes read into 4096 means another try with 8192.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

int64_t CurrentProcessId() { return static_cast<int64_t>(::getpid()); }

bool ProcessRunning(int64_t pid) {
  // kill treats 0 and negative numbers as process groups. The cast there and back refuses a number
  // too large for pid_t, which could otherwise name some other process.
  if (pid <= 0 || static_cast<int64_t>(static_cast<pid_t>(pid)) != pid) return false;
  // Signal 0 only checks and sends nothing. An error other than ESRCH, such as EPERM for another
  // user's process, still means that it exists.
  return Sys().kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace varo::platform

#include <dirent.h>

namespace varo::platform {

// Appends to `names` without clearing it, in the order the file system gives.
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return true;
}

}  // namespace varo::platform

namespace varo::platform {

bool CreateFolders(const std::string& folder) {
  // The path keeps the bytes of the name as they are.
  std::error_code error;
  // The result is not used, because it is false for a folder that already exists; the check below
  // decides.
  std::filesystem::create_directories(std::filesystem::path(folder), error);
  return std::filesystem::is_directory(std::filesystem::path(folder), error);
}

std::string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string() : here.native();
}

// With "/home/u" as the current folder, "a//./b/" becomes "/home/u/a/b" and an empty path
// "/home/u". A path that starts with '/' comes back untouched, ".." included.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string joined = CurrentFolder();
  if (joined.empty()) return path;
  bool climbs = false;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // The current folder has no links in it, but a name after it may be one.
    if (part == "..") climbs = true;
    // The root folder already ends in '/', and a second one would give "//a".
    if (joined.back() != '/') joined += '/';
    joined += part;
  }
  if (climbs) {
    // Resolving ".." needs the real folders, as dropping the name before it would go wrong where
    // that name is a link. If a part does not exist, realpath fails and the joined path keeps its
    // "..".
    if (char* real = ::realpath(joined.c_str(), nullptr)) {
      joined = real;
      std::free(real);
    }
  }
  return joined;
}

}  // namespace varo::platform

namespace varo::platform {

bool ProgramFolderTakesFiles(const std::string& folder) {
  for (const char* system : {"/usr/bin/", "/bin/", "/usr/local/bin/", "/usr/sbin/", "/sbin/", "/usr/games/",
                             "/usr/local/sbin/", "/opt/"}) {
    // Matches only at the start. The closing slash in each entry keeps "/opt/" from matching
    // "/optional/", so `folder` needs its own closing slash to match.
    if (folder.rfind(system, 0) == 0) return false;
  }
  return Sys().access(folder.c_str(), W_OK) == 0;
}

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative value is passed over in favour of HOME. The folder is only named here, not created.
  if (state && state[0] == '/') return std::string(state) + "/varo/";
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "") + "/.local/state/varo/";
}

unsigned NewFilePermissions() {
  // Read by setting it: there is no other way; put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // A mask of 022 gives 0644.
  return 0666u & ~static_cast<unsigned>(mask);
}

// Raises the soft limit and never lowers it. With soft 1024 and hard 4096, a count of 2000 sets
// 2000, while 5000 answers false and changes nothing.
bool AllowOpenFiles(uint64_t count) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= count) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < count) return false;
  limit.rlim_cur = count;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool StreamIsTerminal(int fd) { return ::isatty(fd) == 1; }

void PrepareDataStream(int fd) {
  struct stat st {};
  // A megabyte, the size a user may have without privileges by default; where it is
  // refused the pipe stays as it is.
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Global because a signal handler gets no pointer to an object. Opened by the first StopRequests
// that needs it and then kept open.
int g_stopPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, so it just writes a byte. errno is put back
// because the interrupted code may be about to read it.
void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

struct StopRequests::Impl {
  std::function<void()> onStop;
  struct sigaction previous[std::size(kStopSignals)] {};
  struct sigaction previousPipe {};
  std::thread watcher;
  // Tells the destructor whether there are stop handlers and a watcher to undo, or only the
  // SIGPIPE setting.
  bool installed = false;

  void Restore() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &previous[i], nullptr);
  }
};

StopRequests::StopRequests(std::function<void()> onStop) : m_impl(std::make_unique<Impl>()) {
  m_impl->onStop = std::move(onStop);
  // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &m_impl->previousPipe);
  if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // A signal that comes before the watcher runs is not lost: its byte waits in the pipe.
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &action, &m_impl->previous[i]);
  m_impl->installed = true;
  // The bare pointer stays valid because the destructor joins the watcher before m_impl is freed.
  Impl* impl = m_impl.get();
  m_impl->watcher = std::thread([impl] {
    char byte = 0;
    for (;;) {
      const ssize_t n = ::read(g_stopPipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;  // 0: the object goes
      // The second request finds the system's own answer.
      impl->Restore();
      // Runs on the watcher thread, so it may lock and allocate, but it must not destroy this
      // object: the destructor would join the thread it runs on.
      impl->onStop();
      return;
    }
  });
}

StopRequests::~StopRequests() {
  if (!m_impl->installed) {
    ::sigaction(SIGPIPE, &m_impl->previousPipe, nullptr);
    return;
  }
  // The handlers go first, so that no later signal reaches the pipe through them; then the 0 byte
  // ends a watcher still blocked in read.
  m_impl->Restore();
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
  if (m_impl->watcher.joinable()) m_impl->watcher.join();
  ::sigaction(SIGPIPE, &m_impl->previousPipe, nullptr);
}

}  // namespace varo::platform
