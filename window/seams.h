#pragma once
// What tests install in place of the user, kept once for every window backend: each
// backend asks here before it shows the system's own window.
#include "window/file_filter.h"
#include "window/message_box.h"
#include "window/shell.h"
#include "window/task.h"

namespace varo::platform {

// Empty when nothing is installed.
DocumentOpener CurrentDocumentOpener();
MessageBoxAnswer CurrentMessageBoxAnswer();
FileDialogAnswer CurrentFileDialogAnswer();
NoticeSink CurrentNoticeSink();

}  // namespace varo::platform
