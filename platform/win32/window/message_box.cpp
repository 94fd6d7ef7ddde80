#include "platform/win32/window/message_box.h"

#include <mutex>

#include "platform/win32/window/dialog.h"
#include "platform/win32/window/text.h"
#include "platform/win32/window/win32.h"

namespace varo::platform {
namespace {
std::mutex g_mutex;
MessageBoxAnswer g_answer;
}  // namespace

void SetMessageBoxAnswer(MessageBoxAnswer answer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answer = std::move(answer);
}

int ShowMessageBox(const Dialog* owner, const std::string& text, const std::string& caption, unsigned type) {
  MessageBoxAnswer answer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    answer = g_answer;
  }
  if (answer) return answer(text, caption, type);
  return ::MessageBoxW(owner ? owner->Window() : nullptr, Widen(text).c_str(), Widen(caption).c_str(), type);
}

}  // namespace varo::platform
