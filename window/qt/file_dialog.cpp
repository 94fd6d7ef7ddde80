#include "window/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QStringList>

#include "window/dialog_template.h"
#include "window/file_dialog_impl.h"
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

// Qt's own dialog, so that the folder changes and the name field can be followed.
class QtFileDialog final : public FileDialog::Impl {
 public:
  using Impl::Impl;

  int Run() override;
  void ShowFieldText(const std::string& text) override {
    // A folder chooser's field names the folder to pick; the program's text stays its own.
    if (QLineEdit* edit = NameField()) edit->setText(ToQt(text));
  }
  bool FieldText(std::string& text) const override {
    QLineEdit* edit = NameField();
    if (edit) text = FromQt(edit->text());
    return edit != nullptr;
  }
  void ConfirmOverwriteChanged() override {
    if (m_qt) m_qt->setOption(QFileDialog::DontConfirmOverwrite, !ConfirmOverwrite());
  }

 private:
  QLineEdit* NameField() const {
    return m_qt && !dialog.PicksFolder() ? m_qt->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
  }
  QFileDialog* m_qt = nullptr;
};

int QtFileDialog::Run() {
  QFileDialog qt(nullptr, ToQt(dialog.Title()));
  qt.setOption(QFileDialog::DontUseNativeDialog, true);
  qt.setOption(QFileDialog::HideNameFilterDetails, true);
  if (dialog.PicksFolder()) {
    // The system's folder chooser: folders only, and a button that chooses one.
    qt.setAcceptMode(QFileDialog::AcceptOpen);
    qt.setFileMode(QFileDialog::Directory);
    qt.setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    qt.setAcceptMode(dialog.IsOpenDialog() ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    qt.setFileMode(QFileDialog::AnyFile);
    qt.setOption(QFileDialog::DontConfirmOverwrite, !ConfirmOverwrite());
    QStringList filters;
    for (const FileFilter& filter : dialog.Filters()) filters << QtFilter(filter);
    if (!filters.isEmpty()) qt.setNameFilters(filters);
  }
  qt.setDirectory(ToQt(StartFolder(Initial())));
  m_qt = &qt;
  QObject::connect(&qt, &QFileDialog::directoryEntered, &qt,
                   [this](const QString& folder) { MoveTo(FromQt(QDir::cleanPath(folder))); });
  SetFolder(FromQt(QDir::cleanPath(qt.directory().absolutePath())));
  InitDone();
  const int result = qt.exec();
  if (result == QDialog::Accepted && !qt.selectedFiles().isEmpty()) {
    SetPath(FromQt(qt.selectedFiles().first()));
    // The folder picked, which may be one selected inside the folder shown.
    if (dialog.PicksFolder()) MoveTo(FromQt(QDir::cleanPath(qt.selectedFiles().first())));
  }
  m_qt = nullptr;
  return result == QDialog::Accepted ? IDOK : IDCANCEL;
}

}  // namespace

std::unique_ptr<FileDialog::Impl> NewFileDialogImpl(FileDialog& dialog) { return std::make_unique<QtFileDialog>(dialog); }

std::string DocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return FromQt(QDir::cleanPath(documents));
  return FromQt(QDir::homePath());
}

}  // namespace varo::platform
