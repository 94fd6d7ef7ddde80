#pragma once
// A file written under a temporary name beside its final name and renamed to it only
// when complete, so that no partial file ever stands under the final name.
#include <sys/types.h>

#include <string>

#include "platform/file.h"

namespace varo {

// Why a final name may not be replaced: 0 when it is free or an ordinary writable
// file; otherwise an errno (EISDIR, EACCES for a read-only file, EEXIST when it is
// the file `keep` itself).
int CheckReplaceable(const std::string& path, const std::string& keep);
// Whether both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// Removes the temporary files that runs which no longer exist left in `folder`.
void RemoveStaleTemporaries(const std::string& folder);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates a new empty file in `folder` (empty or ending with the path separator), readable by its
  // owner only while it is written; errno on failure.
  int Create(const std::string& folder);
  int Handle() const { return m_file.Handle(); }
  platform::File& Stream() { return m_file; }
  // Where it is written until it is committed.
  const std::string& TempPath() const { return m_tempPath; }
  // Gives it `permissions`, closes it and renames it to `path`; errno on failure (the
  // temporary is then removed).
  int Commit(const std::string& path, unsigned permissions);
  // Closes it, written, so that it can be read by its temporary name (Windows opens no
  // file twice while it is written); Commit opens it again. errno on failure.
  int Close();
  // Closes and removes it, if it is still there.
  void Discard();

 private:
  platform::File m_file;
  std::string m_tempPath;
};

}  // namespace varo
