#pragma once
// What a split or a join will do, worked out once before anything is written: the set's
// names, lengths and members, what each is checked against, the room it takes on the
// destination, and the refusal if any. The dialog's check before the start, the batch
// run and the workers all go by it; the workers carry it out.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/checksum_file.h"
#include "engine/set_file.h"
#include "platform/fs_info.h"

namespace varo::platform {
class PauseGate;
}

namespace varo {

class Repair;

struct Refusal {
  int code = 0;      // a code of engine/exit_codes.h; 0 when nothing stands in the way
  std::string text;  // the failure text, as the worker ends with it
  // About what the destination can hold or name, or a set that no join rebuilds, which
  // the dialog tells before it starts anything. What else is wrong with the source or
  // the set the worker reports.
  bool destination = false;
  // A join that does not fit, but would in place (removing each fragment once it is in).
  bool inPlaceFits = false;
  explicit operator bool() const { return code != 0; }
};

// What new files take on the destination.
struct Room {
  uint64_t bytes = 0;  // in whole blocks where the block is known
  uint64_t files = 0;  // directory entries, each an inode
};

// The source of a split as measured.
struct SourceFacts {
  uint64_t length = 0;
  uint64_t allocated = 0;  // bytes on disk
  int fd = -1;             // open for reading, to find its holes; -1 none
};

struct SplitPlan {
  std::string source;
  std::string folder;     // empty, or ending with the separator
  std::string bareName;   // the fragments' file name without its suffix
  uint64_t length = 0;
  uint64_t partSize = 1;  // at least 1
  uint64_t count = 0;     // fragments
  bool withList = true;
  unsigned recovery = 0;        // whole fragments the recovery data rebuilds; 0: none
  std::vector<SetFile> extras;  // the list first when withList, then the recovery files
  platform::FsInfo fs;          // the destination's
  Room needed;
  Refusal refusal;

  std::string FragmentPath(uint64_t index) const;
  std::string ListPath() const;
  uint64_t Start(uint64_t index) const { return index * partSize; }
  uint64_t FragmentLength(uint64_t index) const;
};

// Bytes of the checksum list of `count` fragments of `bareName`.
uint64_t ListLength(const std::string& bareName, uint64_t count);

// The split of `source` into `folder` in parts of `partSize` bytes (0: one byte), with
// its list when `withList` and recovery data for `recovery` whole fragments.
SplitPlan PlanSplit(const std::string& source, const std::string& folder, uint64_t partSize, bool withList,
                    const SourceFacts& facts, unsigned recovery = 0);

// A file of checksums for a set's members.
class ChecksumSource {
 public:
  virtual ~ChecksumSource() = default;
  // Each member's digest in member order, or one of the whole joined file; it lists the
  // members it names. `gate`, where given, is a pause point as it reads.
  virtual SetChecksums Read(platform::PauseGate* gate = nullptr) const = 0;
  // Why what Read gave (Unreadable or Malformed) cannot be used, without the prefix.
  virtual std::string ProblemText(const SetChecksums& sums) const = 0;
};

// One kind of set: how its members are named and in what order, what file they make, and
// what they can be checked against. A new kind is one more of these, known to SetOf.
class SetKind {
 public:
  virtual ~SetKind() = default;
  // The file name of what the members make.
  virtual std::string OutputName() const = 0;
  // Member `index`'s path, from 0; empty past the last name its numbering has.
  virtual std::string MemberPath(uint64_t index) const = 0;
  // Cut by another tool: its texts name volumes rather than fragments.
  virtual bool Foreign() const = 0;
  // Volumes of an archive that concatenation does not rebuild (RAR, spanned ZIP) are
  // refused; `sevenZip` is set for 7-Zip volumes, which join into the archive.
  virtual Refusal ArchiveRefusal(bool& sevenZip) const = 0;
  // Unverified, members 0 and 1 of these lengths: the text when member 0 cannot be the
  // set's first volume, else "".
  virtual std::string NotAVolumeText(uint64_t first, uint64_t second) const = 0;
  // The lowest member above `missing` that stands, if any.
  virtual bool FindBeyond(uint64_t missing, uint64_t& found) const = 0;
  // The text for a member beyond the `listed` ones that `checksumPath` (and any other
  // record of the set, such as recovery data) names, or "" when there is none.
  virtual std::string UnrecordedMemberText(const std::string& checksumPath, uint64_t listed) const = 0;
  // What its members are checked against; null when nothing.
  virtual std::unique_ptr<ChecksumSource> Checksums() const = 0;
  // What rebuilds its members that `digests` name, when recovery files of the set stand;
  // null when none do or the kind has none.
  virtual std::unique_ptr<Repair> RecoveryData(const std::vector<Digest>& digests) const;
};

// The set that `chosen`, one of its members, belongs to: ours, or one that another tool
// cut, as RecogniseSet finds it.
std::shared_ptr<const SetKind> SetOf(const std::string& chosen);

// What an interrupted join in place of the set of `chosen` into `folder` left: its work
// file, or the joined file already named beside the set's list, fragment 0 gone.
enum class InPlaceLeft { Nothing, WorkFile, Named };
InPlaceLeft InPlaceLeftOf(const std::string& chosen, const std::string& folder);
// What stands for `chosen` where it is gone: the work file of an interrupted join in
// place of its set, or the set's list where fragment 0 is gone; "" when neither does.
std::string StandInFor(const std::string& chosen);

// A member rebuilt from recovery data: the join reads it from a temporary instead.
struct StandIn {
  uint64_t index = 0;
  std::string path;
};

struct JoinMember {
  uint64_t length = 0;
  uint64_t offset = 0;  // where it goes in the output
  uint64_t shared = 0;  // its first bytes that share the member's extents
};

struct JoinPlan {
  std::shared_ptr<const SetKind> set;
  std::string chosen;
  std::string folder;
  std::string output;                // folder + the set's output name
  std::vector<JoinMember> members;   // in order, all of them
  uint64_t total = 0;
  uint64_t allocated = 0;            // bytes the members take on disk
  unsigned permissions = 0644;       // those of the first member
  std::string checksumPath;          // what the members are checked against, if anything
  SetChecksums checksums;            // Ok when they are
  std::string note;                  // why not, when they are not
  std::vector<StandIn> standIns;     // members read from where they were rebuilt
  bool share = false;                // the output shares extents with the members
  uint64_t copied = 0;               // bytes copied, not shared
  platform::FsInfo fs;               // the destination's
  Room needed;
  bool sevenZip = false;             // the members are 7-Zip volumes
  // In place: the members taken into member 0 where they lie, each removed once it is in.
  bool inPlace = false;              // planned so
  std::string inPlaceBar;            // why it cannot be done; "" when it can
  Room inPlaceNeeded;                // what it takes on the members' file system
  Refusal refusal;

