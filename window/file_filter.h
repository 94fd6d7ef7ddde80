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

// Where a file dialog asked to open at `wanted` opens: the nearest folder that exists at
// or above it, or the current folder when there is none.
std::string StartFolder(const std::string& wanted);

// Plays the user's part for every file dialog until reset with an empty function.
using FileDialogAnswer = std::function<int(FileDialog&)>;
void SetFileDialogAnswer(FileDialogAnswer answer);

}  // namespace varo::platform
