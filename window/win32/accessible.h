#pragma once
// What assistive technology (MSAA and, through it, UI Automation) is told of a control
// beyond its own text: the system's object for the control, with the name given, the whole
// of a text drawn shortened, and the events that tell a screen reader of a change.
#include <string>

struct HWND__;

namespace varo::platform {

// The window and its controls are read for what they are, also where the system's own
// objects give them no role (Wine's): the program's dialogs, the system's questions.
void ExposeToScreenReaders(HWND__* window);

// From now on the control answers WM_GETOBJECT with the system's object named `name`.
void SetAccessibleName(HWND__* control, const std::wstring& name);

// A text that changes while a job runs, drawn shortened: the control's name (the status
// line) or description (the bar's text) is the whole text, and a screen reader hears the
// change.
void AnnounceName(HWND__* control, const std::wstring& text);
void AnnounceDescription(HWND__* control, const std::wstring& text);
// The control's value changed (the bar's position).
void AnnounceValue(HWND__* control);

}  // namespace varo::platform
