#pragma once
// Recovery data of a set: PAR 2.0 recovery files over its fragments, written by the
// split, and the rebuilding of missing or damaged fragments from them (whoever made
// the files: this program or stock PAR 2.0 tools).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/checksum_list.h"
#include "engine/findings.h"
#include "engine/output_file.h"
#include "engine/set_file.h"
#include "platform/temp_file.h"
#include "platform/thread.h"

namespace varo {

// The recovery data a split writes unless told otherwise: what rebuilds one whole
// fragment, but never more than a third of the set's slices, so that a set of one or two
// fragments carries what mends scattered damage rather than a copy or half of one. A
// value of its own, not a count of fragments (those go up to a few thousand).
constexpr unsigned kDefaultRecovery = 0xFFFFFFFFu;
// Slices per part: a fraction of a part, so that scattered damage in several fragments
// is repaired too; few enough that the data is computed in the time of the copy.
constexpr uint64_t kSlicesPerPart = 16;
// The format numbers at most this many input slices, and a slice lies in one fragment:
// a set of more fragments carries no recovery data.
constexpr uint64_t kMaxRecoveredFragments = 32768;

struct RecoveryHooks {
  platform::PauseGate* gate = nullptr;      // paused and cancelled at its pause points
  const std::atomic<bool>* stop = nullptr;  // once true, the work ends as if cancelled
  std::atomic<uint64_t>* progress = nullptr;  // bytes of input worked through
  unsigned threads = 0;                     // 0: one per core, up to 16
  size_t memory = 24u << 20;                // the buffers' bound: with the program, under 64 MiB
  platform::Durability durability = platform::Durability::Flushed;  // of the files written
  // Where the written gets the CRC-32 of each source's bytes as read, for the caller to
  // check against what it wrote from them.
  std::vector<uint32_t>* crcs = nullptr;
};

struct RecoveryOutcome {
  int code = 0;  // 0, or a code of engine/exit_codes.h; OP_FILE_CHANGED (without a text)
                 // when the sources' bytes were not the same at every read
  std::string text;
  std::string reason;  // the text without the failure's prefix
};

// One fragment as the recovery data sees it: `length` bytes of `fd` from `offset`.
struct RecoverySource {
  std::string name;  // its file name
  int fd = -1;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string readPath;  // what `fd` reads, for a failure (the fragment itself when empty)
};

// A recovery file written under a temporary name, to be committed as `name`.
struct PendingRecoveryFile {
  std::string name;  // file name, no folder
  std::unique_ptr<OutputFile> file;
};

// The recovery files, index first, that a split of `length` bytes in parts of
// `partSize` writes for the set `base` to rebuild `fragments` whole fragments (or
// kDefaultRecovery's amount): their
// names and lengths, for the plan's checks of names and room. None when `fragments` is 0
// or the set has too many fragments for recovery data.
std::vector<SetFile> PlannedRecoveryFiles(const std::string& base, uint64_t length, uint64_t partSize,
                                          unsigned fragments);

// Writes the recovery files of the set `base` over `sources` (in index order) as
// temporaries in `folder`; `files` gets them, index file first.
RecoveryOutcome WriteRecoveryFiles(const std::vector<RecoverySource>& sources, uint64_t partSize,
                                   unsigned fragments, const std::string& folder, const std::string& base,
                                   const RecoveryHooks& hooks, std::vector<PendingRecoveryFile>& files);

// Removes the recovery files of the set `base` in `folder`; false (the first errno in
// *error, its path in *path) when one cannot go.
bool RemoveRecoveryFiles(const std::string& folder, const std::string& base, int* error, std::string* path);

// What the recovery files beside a set can do for its bad fragments.
struct RepairAssessment {
  bool data = false;        // usable recovery data for this set was found
  uint64_t rebuildable = 0;  // how many of the bad fragments it can rebuild at most
  bool possible = false;    // all of them at once
  bool cancelled = false;   // the assessment stopped at a pause point of `hooks`
};

// A fragment rebuilt into a temporary file, checked against the list.
struct RebuiltFragment {
  uint64_t index = 0;
  std::unique_ptr<OutputFile> file;
};

class Repair {
 public:
  // The set `base` in `folder` (empty or ending with the separator), its list's digests,
  // which it reads where they stand: they outlive it.
  Repair(std::string folder, std::string base, const std::vector<Digest>& digests);
  ~Repair();
  Repair(const Repair&) = delete;
  Repair& operator=(const Repair&) = delete;

  // Whether any recovery file of the set stands beside it.
  bool HasFiles() const;
  // Reads the recovery files and looks at the bad fragments, pausing and stopping as
  // `hooks` say.
  RepairAssessment Assess(const Findings& bad, const RecoveryHooks& hooks = {});
  // Bytes a rebuild reads: the described fragments' length (0 before an assessment).
  uint64_t SetLength() const;
  // Rebuilds the fragments of the last assessment into temporaries in `tempFolder`, each
  // checked against its digest; what fails the list is rebuilt again from another
  // consistent version of the recovery data, where one also fits the set.
  RecoveryOutcome Rebuild(const std::string& tempFolder, const RecoveryHooks& hooks,
                          std::vector<RebuiltFragment>& rebuilt);

  // What it knows between its assessment and its rebuild: the recovery code's own
  // (engine/recovery/repair_data.h), opaque to everyone else.
  struct Data;

 private:
  std::unique_ptr<Data> m_data;
};

inline constexpr char kRepairableText[] = "The set can be repaired from recovery data";
// Said where the recovery data covers the bad fragments but the trial rebuild that would
// promise it could not be written; the reason follows in parentheses.
inline constexpr char kRepairUntriedText[] =
    "The recovery data covers the missing and damaged fragments; a trial rebuild could not be made";
// "Repaired <fragment> from recovery data".
std::string RepairedText(const std::string& fragment);
// The lines of `count` repairs told as one, where a line is too little room for them.
std::string RepairedText(const std::vector<std::string>& lines);
// "2 fragments are missing or damaged (x.@1, x.@8); the recovery data can rebuild 1",
// without the prefix; `memberPath` gives a bad member's path from its index. Without
// `data`: "there is no recovery data for the set", or where recovery files stand beside
// it (`files`) "the recovery files beside it do not fit the set".
std::string UnrepairableText(const Findings& bad, const std::function<std::string(uint64_t)>& memberPath,
                             uint64_t rebuildable, bool data, bool files = false);

}  // namespace varo
