#pragma once
// A lock on a name in a folder for as long as a run works on it, held on a lock file
// there: runs of other processes, containers or machines that share the folder see it.
#include <string>

#include "platform/file.h"

namespace varo::platform {

class LockFile {
 public:
  LockFile() = default;
  ~LockFile() { Release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock on `path`, making the file if it is missing, without waiting: 0,
  // EAGAIN while another holds it, or the errno of why no lock can be had there.
  int TryAcquire(const std::string& path);
  bool Held() const { return m_file.IsOpen(); }
  // Gives it up; the lock file goes where it is empty and still the one locked.
  void Release();

 private:
  File m_file;
  std::string m_path;
};

}  // namespace varo::platform