  bool Verified() const { return checksums.status == SetChecksums::Ok; }
  // Each member checked on its own, rather than the whole output against one digest.
  bool PerMember() const { return Verified() && !checksums.whole; }
  std::string MemberPath(uint64_t index) const { return set->MemberPath(index); }
  // Where member `index` is read from: its stand-in, if it has one.
  std::string ReadPath(uint64_t index) const;
};

// The join of the set that `chosen` belongs to into `folder`, checked when `withChecksums`;
// `gate`, where given, is a pause point as it reads the list and measures the members.
// `standIns` are members rebuilt from recovery data, measured and read in their stead.
// `inPlace`: planned as a join in place, whose room and refusal are then its own.
JoinPlan PlanJoin(const std::string& chosen, const std::string& folder, bool withChecksums,
                  platform::PauseGate* gate = nullptr, std::vector<StandIn> standIns = {}, bool inPlace = false);

// The most a join in place takes at once from member `from` on: the blocks of the one
// member being copied in before it is removed, less what shares its extents (`share`).
uint64_t InPlaceBytes(const std::vector<JoinMember>& members, uint64_t from, bool share, uint64_t blockSize);

// The same join onto a stream: no output file, so nothing of a destination is checked.
JoinPlan PlanStreamJoin(const std::string& chosen, bool withChecksums, platform::PauseGate* gate = nullptr,
                        std::vector<StandIn> standIns = {});

// Whether the join's output may be written now: refused when it is the chosen file
// itself or a name that may not be replaced. Checked again before the output is named.
Refusal CheckJoinOutput(const std::string& output, const std::string& chosen);

// errno of a failed write as it should read: a full FAT through FUSE answers EPERM.
int WriteError(const platform::FsInfo& fs, int error);

// For the dialog, before it starts anything: the refusal of what the destination cannot
// hold or name, as the worker would end with it at once. `kind` is OP_SPILL (with
// `partSize` and `recovery`, as PlanSplit) or OP_BUILD. None where the worker reports it
// itself (the source, the set) or where nothing can be told in advance.
Refusal StartRefusal(int kind, const std::string& source, const std::string& folder, uint64_t partSize,
                     bool checksums = true, unsigned recovery = 0, bool inPlace = false);
Refusal SpillRefusal(const std::string& source, const std::string& folder, uint64_t partSize, bool checksums = true,
                     unsigned recovery = 0);
Refusal BuildRefusal(const std::string& fragment, const std::string& folder, bool checksums = true,
                     bool inPlace = false);

}  // namespace varo
