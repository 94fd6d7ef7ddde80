#pragma once
// The window thread's events and the user's moves, done by a test the same way on every
// window system; each backend's test folder says how (events.cpp).
#include <functional>
#include <string>
#include <vector>

namespace varo::platform {
class Dialog;
}

namespace varo::test {

// Runs the thread's events until done() holds; false when it still does not after the
// deadline.
bool RunEventsUntil(const std::function<bool()>& done, int milliseconds = 10000);
// Runs the events that wait now.
void RunEvents();
// Runs a modal loop; whatever window of this thread is still open after the deadline is
// cancelled, and the test fails.
int RunModal(const std::function<int()>& run, int seconds = 10);

// The user's moves on a created dialog.
// Brings the dialog to the front, with the keyboard; false when it never got there.
bool Show(platform::Dialog& dialog);
// Types text at the end of an edit field or an editable list's field.
void Type(platform::Dialog& dialog, int id, const std::string& text);
// Erases the last character of such a field, as the Backspace key does at its end.
void EraseLast(platform::Dialog& dialog, int id);
enum class Key { Enter, Escape, Up, Down, F1 };
// A key on the control that has the focus.
void Press(platform::Dialog& dialog, Key key);
// The close box of the window.
void CloseBox(platform::Dialog& dialog);
// Files dropped on the window from the file manager, by full path.
void DropFiles(platform::Dialog& dialog, const std::vector<std::string>& paths);
// A full path below the system's temporary folder, as the file manager names it.
std::string TempPath(const std::string& name);

}  // namespace varo::test
