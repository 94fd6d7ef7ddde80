#pragma once
// What the file dialogs of every backend share: the file-name field, the type list's
// entries and the seam that plays the user's part.
#include <functional>
#include <string>

namespace varo::platform {

class FileDialog;

// The file-name field of a file dialog, for SetControlText.
constexpr int kFileNameField = 0x480;

struct FileFilter {
  std::string text;     // shown in the type list
  std::string pattern;  // for example " *.*"; a lone blank matches no file
};

// The nearest folder that exists at or above `wanted`; empty when there is none (a name
// without a folder, or one whose folders are all gone).
std::string NearestFolder(const std::string& wanted);

// Where a file dialog asked to open at `wanted` opens: NearestFolder, or the current
// folder when there is none.
std::string StartFolder(const std::string& wanted);

// The user's documents folder as the window system names it (on Linux the home folder
// where there is no such folder); empty when it names none. One per backend. A chooser
// opened from a menu start would otherwise show the program's own folder.
std::string DocumentsFolder();

// Plays the user's part for every file dialog until reset with an empty function.
using FileDialogAnswer = std::function<int(FileDialog&)>;
void SetFileDialogAnswer(FileDialogAnswer answer);

}  // namespace varo::platform
