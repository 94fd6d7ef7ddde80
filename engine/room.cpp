/*
 * Compares the space a split or join needs with what the destination folder reports, and gives
 * back a refusal or an empty one. StartRefusal picks the split path through SpillRefusal to
 * CheckSpillRoom, or the join path through BuildRefusal to PlanJoin. Both test the largest file
 * size first, then free space, lowering the need for holes and shared extents. They only read file
 * and folder data and keep no state between calls, so an answer holds for the moment it was asked.
 */
#include "engine/room.h"

#include <sys/stat.h>

#include <algorithm>
#include <numeric>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/member_set.h"
#include "engine/naming.h"
#include "engine/operation.h"
#include "platform/fs_info.h"
#include "platform/share.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

std::string TypeName(const platform::FsInfo& fs) { return fs.label.empty() ? fs.type : fs.label; }

// st_blocks counts units of 512 bytes, whatever the file system's block size: 8 gives 4096. For a
// sparse file the result is below st_size.
uint64_t Allocated(const platform::Stat& st) { return static_cast<uint64_t>(st.st_blocks) * 512; }

// Space held by fragments 0 .. count - 1 of an earlier split, which the new ones replace.
uint64_t ReplacedSpace(const std::string& folder, const std::string& bareName, uint64_t count) {
  std::vector<std::string> names;
  // An unlisted folder counts as nothing to replace, which keeps the estimate of the need high.
  if (!platform::ListFolder(folder, names)) return 0;
  uint64_t total = 0;
  for (const std::string& name : names) {
    const FragmentName parsed = ParseFragmentName(name);
    if (!parsed.indexed || parsed.base != bareName || parsed.index >= count) continue;
    platform::Stat st {};
    if (platform::Sys().stat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += Allocated(st);
  }
  return total;
}

}  // namespace

Refusal CheckSpillRoom(const std::string& source, const std::string& folder, const std::string& bareName,
                       uint64_t length, uint64_t allocated, uint64_t partSize) {
  Refusal refusal;
  // Also keeps a zero part size away from the division below.
  if (length == 0 || partSize == 0) return refusal;
  const platform::FsInfo fs = platform::GetFsInfo(folder);
  // The largest fragment decides: a full part, or the whole source when it is shorter than one.
  if (std::min(length, partSize) > fs.maxFileSize) {
    refusal.code = SPILL_PART_TOO_LARGE;
    refusal.text = FailureMessage(PartTooLargeText(folder, fs.maxFileSize, TypeName(fs)));
    return refusal;
  }
  if (!fs.freeKnown) return refusal;
  // Rounded up without adding to the length, which could overflow: 10 bytes in parts of 4 make 2 +
  // 1 = 3.
  const uint64_t count = length / partSize + (length % partSize ? 1 : 0);
  // The fragments keep the source's holes.
  uint64_t needed = std::min(length, allocated);
  // The cheap test comes first; asking about sharing and listing the folder happen only when it
  // fails.
  if (needed <= fs.freeBytes) return refusal;
  if (platform::CanShareInto(source, folder, fs.blockSize)) {
    // Fragments that start on a block boundary of the source share its extents; the
    // others are copied. At most their count of parts is shared.
    const uint64_t step = fs.blockSize / std::gcd(partSize, fs.blockSize);
    // With parts of 6144 and blocks of 4096 the gcd is 2048 and the step 2, so of 5 fragments 0, 2
    // and 4 are aligned: 2 + 1 = 3.
    const uint64_t aligned = count / step + (count % step ? 1 : 0);
    const uint64_t shared = std::min(length, aligned * partSize);
    // Holes and sharing are not added up; the smaller need counts. Length 100, allocated 60 and
    // shared 70 give min(60, 30) = 30.
    needed = std::min(needed, length - std::min(length, shared));
    if (needed <= fs.freeBytes) return refusal;
  }
  // Fragments of an earlier split are replaced one by one, and their space comes free.
  const uint64_t replaced = ReplacedSpace(folder, bareName, count);
  // Capped at the need itself, as an unsigned subtraction would wrap to a huge number.
  needed -= std::min(needed, replaced);
  if (needed <= fs.freeBytes) return refusal;
  refusal.code = OP_NO_ROOM;
  refusal.text = FailureMessage(NoRoomText(folder, fs.freeBytes, needed, true));
  return refusal;
}

