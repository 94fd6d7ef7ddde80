#pragma once
// Crossing between byte strings (paths in the platform's encoding) and Qt's text.
#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

namespace varo::platform {

// Display form of a byte string; bytes that are not UTF-8 show as U+FFFD.
QString ToQt(const std::string& bytes);
// UTF-8 bytes of a Qt text.
std::string FromQt(const QString& text);
// True when the bytes are valid UTF-8, so that ToQt loses nothing.
bool IsUtf8(const std::string& bytes);

// Local file paths of a text/uri-list, as the exact bytes the URIs encode.
std::vector<std::string> LocalPathsFromUriList(const QByteArray& uriList);

// Equal ignoring letter case: Unicode folding where both texts are UTF-8, ASCII otherwise.
bool EqualNoCase(const std::string& a, const std::string& b);

}  // namespace varo::platform
