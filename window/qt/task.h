#pragma once
// The desktop's side of a job over the session bus: the launcher's progress that docks
// and task managers show, and the freedesktop notifications.
#include "window/task.h"

namespace varo::platform {

// Sends the launcher entry's state when it differs from what was last sent.
void SendLauncherProgress(TaskState state, int permyriad);

// Whether the desktop asks programs for colours of high contrast (its settings portal's
// "contrast"); false when nothing answers at once.
bool DesktopAsksForHighContrast();

}  // namespace varo::platform
