#include "platform/lock_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/sys.h"

namespace varo::platform {
namespace {

bool SameEntry(const Stat& a, const Stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int LockFile::TryAcquire(const std::string& path) {
  Release();
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!m_file.Open(path, File::modeReadWrite | File::modeOpenOrCreate, 0666)) return m_file.Error();
    Stat held {}, named {};
    const bool measured = Sys().fstat(m_file.Handle(), &held) == 0;
    if (!measured || !S_ISREG(held.st_mode)) {
      const int error = measured ? EINVAL : errno;
      m_file.Close();
      return error;
    }
    // Whoever else writes into the folder must be able to open it to lock it; it holds
    // nothing. Only its owner can change that, and an owner's file with content is left be.
    if (held.st_size == 0 && (held.st_mode & 0666) != 0666) m_file.SetPermissions(0666);
    if (Sys().lock(m_file.Handle(), true) != 0) {
      const int error = errno;
      m_file.Close();
      return error;
    }
    // The run before may have removed the file between this open and this lock: a lock
    // on a file that no longer has the name locks nothing.
    if (Sys().fstat(m_file.Handle(), &held) == 0 && held.st_nlink > 0 && Sys().stat(path.c_str(), &named) == 0 &&
        SameEntry(held, named)) {
      m_path = path;
      return 0;
    }
    m_file.Close();
  }
  return EAGAIN;
}

void LockFile::Release() {
  if (!m_file.IsOpen()) return;
  Stat held {}, named {};
  const bool ours = Sys().fstat(m_file.Handle(), &held) == 0 && held.st_size == 0 &&
                    Sys().stat(m_path.c_str(), &named) == 0 && SameEntry(held, named);
  // Removed while still locked, so that a run waiting on it sees it gone and makes
  // another. Where an open file cannot be removed (Windows), once closed: it then fails
  // while another run holds it open.
  const bool removed = ours && Sys().unlink(m_path.c_str()) == 0;
  m_file.Close();
  if (ours && !removed) Sys().unlink(m_path.c_str());
  m_path.clear();
}

}  // namespace varo::platform
