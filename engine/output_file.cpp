/*
 * Vets output names before they are replaced and makes runs on one set take turns through a lock
 * file. LockJoin takes up to two locks through the operation's LockSet, which wraps the polling
 * one and supplies the pause gate and the activity text.
 */
#include "engine/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "engine/naming.h"
#include "engine/operation.h"
#include "platform/path.h"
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
  // Equal spellings match without a stat, so this holds even where no such file exists.
  if (a == b) return true;
  platform::Stat sa {}, sb {};
  if (platform::Sys().stat(a.c_str(), &sa) != 0 || platform::Sys().stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool LockSet(const std::string& folder, const std::string& name, platform::LockFile& lock,
             const std::function<void(const std::string&)>& say, const std::function<bool()>& going) {
  const std::string path = folder + LockFileName(name);
  // Only EAGAIN means another run holds it; any other result lets the run proceed, so true does
  // not prove that a lock is held.
  if (lock.TryAcquire(path) != EAGAIN) return true;
  std::string shown = platform::WithoutTrailingSeparator(folder);
  if (shown.empty() || shown == ".") shown = platform::CurrentFolder();
  say("Waiting for another run on " + name + " in " + shown);
  while (going()) {
    if (lock.TryAcquire(path) != EAGAIN) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool LockSet(COperation& op, const std::string& folder, const std::string& name, platform::LockFile& lock) {
  const bool held = LockSet(
      folder, name, lock, [&op](const std::string& text) { op.SetActivity(text); },
      [&op] { return op.Gate().Wait(); });
  op.SetActivity({});
  return held;
}

bool LockJoin(COperation& op, const std::string& setFolder, const std::string& folder, const std::string& name,
              platform::LockFile (&locks)[2]) {
  std::string folders[2] = {setFolder, folder};
  // Joins from a/ to b/ and from b/ to a/ both lock a/ first.
  if (folders[1] < folders[0]) std::swap(folders[0], folders[1]);
  // The folders are compared through their lock files, so the first must be taken before the
  // second is looked at.
  for (int i = 0; i < 2; ++i) {
    // One folder by two names has one lock, which this run would wait on for ever.
    if (i == 1 && SameFile(folders[0] + LockFileName(name), folders[1] + LockFileName(name))) break;
    // On cancellation a lock already taken stays in the caller's array.
    if (!LockSet(op, folders[i], name, locks[i])) return false;
  }
  return true;
}

}  // namespace varo
