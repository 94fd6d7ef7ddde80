#pragma once
// What a window backend gives the one FileDialog class (window/file_dialog.h): the
// system's dialog while it runs. For the window layer's own sources only.
#include <memory>
#include <string>

#include "window/file_dialog.h"

namespace varo::platform {

struct FileDialog::Impl {
  explicit Impl(FileDialog& owner) : dialog(owner) {}
  virtual ~Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Runs the system's dialog: IDOK or IDCANCEL, with the path, the folder and the field
  // set on the dialog. OnInitDone and OnFolderChange run as it goes (InitDone, MoveTo).
  virtual int Run() = 0;
  // The system's name field, while it shows one: shows the program's text.
  virtual void ShowFieldText(const std::string& text) = 0;
  // UTF-8 of what the name field holds now; false while there is none.
  virtual bool FieldText(std::string& text) const = 0;
  virtual void ConfirmOverwriteChanged() = 0;

  void InitDone() { dialog.OnInitDone(); }
  void MoveTo(const std::string& folder) { dialog.MoveToFolder(folder); }
  void SetFolder(const std::string& folder) { dialog.m_folder = folder; }
  void SetPath(const std::string& path) { dialog.m_path = path; }
  const std::string& FieldTextSet() const { return dialog.m_fieldText; }
  bool ConfirmOverwrite() const { return dialog.m_confirmOverwrite; }
  const std::string& Initial() const { return dialog.m_initial; }

  FileDialog& dialog;
};

std::unique_ptr<FileDialog::Impl> NewFileDialogImpl(FileDialog& dialog);

}  // namespace varo::platform
