/*
 * Opens a document through the current opener if one is set, otherwise through the desktop's
 * handler for local files.
 */
#include "platform/window/shell.h"
#include "platform/window/seams.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace varo::platform {

bool OpenDocument(const std::string& path) {
  if (DocumentOpener opener = CurrentDocumentOpener()) return opener(path);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
}

}  // namespace varo::platform
