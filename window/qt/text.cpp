/*
 * Converts between UTF-8 byte strings and Qt text, and turns a dropped or pasted URI list into
 * local paths. Paths stay raw bytes throughout, because a trip through QString would replace
 * whatever is not valid UTF-8.
 */
#include "window/qt/text.h"

#include <QStringDecoder>

#include "platform/hex.h"

namespace varo::platform {

QString ToQt(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string FromQt(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

bool IsUtf8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder works lazily: storing the result in a QString runs it, and only then does
  // hasError() tell anything.
  QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

namespace {

std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%41" gives 4 * 16 + 1 = 65, "A", while a cut-off "%4" or a bad
    // "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexDigitValue(text[i + 1]);
      const int lo = HexDigitValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> LocalPathsFromUriList(const QByteArray& uriList) {
  std::vector<std::string> paths;
  const std::string all(uriList.constData(), static_cast<size_t>(uriList.size()));
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    // For a last line without a newline this passes the end and stops the loop.
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string scheme = "file://";
    if (line.compare(0, scheme.size(), scheme) != 0) continue;
    std::string rest = line.substr(scheme.size());
    // "file://host/path": the path starts at the first slash after the host.
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) continue;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    paths.push_back(PercentDecode(rest.substr(slash)));
  }
  return paths;
}

bool EqualFolded(const std::string& a, const std::string& b) {
  return ToQt(a).compare(ToQt(b), Qt::CaseInsensitive) == 0;
}

// For showing only: replaced bytes are lost, so the result may no longer name the file.
std::string DisplayForm(const std::string& bytes) { return FromQt(ToQt(bytes)); }

}  // namespace varo::platform
