#pragma once
// The taskbar button's side of a job: its progress and its flashing.
#include "window/task.h"

struct HWND__;

namespace varo::platform {

void ShowTaskbarProgress(HWND__* window, TaskState state, int permyriad);

}  // namespace varo::platform
