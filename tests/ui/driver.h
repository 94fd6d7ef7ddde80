#pragma once
// The user's hands on the main dialog and the event loop around it, for the dialog tests
// of every window backend: each backend has its driver (qt/driver.cpp, win32/driver.cpp),
// which CMake picks. Every action goes through the window system as the user's would, and
// reaches only what the user could reach (no key or click gets to a disabled control); it
// returns once the dialog has handled it.
#include <functional>
#include <string>
#include <vector>

#include "ui/splitter_dlg.h"

namespace varo::test::driver {

// Shows the created dialog and waits until it takes input; false after the deadline.
bool Show(CSplitterDlg& dlg);
// Runs the event loop until done() holds; false when it still does not after the deadline.
bool WaitFor(CSplitterDlg& dlg, const std::function<bool()>& done, int milliseconds);
// Runs the event loop for a while, for checks that nothing changes meanwhile.
void Idle(CSplitterDlg& dlg, int milliseconds);

// Keys the user types into a field (the folder list's: its field), one key a character.
void Type(CSplitterDlg& dlg, int id, const std::string& text);
// Replaces the field's text: select all, then type (an empty text deletes).
void Retype(CSplitterDlg& dlg, int id, const std::string& text);
// Gives the field a whole new text through the window system, also where the field is
// too narrow to type it to its end (the field notifies the change as for typing).
void Fill(CSplitterDlg& dlg, int id, const std::string& text);
enum class Key { Escape, Backspace, Up, Down };
void Press(CSplitterDlg& dlg, int id, Key key);
void Focus(CSplitterDlg& dlg, int id);
// A mouse click on a button.
void Click(CSplitterDlg& dlg, int id);
// Presses a button without running the event loop afterwards (two presses in a row).
void PressButton(CSplitterDlg& dlg, int id);
// Picks a unit with the arrow keys.
void PickUnit(CSplitterDlg& dlg, int index);
// Takes the next folder of the history list with the arrow key.
void PickNextFolder(CSplitterDlg& dlg);
// Drops a file on the window as a file manager does.
void Drop(CSplitterDlg& dlg, const std::string& path);
// The close box.
void CloseBox(CSplitterDlg& dlg);

// Closes the window with the system's real question up; `meanwhile` runs once it is.
// Rescued: the test had to close the question after the deadline.
struct Question {
  bool asked = false;
  bool rescued = false;
  // What a screen reader reads of it: the names of its texts and buttons, in their order.
  std::vector<std::string> read;
};
Question CloseWithTheRealQuestion(CSplitterDlg& dlg, const std::function<void()>& meanwhile, int deadlineMs);
// Presses a button with the system's real question up, read as above, and answers it from
// the keyboard: Enter, its default; with `other`, Tab and then Enter, the other button.
Question PressWithTheRealQuestion(CSplitterDlg& dlg, int id, bool other, int deadlineMs);

// What the window system shows: the caption, a control's text as drawn.
std::string Caption(CSplitterDlg& dlg);
std::string Shown(CSplitterDlg& dlg, int id);
std::string ToolTip(CSplitterDlg& dlg, int id);
// A locked field is drawn on the window's background, not on a field's.
bool LooksLocked(CSplitterDlg& dlg, int id);
// What a screen reader is told of a control (field: of the folder list's field).
struct Accessible {
  bool found = false;
  std::string name, value, description;
  bool comboBox = false;
  // A list's entries, read from the list it offers as its child, and the one marked selected.
  std::vector<std::string> entries, selected;
};
Accessible AccessibleOf(CSplitterDlg& dlg, int id, bool field = false);

// Rectangles in the window's client coordinates.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};
Rect ItemRect(CSplitterDlg& dlg, int id);
// The room the control's shown text takes, wrapped at the control's width, in its font.
Rect TextNeed(CSplitterDlg& dlg, int id);
// The width a one-line field leaves for its text: inside its frame and margins.
int FieldRoom(CSplitterDlg& dlg, int id);

}  // namespace varo::test::driver
