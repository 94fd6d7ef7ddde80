#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/fs_info.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo::platform {
namespace {

constexpr char kTempPrefix[] = ".varo-";
constexpr char kTempSuffix[] = ".part";

// ".varo-[probe-]<hex and dashes>.part": what this program names its temporaries (older
// versions put a process id and a dash before the hex).
bool IsTemporaryName(const std::string& name) {
  const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kTempPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0)
    return false;
  size_t pos = prefix;
  if (name.compare(pos, 6, "probe-") == 0) pos += 6;
  const size_t end = name.size() - suffix;
  if (pos >= end) return false;
  for (; pos < end; ++pos) {
    const char c = name[pos];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  }
  return true;
}

bool Locked(int fd) { return Sys().lock(fd, true) == 0; }

// Where no lock can be had (a network folder without a lock service), a temporary is
// never taken for an abandoned one; a lock that another holds is another answer.
bool NoLocking(int error) { return error != EAGAIN; }

}  // namespace

int TempFile::Create(const std::string& folder, Durability durability, const std::string& kind) {
  Discard();
  m_durability = durability;
  m_finished = false;
  static std::atomic<uint64_t> counter{0};
  const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        static_cast<uint64_t>(CurrentProcessId()) << 40;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    const uint64_t n = (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull ^ seed;
    std::snprintf(name, sizeof name, "%s%s%016llx%s", kTempPrefix, kind.c_str(), static_cast<unsigned long long>(n),
                  kTempSuffix);
    const std::string path = folder + name;
    // Readable too: what a copy in the kernel put there is hashed from there, and a
    // rebuilt fragment is checked through it before it is used.
    if (!m_file.Open(path, File::modeCreateNew | File::modeReadWrite, 0600)) {
      if (m_file.Error() == EEXIST) continue;
      return m_file.Error();
    }
    // Between the creation and the lock another run may take it for abandoned and
    // remove it: then it is no longer linked, and another name is tried.
    if (!Locked(m_file.Handle()) && !NoLocking(errno)) {
      m_file.Close();
      continue;
    }
    Stat st {};
    if (Sys().fstat(m_file.Handle(), &st) == 0 && st.st_nlink == 0) {
      m_file.Close();
      continue;
    }
    m_tempPath = path;
    return 0;
  }
  return EEXIST;
}

int TempFile::Finish(unsigned permissions) {
  if (!m_file.IsOpen()) return EBADF;
  unsigned had = 0;
  // One that a resume adopted may be another user's, who gave it its permissions already.
  const bool given = m_file.GetPermissions(had) && had == (permissions & 0777);
  if (!given && !m_file.SetPermissions(permissions)) {
    const int error = m_file.Error();
    // A file system that cannot hold permission bits says so (FAT, some FUSE mounts),
    // and the file is whole. EPERM is also what a file system that keeps them says when
    // it refuses: that is let go only where there are none to keep.
    if (!(error == ENOSYS || error == EOPNOTSUPP || (error == EPERM && !GetFsInfo(m_tempPath).keepsPermissions)))
      return error;
  }
  if (Flushes() && Sys().fdatasync(m_file.Handle()) != 0) {
    const int error = errno;
    // Nothing to flush to: a file system without a medium of its own says so.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
  }
  m_finished = true;
  return 0;
}

int TempFile::Commit(const std::string& path, unsigned permissions) {
  int error = m_finished ? 0 : Finish(permissions);
  // Renamed while held, so that no other run takes it for abandoned on the way; an
  // adopted one bears no temporary's name, and is closed first where an open file is
  // renamed only if it was made so (Windows).
  if (!error && m_adopted && !m_file.Close()) error = m_file.Error();
  if (!error && Sys().rename(m_tempPath.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    Discard();
    return error;
  }
  m_tempPath.clear();
  m_adopted = false;
  if (!m_file.Close()) return m_file.Error();
  return 0;
}

int TempFile::Discard() {
  m_file.Close();
  m_finished = false;
  m_adopted = false;
  int error = 0;
  if (!m_tempPath.empty()) {
    if (!File::Remove(m_tempPath, &error) && error == ENOENT) error = 0;
    m_tempPath.clear();
  }
  return error;
}

int TempFile::Keep(const std::string& path) {
  if (!m_file.IsOpen()) return EBADF;
  if (Sys().rename(m_tempPath.c_str(), path.c_str()) != 0) return errno;
  m_tempPath = path;
  return 0;
}

int TempFile::Adopt(const std::string& path, Durability durability) {
  Discard();
  if (!m_file.Open(path, File::modeReadWrite | File::modeRegularOnly)) return m_file.Error();
  m_tempPath = path;
  m_durability = durability;
  m_finished = false;
  m_adopted = true;
  return 0;
}

void TempFile::Leave() {
  m_file.Close();
  m_tempPath.clear();
  m_finished = false;
  m_adopted = false;
}

void RemoveStaleTemporaries(const std::string& folder) {
  std::vector<std::string> names;
  if (!ListFolder(folder, names)) return;
  for (const auto& name : names) {
    if (!IsTemporaryName(name)) continue;
    const std::string path = folder + name;
    // Never a link followed or a FIFO waited on.
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) continue;  // held (Windows), gone, or not ours to judge
    Stat st {};
    if (Sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Sys().lock(fd, false) == 0) {
      // Removed while the lock is held, so that a writer that locks it only now sees it
      // unlinked; where an open file cannot be removed (Windows), once closed: nobody
      // opens a temporary again.
      if (Sys().unlink(path.c_str()) != 0) {
        Sys().close(fd);
        Sys().unlink(path.c_str());
        continue;
      }
    }
    Sys().close(fd);
  }
}

int SyncFolder(const std::string& folder) {
  if (Sys().sync_folder(folder.c_str()) == 0) return 0;
  const int error = errno;
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ? 0 : error;
}

}  // namespace varo::platform
