#pragma once
// Stock tools run beside the engine, and runs killed in child processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace varo::test {

// Runs a program in `folder` with its output discarded; its exit status.
inline int RunIn(const std::string& folder, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child of RunUntilStopped: tells the parent that it got where it is to be killed,
// and waits there.
inline int g_stopPipe = -1;
[[noreturn]] inline void StopHere() {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_stopPipe, &byte, 1);
  for (;;) ::pause();
}

// Runs `body` in a child process until it calls StopHere() (or for 20 s at the most) and
// kills it there; whether it got there. The child makes nothing of its own that its kill
// would leave behind.
inline bool RunUntilStopped(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_stopPipe = fds[1];
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  pollfd ready{fds[0], POLLIN, 0};
  char byte = 0;
  const bool stopped = ::poll(&ready, 1, 20000) == 1 && ::read(fds[0], &byte, 1) == 1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  return stopped;
}

}  // namespace varo::test
