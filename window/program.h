#pragma once
// Start-up of the program: how its command line arrives, where its output goes, the
// window system for one run, requests from outside to close, and callbacks from the
// window system's loop. The window system's backend implements it (window/qt,
// window/win32), with the program's entry point.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varo::platform {

// The command line as the system hands it over.
struct ProgramArguments {
  // The arguments one by one, without the program's name, in the bytes given.
  std::vector<std::string> words;
  // Or, where the system hands over one text: that text in UTF-8, the program's name
  // first (isText is then true and words is empty).
  std::string text;
  bool isText = false;
};

// The program itself, defined above this layer: called by the platform's entry point,
// returns the exit status.
int ProgramMain(const ProgramArguments& arguments);

// Standard output and standard error, wherever they go; UTF-8 or the bytes as given.
void WriteOutput(const std::string& text);
void WriteError(const std::string& text);
// Whether standard error is a terminal on which a progress line can be redrawn.
bool ErrorIsTerminal();

// The window system of one run of the program; it lives until the run ends.
class WindowSystem {
 public:
  WindowSystem();
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;
  // batch: the run needs no window that anyone sees, and goes on without a display.
  // False, with the reason, when there is no window system to run on.
  bool Start(bool batch, std::string& error);
  // Nobody can answer a dialog.
  bool Unattended() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// While it lives and until Stop, a request from outside to end the program (Ctrl+C, a
// kill, the end of the session) calls onClose on the creating thread, through its loop.
// Once stopped, such a request ends the program at once.
class CloseRequests {
 public:
  explicit CloseRequests(std::function<void()> onClose);
  ~CloseRequests();
  CloseRequests(const CloseRequests&) = delete;
  CloseRequests& operator=(const CloseRequests&) = delete;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Calls fn from the loop of the creating thread after milliseconds, once or every
// interval, until destroyed.
class LoopTimer {
 public:
  LoopTimer(int milliseconds, bool repeat, std::function<void()> fn);
  ~LoopTimer();
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace varo::platform
