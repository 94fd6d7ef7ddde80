/*
 * Answers questions about the machine, the running process and its folders on POSIX, partly by
 * direct library calls and partly through the replaceable table from Sys(). Failures come back as
 * plain values such as an empty string or false, and the filesystem calls get an error_code so
 * that they report errors without throwing. AbsolutePath builds on CurrentFolder; the functions
 * keep no state of their own between calls.
 */
#include "platform/system.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/sys.h"

namespace varo::platform {

uint64_t AvailablePhysicalMemory() { return Sys().available_memory(); }

std::string ErrorText(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(error, buf, sizeof buf);
  return text ? text : "unknown error";
}

uint64_t ViewAlignment() {
  long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint64_t>(size) : 4096u;
}

bool SameFolderName(const std::string& a, const std::string& b) { return a == b; }

std::string ProgramPath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path silently and adds no terminator, so a result that fills the buffer
    // may be incomplete: 4096 bytes back from 4096 means trying again with 8192.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

int64_t CurrentProcessId() { return static_cast<int64_t>(::getpid()); }

bool ProcessRunning(int64_t pid) {
  // kill with 0 or a negative id addresses process groups, and an id that changes when narrowed
  // would name another process: with a 32-bit pid_t, 4294967297 would become 1.
  if (pid <= 0 || static_cast<int64_t>(static_cast<pid_t>(pid)) != pid) return false;
  // Signal 0 sends nothing and just checks; an error such as EPERM still means that the process
  // exists.
  return Sys().kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace varo::platform

#include <dirent.h>

namespace varo::platform {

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
  std::filesystem::create_directories(std::filesystem::path(folder), error);
  // Asked afresh because create_directories also returns false for a folder that already existed.
  return std::filesystem::is_directory(std::filesystem::path(folder), error);
}

std::string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string() : here.native();
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string joined = CurrentFolder();
  if (joined.empty()) return path;
  bool climbs = false;
  // In /home, "a//./b" gives the parts a, "", . and b, hence /home/a/b; an empty path adds
  // nothing.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // The current folder has no links in it, but a name after it may be one.
    if (part == "..") climbs = true;
    if (joined.back() != '/') joined += '/';
    joined += part;
  }
  if (climbs) {
    // realpath fails when part of the path does not exist; the joined text then keeps its "..".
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
    // Searching back from position 0 tests the prefix only: /opt/tool/ is refused here, /home/opt/
    // is not.
    if (folder.rfind(system, 0) == 0) return false;
  }
  return Sys().access(folder.c_str(), W_OK) == 0;
}

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/varo/";
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "") + "/.local/state/varo/";
}

}  // namespace varo::platform
