#pragma once
// Opening a document with the program the system has chosen for its kind. The call goes
// through a seam: tests install an opener of their own.
#include <functional>
#include <string>

namespace varo::platform {

// True when the system took the document; the program shows nothing of its own.
bool OpenDocument(const std::string& path);

// Receives every document to open until reset with an empty function.
using DocumentOpener = std::function<bool(const std::string&)>;
void SetDocumentOpener(DocumentOpener opener);

}  // namespace varo::platform
