#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varo::platform {

// Physical memory available now (MemAvailable), in bytes; 0 when unknown.
uint64_t AvailablePhysicalMemory();

// Alignment that the start of a view of a file needs (the page size on Linux).
uint64_t ViewAlignment();

// Full path of the running program file; empty when it cannot be read.
std::string ProgramPath();

// Whether two folder texts name one folder by their letters: on Linux names are
// case-sensitive, so only the same bytes do; on Windows case does not count.
bool SameFolderName(const std::string& a, const std::string& b);

// This process's id, and whether a process of that id runs now (false only when
// there surely is none).
int64_t CurrentProcessId();
bool ProcessRunning(int64_t pid);

}  // namespace varo::platform

namespace varo::platform {

// Names of the entries of a folder ("." and ".." left out); false when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);

}  // namespace varo::platform

namespace varo::platform {

// Creates a folder and whatever folders above it are missing; true when it exists then.
bool CreateFolders(const std::string& folder);

// The process's current folder; empty when it cannot be read.
std::string CurrentFolder();

// A path as an absolute one, for keeping beyond this process: an absolute path as it
// stands; a relative one (the empty path is the current folder) joined to the current
// folder without "." components, with ".." resolved by the file system where it exists.
std::string AbsolutePath(const std::string& path);

}  // namespace varo::platform

namespace varo::platform {

// Whether the folder the program file is in may keep the program's own files (its
// folder history) beside it: on Linux not a folder of the system's programs, and
// writable; on Windows a file can be made there now. `folder` ends with a separator.
bool ProgramFolderTakesFiles(const std::string& folder);

// The user's folder for the program's state, with a trailing separator; it may not
// exist yet. $XDG_STATE_HOME/varo/ or ~/.local/state/varo/ on Linux, %LOCALAPPDATA%\Varo\ on
// Windows.
std::string StateFolder();

}  // namespace varo::platform

namespace varo::platform {

// The permissions the system gives a new file that comes from nothing with its own
// (what a stream is split into): 0666 less the process's umask on Linux.
unsigned NewFilePermissions();
// Lets the process hold `count` files open at once where the system allows it; false
// when it does not.
bool AllowOpenFiles(uint64_t count);
// Whether the standard stream `fd` (0, 1 or 2) is a terminal or a console.
bool StreamIsTerminal(int fd);
// Readies standard input or output to carry data: where the system allows, a pipe
// that holds more at once, so that its two ends take turns less often.
void PrepareDataStream(int fd);

// While it lives, a request from outside to end the program (Ctrl+C, a kill, a hang-up)
// calls onStop once, on a thread of its own; a second one ends the program at once.
// Meanwhile a reader of standard output that went away is told as a failed write (EPIPE)
// rather than by ending the program.
class StopRequests {
 public:
  explicit StopRequests(std::function<void()> onStop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// The processors this process may run on (fewer than the machine has under an affinity
// mask, as `taskset` sets); at least 1.
unsigned UsableCores();

}  // namespace varo::platform
