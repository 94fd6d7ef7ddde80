/*
 * Holds the field text, folder and path on the dialog object, while the backend's Impl shows them
 * and writes the user's choices back. DoModal hands the run to an installed answer or else to
 * Impl.
 */
#include "window/file_dialog.h"

#include "window/dialog_template.h"
#include "window/file_dialog_impl.h"
#include "window/seams.h"
#include "window/text.h"

namespace varo::platform {

FileDialog::FileDialog(bool openDialog, std::string title, std::vector<FileFilter> filters)
    : m_open(openDialog), m_title(std::move(title)), m_filters(std::move(filters)), m_impl(NewFileDialogImpl(*this)) {}

FileDialog::~FileDialog() = default;

void FileDialog::SetControlText(int control, const std::string& text) {
  if (control != kFileNameField) return;
  m_fieldText = text;
  m_impl->ShowFieldText(text);
}

std::string FileDialog::GetControlText(int control) const {
  if (control != kFileNameField) return {};
  // The program's bytes while the field still shows them.
  std::string shown;
  // Compared in display form, so a field the user left alone gives back the program's exact bytes,
  // even those it cannot show.
  if (m_impl->FieldText(shown) && shown != DisplayForm(m_fieldText)) return shown;
  return m_fieldText;
}

void FileDialog::SetConfirmOverwrite(bool confirm) {
  m_confirmOverwrite = confirm;
  m_impl->ConfirmOverwriteChanged();
}

void FileDialog::MoveToFolder(const std::string& folder) {
  // Stored first, so that an OnFolderChange override calling GetFolderPath sees the new folder.
  m_folder = folder;
  OnFolderChange();
}

int FileDialog::DoModal() {
  m_path.clear();
  if (FileDialogAnswer answer = CurrentFileDialogAnswer()) {
    // Set directly, so OnInitDone finds a folder without OnFolderChange having run.
    m_folder = StartFolder(m_initial);
    OnInitDone();
    return answer(*this) == IDOK ? IDOK : IDCANCEL;
  }
  return m_impl->Run();
}

}  // namespace varo::platform
