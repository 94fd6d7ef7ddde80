#pragma once
// Starting programs as a user would, in the background, with their output in files.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/wait.h"

namespace varo::test {

// Runs `command` (looked up on PATH) without a display, its standard output and error
// going to `outPath` and `errPath`; `inChild` runs in the child just before. The child's id.
inline pid_t StartProgram(const std::vector<std::string>& command, const std::string& outPath,
                          const std::string& errPath, const std::function<void()>& inChild = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    if (inChild) inChild();
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// One run of a program started by StartProgram. One still running when the test lets go
// of it is killed and reaped, so that no test leaves a process behind.
struct Child {
  pid_t pid = -1;
  std::string out, err;  // where its standard output and error go
  int status = -1;       // once ended: the exit status, or 128 + the signal that ended it
  long peakKiB = 0;      // once ended: its largest resident size

  Child(const std::vector<std::string>& command, std::string outPath, std::string errPath,
        const std::function<void()>& inChild = {})
      : out(std::move(outPath)), err(std::move(errPath)) {
    pid = StartProgram(command, out, err, inChild);
  }
  // One whose output goes to `tag`.out and `tag`.err in `folder`.
  Child(const std::string& folder, const std::string& tag, const std::vector<std::string>& command)
      : Child(command, folder + "/" + tag + ".out", folder + "/" + tag + ".err") {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(); }

  // The status, or -1 when it has not ended within `seconds` (it then goes on).
  int Wait(int seconds = 120) {
    if (status >= 0 || pid <= 0) return status;
    int raw = 0;
    rusage usage{};
    if (!WaitUntil([&] { return ::wait4(pid, &raw, WNOHANG, &usage) == pid; }, seconds * 1000)) return -1;
    Ended(raw, usage);
    return status;
  }
  // Ends it at once if it still runs; the status.
  int Kill() {
    if (status >= 0 || pid <= 0) return status;
    ::kill(pid, SIGKILL);
    int raw = 0;
    rusage usage{};
    ::wait4(pid, &raw, 0, &usage);
    Ended(raw, usage);
    return status;
  }
  std::string Out() const { return Contents(out); }
  std::string Err() const { return Contents(err); }

 private:
  void Ended(int raw, const rusage& usage) {
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    peakKiB = usage.ru_maxrss;
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// Runs `body` in a forked child of this test process: its result as the exit status (its
// low 8 bits), 128 + the signal that ended it, or -1 when it has not ended within
// `seconds` (it is killed then).
inline int RunInAChild(const std::function<int()>& body, int seconds = 60) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int raw = 0;
  if (!WaitUntil([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, seconds * 1000)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace varo::test
