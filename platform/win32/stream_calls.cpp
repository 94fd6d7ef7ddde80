#include "platform/win32/stream_calls.h"

#include <windows.h>

#include <mutex>
#include <vector>

namespace varo::platform::win32 {
namespace {

// A call that is this old has found its reader gone quiet; one younger is most likely a
// status line on its way, which must not be lost.
constexpr ULONGLONG kWaitingMs = 50;

struct Call {
  HANDLE thread;
  ULONGLONG since;
};

std::mutex g_callsMutex;
std::vector<Call> g_calls;

}  // namespace

StreamCall::StreamCall()
    : m_thread(OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId())) {
  if (!m_thread) return;
  std::lock_guard lock(g_callsMutex);
  g_calls.push_back({m_thread, GetTickCount64()});
}

StreamCall::~StreamCall() {
  if (!m_thread) return;
  {
    std::lock_guard lock(g_callsMutex);
    for (auto it = g_calls.begin(); it != g_calls.end(); ++it) {
      if (it->thread == m_thread) {
        g_calls.erase(it);
        break;
      }
    }
  }
  CloseHandle(m_thread);
}

bool CancelWaitingStreamCalls() {
  std::lock_guard lock(g_callsMutex);
  const ULONGLONG now = GetTickCount64();
  for (const Call& call : g_calls) {
    if (now - call.since >= kWaitingMs) CancelSynchronousIo(call.thread);
  }
  return !g_calls.empty();
}

}  // namespace varo::platform::win32
