#pragma once
// Files written under a hidden temporary name beside their final name and renamed to it
// only when complete (and, if asked, on the medium), so that no partial file ever stands
// under a final name. The writer holds a lock on its temporary for as long as it has it
// open: a temporary that nobody holds was left by a run that is gone, whatever machine or
// container it ran in.
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace varo::platform {

enum class Durability {
  Flushed,  // data on the medium before the rename
  Cached,   // left to the system
};

class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { Discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new empty file in `folder` (empty or ending with the path separator),
  // readable by its owner only while it is written, and locks it; errno on failure.
  // `kind` goes into the name (".varo-<kind><hex>.part").
  int Create(const std::string& folder, Durability durability = Durability::Flushed, const std::string& kind = {});
  int Handle() const { return m_file.Handle(); }
  File& Stream() { return m_file; }
  const std::string& Path() const { return m_tempPath; }
  bool Flushes() const { return m_durability == Durability::Flushed; }

  // Gives it `permissions` and puts its data on the medium (when it flushes); errno on
  // failure. Commit does it when it has not been done.
  int Finish(unsigned permissions);
  // Finishes it, renames it to `path` while still holding it and closes it; errno on
  // failure (the temporary is then removed).
  int Commit(const std::string& path, unsigned permissions);
  // Closes and removes it, if it is still there; errno when it could not be removed.
  int Discard();

  // For a run that may be resumed. Keep renames it, still held, to `path`, a name that no
  // other run takes for abandoned; it stays this object's, to commit or discard. Adopt
  // takes such a file that a run left as this object's again, to write on; errno.
  // Leave closes it where it stands, for the resume.
  int Keep(const std::string& path);
  int Adopt(const std::string& path, Durability durability = Durability::Flushed);
  void Leave();

 private:
  File m_file;
  std::string m_tempPath;
  Durability m_durability = Durability::Flushed;
  bool m_finished = false;
  bool m_adopted = false;
};

// Removes the temporaries in `folder` that no run holds.
void RemoveStaleTemporaries(const std::string& folder);

// Puts the folder's entries (the renames into it) on the medium; errno on failure.
int SyncFolder(const std::string& folder);

}  // namespace varo::platform
