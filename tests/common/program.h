#pragma once
// Starting the built program as a user would, in the background, with its output in files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace varo::test
