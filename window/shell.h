#pragma once
// Opening a document with the program the system has chosen for its kind. The call goes
// through a seam: tests install an opener of their own.
#include <functional>
#include <string>

namespace varo::platform {

// True when the system took the document; the program shows nothing of its own. Where
// the system's program says only later that it found nothing to open the document with,
// failed runs then, on the window thread (never after a false).
bool OpenDocument(const std::string& path, std::function<void()> failed = {});

// Receives every document to open until reset with an empty function.
using DocumentOpener = std::function<bool(const std::string&)>;
void SetDocumentOpener(DocumentOpener opener);

}  // namespace varo::platform
