#pragma once
// The file dialog for picking a file to open or a name to save under: the window
// system's own, followed while it runs. The modal run goes through a seam: tests install
// an answer that plays the user's part on the same object. The class is the same for
// every window system; each backend gives the system's dialog behind Impl.
#include <memory>
#include <string>
#include <vector>

#include "window/file_filter.h"

namespace varo::platform {

struct Native;

class FileDialog {
 public:
  FileDialog(bool openDialog, std::string title, std::vector<FileFilter> filters);
  virtual ~FileDialog();
  FileDialog(const FileDialog&) = delete;
  FileDialog& operator=(const FileDialog&) = delete;

  // IDOK when the user confirmed, IDCANCEL otherwise.
  int DoModal();

  // The confirmed file, as a full path.
  std::string GetPathName() const { return m_path; }
  // The folder the dialog shows now.
  std::string GetFolderPath() const { return m_folder; }
  void SetControlText(int control, const std::string& text);
  std::string GetControlText(int control) const;
  // Whether confirming an existing name asks before going on (a save dialog only).
  void SetConfirmOverwrite(bool confirm);
  // The folder the dialog opens at (StartFolder); by default the current folder.
  void SetInitialFolder(const std::string& folder) { m_initial = folder; }
  // The dialog picks a folder, not a file: where the window system has a folder chooser
  // of its own, that one opens, and GetFolderPath() is then the folder confirmed. Where
  // it has none (Win32), the dialog stays what the caller made of it.
  void PickFolder() { m_pickFolder = true; }
  bool PicksFolder() const { return m_pickFolder; }

  bool IsOpenDialog() const { return m_open; }
  const std::string& Title() const { return m_title; }
  const std::vector<FileFilter>& Filters() const { return m_filters; }

  // The user's moves, for an answer: the dialog now shows folder (OnFolderChange runs);
  // the user picks or types a file.
  void MoveToFolder(const std::string& folder);
  void ChooseFile(const std::string& path) { m_path = path; }

  // The window system's part: for the backends only.
  struct Impl;

 protected:
  // The dialog has built itself, before the user can act.
  virtual void OnInitDone() {}
  // The folder shown has changed.
  virtual void OnFolderChange() {}

 private:
  friend struct Native;
  bool m_open;
  std::string m_title;
  std::vector<FileFilter> m_filters;
  std::string m_folder;
  std::string m_path;
  std::string m_fieldText;
  bool m_confirmOverwrite = true;
  std::string m_initial;
  bool m_pickFolder = false;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace varo::platform
