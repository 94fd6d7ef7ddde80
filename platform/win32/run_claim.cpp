#include "platform/run_claim.h"

#include <windows.h>

#include "platform/digest.h"
#include "platform/win32/text.h"

namespace varo::platform {

// A named mutex of the session's namespace: the system removes it with the last handle,
// whatever way the process ends.
struct RunClaim::Impl {
  HANDLE mutex = nullptr;
};

RunClaim::RunClaim() : m_impl(std::make_unique<Impl>()) {}
RunClaim::~RunClaim() { Release(); }

bool RunClaim::Take(const std::string& name) {
  Release();
  std::wstring wide;
  if (!win32::Widen(name, wide)) return true;
  // File names compare without case: so do the names of claims on them.
  if (!wide.empty()) ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  const std::string folded = win32::Narrow(wide);
  Sha256 digest;
  digest.Update(folded.data(), folded.size());
  std::wstring object;
  if (!win32::Widen("Local\\Varo." + digest.Finish(), object)) return true;
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, object.c_str());
  if (!mutex) return true;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return false;
  }
  m_impl->mutex = mutex;
  return true;
}

void RunClaim::Release() {
  if (m_impl->mutex) ::CloseHandle(m_impl->mutex);
  m_impl->mutex = nullptr;
}

double SiblingStartSeconds() { return 5; }

}  // namespace varo::platform
