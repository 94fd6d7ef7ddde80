#pragma once
// Crossing between byte strings (paths in the platform's encoding) and Qt's text.
#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

#include "window/text.h"

namespace varo::platform {

// Display form of a byte string; bytes that are not UTF-8 show as U+FFFD.
QString ToQt(const std::string& bytes);
// UTF-8 bytes of a Qt text.
std::string FromQt(const QString& text);

// Local file paths of a text/uri-list, as the exact bytes the URIs encode.
std::vector<std::string> LocalPathsFromUriList(const QByteArray& uriList);

}  // namespace varo::platform
