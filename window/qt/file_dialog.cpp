#include "window/qt/file_dialog.h"
#include "window/seams.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QStringList>

#include "window/qt/dialog.h"
#include "window/qt/text.h"

namespace varo::platform {

namespace {

QString QtFilter(const FileFilter& filter) {
  QString pattern = ToQt(filter.pattern).trimmed();
  if (pattern.isEmpty()) pattern = QStringLiteral("/");  // no file name holds a slash
  // "*.*" means every file here, names without a dot included.
  if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
  return ToQt(filter.text) + QStringLiteral(" (") + pattern + QLatin1Char(')');
}

QLineEdit* FileNameEdit(QFileDialog* dialog) {
  return dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
}

}  // namespace

FileDialog::FileDialog(bool openDialog, std::string title, std::vector<FileFilter> filters)
    : m_open(openDialog), m_title(std::move(title)), m_filters(std::move(filters)) {}

FileDialog::~FileDialog() = default;

void FileDialog::SetControlText(int control, const std::string& text) {
  if (control != kFileNameField) return;
  m_fieldText = text;
  // A folder chooser's field names the folder to pick; the program's text stays its own.
  if (m_pickFolder) return;
  if (QLineEdit* edit = FileNameEdit(m_qt)) edit->setText(ToQt(text));
}

std::string FileDialog::GetControlText(int control) const {
  if (control != kFileNameField) return {};
  if (QLineEdit* edit = m_pickFolder ? nullptr : FileNameEdit(m_qt)) {
    const QString shown = edit->text();
    if (shown != ToQt(m_fieldText)) return FromQt(shown);
  }
  return m_fieldText;
}

void FileDialog::SetConfirmOverwrite(bool confirm) {
  m_confirmOverwrite = confirm;
  if (m_qt) m_qt->setOption(QFileDialog::DontConfirmOverwrite, !confirm);
}

void FileDialog::MoveToFolder(const std::string& folder) {
  m_folder = folder;
  OnFolderChange();
}

int FileDialog::DoModal() {
  m_path.clear();
  if (FileDialogAnswer answer = CurrentFileDialogAnswer()) {
    m_folder = StartFolder(m_initial);
    OnInitDone();
    return answer(*this) == IDOK ? IDOK : IDCANCEL;
  }

  QFileDialog dialog(nullptr, ToQt(m_title));
  // Qt's own dialog, so that the folder changes and the name field can be followed.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  if (m_pickFolder) {
    // The system's folder chooser: folders only, and a button that chooses one.
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog.setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !m_confirmOverwrite);
    QStringList filters;
    for (const FileFilter& filter : m_filters) filters << QtFilter(filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
  }
  dialog.setDirectory(ToQt(StartFolder(m_initial)));
  m_qt = &dialog;
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [this](const QString& folder) {
    MoveToFolder(FromQt(QDir::cleanPath(folder)));
  });
  m_folder = FromQt(QDir::cleanPath(dialog.directory().absolutePath()));
  OnInitDone();
  const int result = dialog.exec();
  if (result == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    m_path = FromQt(dialog.selectedFiles().first());
    // The folder picked, which may be one selected inside the folder shown.
    if (m_pickFolder) MoveToFolder(FromQt(QDir::cleanPath(dialog.selectedFiles().first())));
  }
  m_qt = nullptr;
  return result == QDialog::Accepted ? IDOK : IDCANCEL;
}

}  // namespace varo::platform