Refusal PlanJoin(const std::string& first, const std::string& folder, const std::string& output,
                 const std::vector<JoinPiece>& pieces, JoinPlan& plan) {
  Refusal refusal;
  // Whatever the caller's plan held is dropped first. A refusal for output size leaves it with no
  // sharing and nothing copied.
  plan = JoinPlan();
  plan.shared.assign(pieces.size(), 0);
  uint64_t total = 0, allocated = 0;
  for (const JoinPiece& piece : pieces) {
    total += piece.length;
    allocated += piece.allocated;
  }
  const platform::FsInfo fs = platform::GetFsInfo(folder);
  if (total > fs.maxFileSize) {
    refusal.code = BUILD_OUTPUT_TOO_LARGE;
    refusal.text = FailureMessage(OutputTooLargeText(folder, fs.maxFileSize, TypeName(fs), output, total));
    return refusal;
  }
  plan.copied = total;
  if (total > 0 && platform::CanShareInto(first, folder, fs.blockSize)) {
    plan.share = true;
    plan.copied = 0;
    // Where the current piece begins in the output. Pieces of 4096 and 100 begin at 0 and 4096,
    // and only the second reaches the total of 4196.
    uint64_t offset = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const uint64_t length = pieces[i].length;
      // The output is sized before anything goes in: the last fragment ends it.
      plan.shared[i] = platform::ShareableHead(0, offset, length, offset + length == total, fs.blockSize);
      plan.copied += length - plan.shared[i];
      offset += length;
    }
  }
  // Holes of sparse fragments stay holes.
  const uint64_t needed = std::min(plan.copied, allocated);
  // The plan is complete by now, so it is filled in even when room is refused.
  if (fs.freeKnown && needed > fs.freeBytes) {
    refusal.code = OP_NO_ROOM;
    refusal.text = FailureMessage(NoRoomText(folder, fs.freeBytes, needed, false));
  }
  return refusal;
}

Refusal SpillRefusal(const std::string& source, const std::string& folder, uint64_t partSize) {
  platform::Stat st {};
  if (platform::Sys().stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  // A source shorter than one part is refused for that, whatever the destination.
  if (length < partSize) return {};
  // A part size of 0 gets past the test above, as no length is below it, and goes on as 1.
  return CheckSpillRoom(source, folder, ParseFragmentName(source).base, length, Allocated(st),
                        std::max<uint64_t>(partSize, 1));
}

Refusal ArchiveRefusal(const MemberSet& set, bool* sevenZip) {
  if (set.kind != MemberSet::Foreign) return {};
  const std::string first = set.MemberPath(0);
  switch (SniffArchive(first)) {
    case ArchiveKind::None:
      break;
    case ArchiveKind::SevenZip:
      // Only ever set to true: the caller must start it at false.
      if (sevenZip) *sevenZip = true;
      break;
    case ArchiveKind::Rar:
      return {BUILD_ARCHIVE_VOLUMES, FailureMessage(ArchiveVolumeText(first, "a RAR archive"))};
    case ArchiveKind::SpannedZip:
      return {BUILD_ARCHIVE_VOLUMES, FailureMessage(ArchiveVolumeText(first, "a spanned ZIP archive"))};
  }
  return {};
}

Refusal BuildRefusal(const std::string& fragment, const std::string& folder) {
  const MemberSet set = RecogniseSet(fragment);
  if (!set) return {};
  // Asked before any sizes, so an archive volume is reported as such even when room is short too.
  if (Refusal refusal = ArchiveRefusal(set)) return refusal;
  std::vector<JoinPiece> pieces;
  for (uint64_t index = 0;; ++index) {
    platform::Stat st {};
    const std::string name = set.MemberName(index);
    // The walk ends at the first index with no name or no regular file: with 0, 1 and 3 present,
    // only 0 and 1 are counted.
    if (name.empty()) break;
    const std::string path = set.folder + name;
    if (platform::Sys().stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
    pieces.push_back({static_cast<uint64_t>(st.st_size), Allocated(st)});
  }
  if (pieces.empty()) return {};
  // PlanJoin needs somewhere to put its plan; here only the refusal is used.
  JoinPlan plan;
  return PlanJoin(set.MemberPath(0), folder, folder + set.output, pieces, plan);
}

Refusal StartRefusal(int kind, const std::string& source, const std::string& folder, uint64_t partSize) {
  if (kind == OP_SPILL) return SpillRefusal(source, folder, partSize);
  if (kind == OP_BUILD) return BuildRefusal(source, folder);
  return {};
}

}  // namespace varo
