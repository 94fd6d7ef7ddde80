#include "window/shell.h"
#include "window/seams.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace varo::platform {

bool OpenDocument(const std::string& path, std::function<void()> failed) {
  if (DocumentOpener opener = CurrentDocumentOpener()) return opener(path);
  const QString name = QFile::decodeName(path.c_str());
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (xdgOpen.isEmpty() || !failed) return QDesktopServices::openUrl(QUrl::fromLocalFile(name));
  // The desktop's opener tells only by its exit status that no program takes the
  // document (no browser). It may run as long as the program it started: it is never
  // waited for, and outlives the window if need be.
  auto* process = new QProcess;
  process->setProgram(xdgOpen);
  process->setArguments({name});
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process, [process, failed](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) failed();
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    failed();
    process->deleteLater();
  });
  process->start();
  return true;
}

}  // namespace varo::platform
