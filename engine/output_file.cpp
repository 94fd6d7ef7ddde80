#include "engine/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/fs_info.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {

int CheckReplaceable(const std::string& path, const std::string& keep) {
  platform::Stat st {};
  if (platform::Sys().stat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // Read-only counts for root too: a rename would otherwise replace it silently.
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) || platform::Sys().access(path.c_str(), W_OK) != 0) return EACCES;
  if (!keep.empty() && SameFile(path, keep)) return EEXIST;
  return 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  platform::Stat sa {}, sb {};
  if (platform::Sys().stat(a.c_str(), &sa) != 0 || platform::Sys().stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

constexpr char kTempPrefix[] = ".varo-";
constexpr char kTempSuffix[] = ".part";

// The process id in a temporary's name ".varo-<pid>-<hex>.part"; 0 for any other name.
int64_t TemporaryOwner(const std::string& name) {
  const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kTempPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0)
    return 0;
  size_t pos = prefix;
  int64_t pid = 0;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && pid < (int64_t{1} << 40))
    pid = pid * 10 + (name[pos++] - '0');
  if (pos == prefix || name[pos] != '-') return 0;
  const size_t hexEnd = name.size() - suffix;
  if (++pos == hexEnd) return 0;
  for (; pos < hexEnd; ++pos) {
    char c = name[pos];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  return pid;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& folder) {
  std::vector<std::string> names;
  if (!platform::ListFolder(folder, names)) return;
  const int64_t self = platform::CurrentProcessId();
  for (const auto& name : names) {
    const int64_t owner = TemporaryOwner(name);
    if (owner == 0 || owner == self || platform::ProcessRunning(owner)) continue;
    platform::Stat st {};
    const std::string path = folder + name;
    if (platform::Sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) platform::File::Remove(path);
  }
}

int OutputFile::Create(const std::string& folder) {
  Discard();
  static std::atomic<uint64_t> counter{0};
  const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    uint64_t n = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull ^ seed;
    std::snprintf(name, sizeof name, "%s%lld-%012llx%s", kTempPrefix,
                  static_cast<long long>(platform::CurrentProcessId()),
                  static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFull), kTempSuffix);
    std::string path = folder + name;
    // Readable too: what a copy in the kernel put there is hashed from there.
    if (m_file.Open(path, platform::File::modeCreateNew | platform::File::modeReadWrite, 0600)) {
      m_tempPath = path;
      return 0;
    }
    if (m_file.Error() != EEXIST) return m_file.Error();
  }
  return EEXIST;
}

int OutputFile::Commit(const std::string& path, unsigned permissions) {
  int error = 0;
  if (!m_file.SetPermissions(permissions)) {
    error = m_file.Error();
    // A file system that cannot hold permission bits says so (FAT, some FUSE mounts),
    // and the file is whole. EPERM is also what a file system that keeps them says when
    // it refuses: that is let go only where there are none to keep.
    if (error == ENOSYS || error == EOPNOTSUPP ||
        (error == EPERM && !platform::GetFsInfo(m_tempPath).keepsPermissions))
      error = 0;
  }
  if (!error && !m_file.Close()) error = m_file.Error();
  if (!error && platform::Sys().rename(m_tempPath.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    Discard();
    return error;
  }
  m_tempPath.clear();
  return 0;
}

void OutputFile::Discard() {
  m_file.Close();
  if (!m_tempPath.empty()) {
    platform::File::Remove(m_tempPath);
    m_tempPath.clear();
  }
}

}  // namespace varo
