#pragma once
// The Win32 objects behind the window layer's classes, for the Win32 backend and its
// tests: dlg.Window() and dlg.Item(id) give HWNDs where this header is included.
#include <cstdint>
#include <string>
#include <vector>

#include "window/dialog.h"
#include "window/file_dialog.h"

struct HWND__;
struct HICON__;

namespace varo::platform {

struct Native {
  // The dialog's window, null while it has none.
  static HWND__* Window(const Dialog& dialog);
  static HWND__* Item(const Dialog& dialog, int id);
  // The system's file dialog while it runs, else null.
  static HWND__* Window(const FileDialog& dialog);
  static HICON__* Large(const Icon& icon);
  // The small image, or the large one where there is none.
  static HICON__* Small(const Icon& icon);
};

// The in-memory template the window system builds a dialog from.
std::vector<uint16_t> BuildTemplate(const DialogTemplate& tmpl);

// The filter block the system's file dialog takes: text and pattern, each ended by a
// zero, and one more zero at the end.
std::wstring FilterBlock(const std::vector<FileFilter>& filters);

}  // namespace varo::platform
