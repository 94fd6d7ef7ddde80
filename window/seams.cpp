/*
 * Holds one process-wide callable per seam, each behind its own mutex, so a setter on one thread
 * and a getter on another do not collide. Callers get a copy and run it outside the lock, so a
 * function replaced meanwhile still finishes on the copy already taken.
 */
#include "window/seams.h"

#include <mutex>
#include <utility>

namespace varo::platform {

namespace {

// Installed from a test's thread, read from the dialog's.
template <typename Function>
class Slot {
 public:
  void Set(Function function) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_function = std::move(function);
  }
  Function Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Comes back empty, and tests false, when nothing was set or the last Set passed an empty
    // function.
    return m_function;
  }

 private:
  std::mutex m_mutex;
  Function m_function;
};

Slot<DocumentOpener> g_opener;
Slot<MessageBoxAnswer> g_messageBoxAnswer;
Slot<FileDialogAnswer> g_fileDialogAnswer;
Slot<NoticeSink> g_noticeSink;

}  // namespace

void SetDocumentOpener(DocumentOpener opener) { g_opener.Set(std::move(opener)); }
DocumentOpener CurrentDocumentOpener() { return g_opener.Get(); }

void SetMessageBoxAnswer(MessageBoxAnswer answer) { g_messageBoxAnswer.Set(std::move(answer)); }
MessageBoxAnswer CurrentMessageBoxAnswer() { return g_messageBoxAnswer.Get(); }

void SetNoticeSink(NoticeSink sink) { g_noticeSink.Set(std::move(sink)); }
NoticeSink CurrentNoticeSink() { return g_noticeSink.Get(); }

void SetFileDialogAnswer(FileDialogAnswer answer) { g_fileDialogAnswer.Set(std::move(answer)); }
FileDialogAnswer CurrentFileDialogAnswer() { return g_fileDialogAnswer.Get(); }

}  // namespace varo::platform
