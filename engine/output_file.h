#pragma once
// What the workers need of their output names: whether one may be replaced, and the
// set's lock.
#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/file.h"
#include "platform/lock_file.h"
#include "platform/temp_file.h"

namespace varo {

// Why a final name may not be replaced: 0 when it is free or an ordinary writable
// file; otherwise an errno (EISDIR, EACCES for a read-only file, EEXIST when it is
// the file `keep` itself).
int CheckReplaceable(const std::string& path, const std::string& keep);
// Whether both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// Files are written under temporaries of the platform's (platform/temp_file.h).
using OutputFile = platform::TempFile;
using platform::RemoveStaleTemporaries;

class COperation;

// Holds the lock on the set `name` in `folder` (empty or ending with the path separator)
// for the run: while another run holds it, the operation says "Waiting for another run
// on <name> in <folder>" and waits, until it is free or the operation is cancelled
// (false then). Where no lock can be had (a read-only folder, no lock service) the run
// goes on without one.
bool LockSet(COperation& op, const std::string& folder, const std::string& name, platform::LockFile& lock);
// The locks of a join: on the set `name` where its members lie (`setFolder`) and where it
// is joined (`folder`), taken in one order by every run so that two joins never wait on
// each other; false when cancelled meanwhile.
bool LockJoin(COperation& op, const std::string& setFolder, const std::string& folder, const std::string& name,
              platform::LockFile (&locks)[2]);
// The same for a run without an operation: `say` gets that text once when it has to
// wait, and `going` is asked between tries (false: stop waiting, and false then).
bool LockSet(const std::string& folder, const std::string& name, platform::LockFile& lock,
             const std::function<void(const std::string&)>& say, const std::function<bool()>& going);

}  // namespace varo
