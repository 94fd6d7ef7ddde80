#include "platform/window/shell.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <mutex>

namespace varo::platform {

namespace {

std::mutex g_openerMutex;
DocumentOpener g_opener;

DocumentOpener CurrentOpener() {
  std::lock_guard<std::mutex> lock(g_openerMutex);
  return g_opener;
}

}  // namespace

void SetDocumentOpener(DocumentOpener opener) {
  std::lock_guard<std::mutex> lock(g_openerMutex);
  g_opener = std::move(opener);
}

bool OpenDocument(const std::string& path) {
  if (DocumentOpener opener = CurrentOpener()) return opener(path);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
}

}  // namespace varo::platform
