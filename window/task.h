#pragma once
// What the window says of its job outside itself: the progress on the taskbar button or
// the dock's launcher (Dialog::SetProgressState), and a notice when a long job ends while
// the user looks elsewhere. The notice goes through a seam: tests install a sink.
#include <functional>
#include <string>

namespace varo::platform {

class Dialog;

// How the progress bar's value stands: shown nowhere else when idle, and in the
// system's colours for a paused or failed job where it has them.
enum class TaskState { Idle, Running, Paused, Failed };

struct Notice {
  std::string title;
  std::string text;
  bool failed = false;
};

// A desktop notification on Linux; on Windows the taskbar button flashes and a balloon
// from the notification area says it.
void NotifyUser(Dialog& owner, const Notice& notice);

// Before the program ends, on the dialog's thread: where a notice still shown lives in
// this process (Windows' balloon, on a tray icon of its own), it is given up to
// `milliseconds` to be read, the program's messages handled meanwhile, and then taken
// away. Nothing elsewhere.
void FinishNotices(int milliseconds);

// Receives every notice until reset with an empty function.
using NoticeSink = std::function<void(const Notice&)>;
void SetNoticeSink(NoticeSink sink);

}  // namespace varo::platform
