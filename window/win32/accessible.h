#pragma once
// Names for assistive technology (MSAA and, through it, UI Automation) where a control's
// own text does not name it: the system's object for the control, with the name given.
#include <string>

struct HWND__;

namespace varo::platform {

// From now on the control answers WM_GETOBJECT with the system's object named `name`.
void SetAccessibleName(HWND__* control, const std::wstring& name);

}  // namespace varo::platform
