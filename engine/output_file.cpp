#include "engine/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/sys.h"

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

int OutputFile::Create(const std::string& folder) {
  Discard();
  static std::atomic<uint64_t> counter{0};
  const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    uint64_t n = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull ^ seed;
    std::snprintf(name, sizeof name, ".varo-%d-%012llx.part", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFull));
    std::string path = folder + name;
    if (m_file.Open(path, platform::File::modeCreateNew | platform::File::modeWrite)) {
      m_tempPath = path;
      return 0;
    }
    if (m_file.Error() != EEXIST) return m_file.Error();
  }
  return EEXIST;
}

int OutputFile::Commit(const std::string& path) {
  int error = 0;
  if (!m_file.Close()) error = m_file.Error();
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
