#include "engine/plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/operation.h"
#include "engine/output_file.h"
#include "engine/recovery/recovery.h"
#include "engine/member_set.h"
#include "platform/file.h"
#include "platform/fs_info.h"
#include "platform/share.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {

uint64_t ListLength(const std::string& bareName, uint64_t count) {
  // Each line is that of fragment 0 with its one hex digit widened to the index's.
  const uint64_t first = ChecksumLine(std::string(64, '0'), FragmentFileName(bareName, 0)).size();
  uint64_t total = first * count;
  for (uint64_t from = 16; from < count && from != 0; from <<= 4) total += count - from;
  return total;
}

namespace {

std::string TypeName(const platform::FsInfo& fs) { return fs.label.empty() ? fs.type : fs.label; }

uint64_t Allocated(const platform::Stat& st) { return static_cast<uint64_t>(st.st_blocks) * 512; }

Refusal Refuse(int code, std::string text, bool destination = false) {
  Refusal refusal;
  refusal.code = code;
  refusal.text = std::move(text);
  refusal.destination = destination;
  return refusal;
}

bool Stands(const std::string& path) {
  platform::Stat st {};
  return platform::Sys().stat(path.c_str(), &st) == 0;
}

uint64_t RoundUp(uint64_t bytes, uint64_t block) {
  return block <= 1 ? bytes : (bytes / block + (bytes % block ? 1 : 0)) * block;
}

// What an earlier split left that this one replaces or removes: its fragments, those
// past the new set's last too, the set's other files, and its recovery files, whatever
// their names. They go before or as the new ones come, and their room comes free.
Room Replaced(const SplitPlan& plan) {
  Room room;
  std::vector<std::string> names;
  if (!platform::ListFolder(plan.folder, names)) return room;
  for (const std::string& name : names) {
    const FragmentName parsed = ParseFragmentName(name);
    const bool fragment = !parsed.recovery && parsed.indexed && platform::SameFolderName(parsed.base, plan.bareName);
    bool extra = false;
    for (const SetFile& file : plan.extras) extra = extra || platform::SameFolderName(file.name, name);
    extra = extra || IsRecoveryFileName(name, plan.bareName);
    if (!fragment && !extra) continue;
    platform::Stat st {};
    if (platform::Sys().stat((plan.folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    room.bytes += Allocated(st);
    ++room.files;
  }
  return room;
}

// The blocks the fragments take, each rounded up to the block. Where the file system
// keeps holes, the fragments keep the source's: only the blocks their data touches count.
uint64_t FragmentBytes(const SplitPlan& plan, const platform::FsInfo& fs, const SourceFacts& facts) {
  const uint64_t block = std::max<uint64_t>(fs.blockSize, 1);
  const uint64_t whole =
      (plan.count - 1) * RoundUp(plan.partSize, block) + RoundUp(plan.FragmentLength(plan.count - 1), block);
  if (!fs.keepsHoles || facts.fd < 0 || facts.allocated >= plan.length) return whole;
  uint64_t total = 0;
  uint64_t fragment = UINT64_MAX;  // the fragment whose blocks were counted last,
  uint64_t counted = 0;            // up to this block of it
  for (uint64_t pos = 0; pos < plan.length;) {
    const off_t data = platform::Sys().lseek(facts.fd, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;
    const off_t hole = data < 0 ? -1 : platform::Sys().lseek(facts.fd, data, SEEK_HOLE);
    if (hole <= data) return whole;  // no map to be had: count it all
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(hole), plan.length);
    for (uint64_t at = static_cast<uint64_t>(data); at < end;) {
      const uint64_t index = at / plan.partSize;
      const uint64_t start = plan.Start(index);
      const uint64_t stop = std::min(end, start + plan.FragmentLength(index));
      uint64_t first = (at - start) / block;
      const uint64_t last = (stop - start) / block + ((stop - start) % block ? 1 : 0);
      if (index == fragment) first = std::max(first, counted);
      if (last > first) total += (last - first) * block;
      fragment = index;
      counted = last;
      at = stop;
    }
    pos = end;
  }
  return std::min(total, whole);
}

// The most a new name takes in a folder's blocks: FAT's long-name entries (32 bytes for
// each 13 characters, and one more), or twice ext4's entry, as its leaves may be half empty.
uint64_t EntryBytes(uint64_t nameLength) {
  return std::max<uint64_t>(32 * ((nameLength + 12) / 13 + 1), 2 * (8 + (nameLength + 3) / 4 * 4));
}

// A name longer than the destination takes fails only once it is made: after the copy.
bool NameTooLong(const std::string& folder, const platform::FsInfo& fs, const std::string& name, Refusal& refusal) {
  const uint64_t length = platform::NameLength(name);
  if (fs.nameMax == 0 || length <= fs.nameMax) return false;
  refusal = Refuse(OP_NAME_TOO_LONG,
                   FailureMessage(NameTooLongText(folder, name, length, fs.nameMax, platform::NameUnits())), true);
  return true;
}

void CheckSpillRoom(SplitPlan& plan, const SourceFacts& facts) {
  const uint64_t partSize = plan.partSize, count = plan.count;
  const platform::FsInfo& fs = plan.fs;
  const std::string lastFragment = FragmentFileName(plan.bareName, count - 1);
  if (NameTooLong(plan.folder, fs, lastFragment, plan.refusal)) return;
  for (const SetFile& file : plan.extras) {
    if (NameTooLong(plan.folder, fs, file.name, plan.refusal)) return;
  }
  if (plan.FragmentLength(0) > fs.maxFileSize) {
    plan.refusal = Refuse(SPILL_PART_TOO_LARGE,
                          FailureMessage(PartTooLargeText(plan.folder, fs.maxFileSize, TypeName(fs))), true);
    return;
  }
  const uint64_t block = fs.blockSize;
  uint64_t extras = 0;
  for (const SetFile& file : plan.extras) extras += RoundUp(file.length, block);
  // The set's lock is a file too while the run goes; one that stands (this run's, or
  // that of a run this one will wait for) counts as free, so that told before the start
  // or by the worker the figures read alike.
  const uint64_t files = count + plan.extras.size() + 1;
  const uint64_t freeFiles = fs.freeFiles + (Stands(plan.folder + LockFileName(plan.bareName)) ? 1 : 0);
  uint64_t entry = 0;  // what a new name takes in the folder
  if (fs.foldersTakeBlocks) {
    uint64_t longest = platform::NameLength(lastFragment);
    for (const SetFile& file : plan.extras) longest = std::max(longest, platform::NameLength(file.name));
    entry = EntryBytes(longest);
  }
  const uint64_t folderBytes = RoundUp(files * entry, block);
  plan.needed.bytes = FragmentBytes(plan, fs, facts) + extras + folderBytes;
  plan.needed.files = files;
  uint64_t needed = plan.needed.bytes;
  const bool roomy = !fs.freeKnown || needed <= fs.freeBytes;
  if (roomy && (!fs.filesKnown || files <= freeFiles)) return;
  if (!roomy && platform::CanShareInto(plan.source, plan.folder, fs.blockSize)) {
    // Fragments that start on a block boundary of the source share its extents; the
    // others are copied.
    const uint64_t step = fs.blockSize / std::gcd(partSize, fs.blockSize);
    const uint64_t aligned = count / step + (count % step ? 1 : 0);
    const uint64_t lastAligned = (count - 1) % step == 0 ? 1 : 0;
    const uint64_t shared = (aligned - lastAligned) * RoundUp(partSize, block) +
                            lastAligned * RoundUp(plan.FragmentLength(count - 1), block);
    needed -= std::min(needed, shared);
  }
  // Fragments of an earlier split are replaced one by one, and their room comes free;
  // their names already stand in the folder.
  const Room replaced = Replaced(plan);
  const uint64_t newFiles = files - std::min(files, replaced.files);
  needed -= std::min(needed, replaced.bytes + folderBytes - RoundUp(newFiles * entry, block));
  if (fs.freeKnown && needed > fs.freeBytes) {
    plan.refusal = Refuse(OP_NO_ROOM, FailureMessage(NoRoomText(plan.folder, fs.freeBytes, needed, true)), true);
    return;
  }
  if (fs.filesKnown && newFiles > freeFiles)
    plan.refusal = Refuse(OP_NO_ROOM, FailureMessage(NoFilesText(plan.folder, freeFiles, newFiles, true)), true);
}

// The members that the set's checksums name, all standing; or, without checksums per
// member, those from 0 up to the first missing one, with none standing beyond it.
void FindMembers(JoinPlan& plan, platform::PauseGate* gate) {
  const bool verify = plan.PerMember();
  const uint64_t listed = plan.checksums.Count();
  const bool foreign = plan.set->Foreign();
  for (uint64_t index = 0; !verify || index < listed; ++index) {
    // Millions of fragments take a while to measure: a pause point for each.
    if (gate && !gate->Wait()) {
      plan.refusal = Refuse(OP_CANCELLED, FailureMessage("cancelled"));
      return;
    }
    platform::Stat st {};
    const std::string path = plan.MemberPath(index);
    if (path.empty()) break;  // past the last name the numbering has
    const bool stands = platform::Sys().stat(plan.ReadPath(index).c_str(), &st) == 0;
    if (stands && !S_ISREG(st.st_mode)) {
      // A FIFO or a device would block the copy or never end.
      plan.refusal =
          Refuse(OP_READ_FAILED, CannotMessage("read", path, S_ISDIR(st.st_mode) ? EISDIR : platform::kNotRegularFile));
      return;
    }
    if (!stands) {
      uint64_t beyond = 0;
      if (verify) {
        plan.refusal =
            Refuse(BUILD_MISSING_LISTED, FailureMessage(foreign ? MemberMissingText(path)
                                                                : MissingListedText(path, plan.checksumPath, listed)));
      } else if (index == 0) {
        // A name that holds ".@" but ends in no fragment's number is not one of a set.
        const FragmentName chosen = ParseFragmentName(plan.chosen);
        plan.refusal = Refuse(BUILD_NO_FIRST, FailureMessage(foreign                               ? MemberMissingText(path)
                                                             : chosen.marked && !chosen.suffixed ? NotAFragmentText(plan.chosen)
                                                                                                 : "first fragment " +
                                                                                                       DisplayName(path) +
                                                                                                       " not found"));
      } else if (plan.set->FindBeyond(index, beyond)) {
        plan.refusal = Refuse(BUILD_GAP, FailureMessage(foreign ? MemberMissingText(path)
                                                                : "fragment " + DisplayName(path) + " is missing, but " +
                                                                      DisplayName(plan.MemberPath(beyond)) + " exists"));
      }
      if (plan.refusal) return;
      break;
    }
    JoinMember member;
    member.length = static_cast<uint64_t>(st.st_size);
    member.offset = plan.total;
    // (A rebuilt member 0 is a temporary, readable by its owner only.)
    if (index == 0 && plan.ReadPath(0) == path) plan.permissions = static_cast<unsigned>(st.st_mode & 0777);
    plan.total += member.length;
    plan.allocated += Allocated(st);
    plan.members.push_back(member);
  }
  if (verify) {
    // A list cut short would verify a short file while the rest of the set stands by.
    const std::string unlisted = plan.set->UnrecordedMemberText(plan.checksumPath, listed);
    if (!unlisted.empty()) plan.refusal = Refuse(BUILD_UNLISTED, FailureMessage(unlisted));
    return;
  }
  if (!plan.Verified() && plan.members.size() >= 2) {
    const std::string notVolume = plan.set->NotAVolumeText(plan.members[0].length, plan.members[1].length);
    if (!notVolume.empty()) {
      plan.refusal = Refuse(BUILD_NOT_A_VOLUME, FailureMessage(notVolume));
      return;
    }
  }
  if (plan.Verified() && plan.checksums.whole && plan.checksums.length >= 0 &&
      static_cast<uint64_t>(plan.checksums.length) != plan.total) {
    // Known wrong before a byte is copied.
    plan.refusal = Refuse(BUILD_DAMAGED, FailureMessage(SizeMismatchText(plan.output, plan.total, plan.checksumPath,
                                                                         static_cast<uint64_t>(plan.checksums.length))));
  }
}

void CheckJoinRoom(JoinPlan& plan) {
  const platform::FsInfo& fs = plan.fs;
  const uint64_t total = plan.total;
  if (NameTooLong(plan.folder, fs, plan.set->OutputName(), plan.refusal)) return;
  if (total > fs.maxFileSize) {
    plan.refusal = Refuse(BUILD_OUTPUT_TOO_LARGE,
                          FailureMessage(OutputTooLargeText(plan.folder, fs.maxFileSize, TypeName(fs), plan.output, total)),
                          true);
    return;
  }
  plan.copied = total;
  if (total > 0 && platform::CanShareInto(plan.ReadPath(0), plan.folder, fs.blockSize)) {
    plan.share = true;
    plan.copied = 0;
    for (JoinMember& member : plan.members) {
      // The output is sized before anything goes in: the last member ends it.
      member.shared = platform::ShareableHead(0, member.offset, member.length, member.offset + member.length == total,
                                              fs.blockSize);
      plan.copied += member.length - member.shared;
    }
  }
  const uint64_t block = std::max<uint64_t>(fs.blockSize, 1);
  plan.needed.bytes = RoundUp(plan.copied, block);
  // Holes of sparse members stay holes; each member's data may reach into one more block.
  if (fs.keepsHoles)
    plan.needed.bytes = std::min(plan.needed.bytes, RoundUp(plan.allocated, block) + plan.members.size() * block);
  // The output, and the set's lock (free already where it stands).
  plan.needed.files = 2;
  if (plan.inPlaceBar.empty()) {
    // Member 0 becomes the output: no new file but the lock. Sharing is tried between
    // the members themselves, where they lie.
    const bool share = total > 0 && platform::CanShareInto(plan.MemberPath(0), platform::FolderOf(plan.MemberPath(0)),
                                                           fs.blockSize);
    plan.inPlaceNeeded.bytes = InPlaceBytes(plan.members, 1, share, fs.blockSize);
    plan.inPlaceNeeded.files = 1;
  }
  const uint64_t freeFiles = fs.freeFiles + (Stands(plan.folder + LockFileName(plan.set->OutputName())) ? 1 : 0);
  if (plan.inPlace) {
    if (fs.freeKnown && plan.inPlaceNeeded.bytes > fs.freeBytes)
      plan.refusal = Refuse(OP_NO_ROOM,
                            FailureMessage(NoRoomInPlaceText(plan.folder, fs.freeBytes, plan.inPlaceNeeded.bytes)), true);
    else if (fs.filesKnown && freeFiles < plan.inPlaceNeeded.files)
      plan.refusal = Refuse(OP_NO_ROOM,
                            FailureMessage(NoFilesText(plan.folder, freeFiles, plan.inPlaceNeeded.files, false)), true);
    return;
  }
  if (fs.freeKnown && plan.needed.bytes > fs.freeBytes) {
    if (plan.inPlaceBar.empty()) {
      plan.refusal = Refuse(OP_NO_ROOM,
                            FailureMessage(NoRoomBothText(plan.folder, fs.freeBytes, plan.needed.bytes,
                                                          plan.inPlaceNeeded.bytes)),
                            true);
      plan.refusal.inPlaceFits = plan.inPlaceNeeded.bytes <= fs.freeBytes;
    } else {
      plan.refusal = Refuse(OP_NO_ROOM, FailureMessage(NoRoomText(plan.folder, fs.freeBytes, plan.needed.bytes, false)),
                            true);
    }
  } else if (fs.filesKnown && freeFiles < plan.needed.files) {
    plan.refusal =
        Refuse(OP_NO_ROOM, FailureMessage(NoFilesText(plan.folder, freeFiles, plan.needed.files, false)), true);
  }
}

// Why the members of `plan` cannot be joined in place; "" when they can. Each member is
// removed once it is in the output, so each must be checked first, and member 0 grows
// into the output where it lies.
std::string InPlaceBar(const JoinPlan& plan) {
  if (plan.set->Foreign()) return "a join in place takes only sets this program split, beside their list";
  if (!plan.PerMember())
    return "a join in place removes the fragments, so it needs their checksum list to check each first";
  const std::vector<JoinMember>& members = plan.members;
  // A resumed run finds where it stopped by the length of one part.
  for (size_t i = 1; i < members.size(); ++i)
    if (members[i].length > members[0].length || (i + 1 < members.size() && members[i].length != members[0].length))
      return "a join in place takes fragments of one length, and " + DisplayName(plan.MemberPath(i)) + " differs";
  const std::string setFolder = platform::FolderOf(plan.MemberPath(0));
  platform::Stat here {}, there {};
  const std::string from = setFolder.empty() ? "." : setFolder, to = plan.folder.empty() ? "." : plan.folder;
  if (platform::Sys().stat(from.c_str(), &here) != 0 || platform::Sys().stat(to.c_str(), &there) != 0 ||
      here.st_dev != there.st_dev)
    return "a join in place stays on the fragments' file system, and " + platform::WithoutTrailingSeparator(to) +
           " is on another";
  if (platform::Sys().access(from.c_str(), W_OK) != 0)
    return CannotText("remove fragments from", platform::WithoutTrailingSeparator(from), errno);
  return {};
}

// What a set is checked against: its list, or a checksum file that travels with it.
class SetChecksumSource : public ChecksumSource {
 public:
  explicit SetChecksumSource(const MemberSet& set) : m_set(set) {}
  SetChecksums Read(platform::PauseGate* gate) const override { return ReadSetChecksums(m_set, gate); }
  std::string ProblemText(const SetChecksums& sums) const override { return ChecksumsProblemText(m_set, sums); }

 private:
  MemberSet m_set;
};

// What every set as RecogniseSet finds it has: its members' names in their folder, and
// its list or checksum file.
class RecognisedSet : public SetKind {
 public:
  explicit RecognisedSet(MemberSet set) : m_set(std::move(set)) {}
  std::string OutputName() const override { return m_set.output; }
  std::string MemberPath(uint64_t index) const override {
    const std::string name = m_set.MemberName(index);
    return name.empty() ? std::string() : m_set.folder + name;
  }
  bool FindBeyond(uint64_t missing, uint64_t& found) const override { return m_set.MemberBeyond(missing, found); }
  std::string UnrecordedMemberText(const std::string& checksumPath, uint64_t listed) const override {
    return UnlistedMemberText(m_set, checksumPath, listed);
  }
  std::unique_ptr<ChecksumSource> Checksums() const override { return std::make_unique<SetChecksumSource>(m_set); }

 protected:
  MemberSet m_set;
};

// Ours: "<name>.@0", "<name>.@1", ... beside its list, with recovery data over them.
class OurKind final : public RecognisedSet {
 public:
  using RecognisedSet::RecognisedSet;
  bool Foreign() const override { return false; }
  Refusal ArchiveRefusal(bool&) const override { return {}; }
  std::string NotAVolumeText(uint64_t, uint64_t) const override { return {}; }
  std::unique_ptr<Repair> RecoveryData(const std::vector<Digest>& digests) const override {
    auto repair = std::make_unique<Repair>(m_set.folder, m_set.output, digests);
    if (!repair->HasFiles()) return nullptr;
    return repair;
  }
};

// One that another tool cut: "<name>.001", "<name>.aa", ... beside its checksum file,
// perhaps the volumes of an archive; no recovery data of ours covers it.
class ForeignKind final : public RecognisedSet {
 public:
  using RecognisedSet::RecognisedSet;
  bool Foreign() const override { return true; }
  Refusal ArchiveRefusal(bool& sevenZip) const override {
    const std::string first = m_set.MemberPath(0);
    switch (SniffArchive(first)) {
      case ArchiveKind::None:
        break;
      case ArchiveKind::SevenZip:
        sevenZip = true;
        break;
      case ArchiveKind::Rar:
        return Refuse(BUILD_ARCHIVE_VOLUMES, FailureMessage(ArchiveVolumeText(first, "a RAR archive")), true);
      case ArchiveKind::SpannedZip:
        return Refuse(BUILD_ARCHIVE_VOLUMES, FailureMessage(ArchiveVolumeText(first, "a spanned ZIP archive")), true);
    }
    return {};
  }
  std::string NotAVolumeText(uint64_t first, uint64_t second) const override {
    // Slicing tools cut every volume but the last to one length: such a ".000" is not one.
    if (m_set.scheme.letters || m_set.scheme.start != 0 || first >= second) return {};
    return NoVolumeText(MemberPath(0), MemberPath(1));
  }
};

}  // namespace

std::unique_ptr<Repair> SetKind::RecoveryData(const std::vector<Digest>&) const { return nullptr; }

std::string JoinPlan::ReadPath(uint64_t index) const {
  for (const StandIn& standIn : standIns)
    if (standIn.index == index) return standIn.path;
  return MemberPath(index);
}

int WriteError(const platform::FsInfo& fs, int error) {
  return error == EPERM && fs.fullAsNotPermitted ? ENOSPC : error;
}

std::string SplitPlan::FragmentPath(uint64_t index) const { return folder + FragmentFileName(bareName, index); }

std::string SplitPlan::ListPath() const { return folder + ListFileName(bareName); }

uint64_t SplitPlan::FragmentLength(uint64_t index) const {
  const uint64_t start = Start(index);
  return start >= length ? 0 : std::min(partSize, length - start);
}

SplitPlan PlanSplit(const std::string& source, const std::string& folder, uint64_t partSize, bool withList,
                    const SourceFacts& facts, unsigned recovery) {
  SplitPlan plan;
  plan.source = source;
  plan.folder = folder;
  plan.bareName = ParseFragmentName(source).base;
  plan.length = facts.length;
  plan.withList = withList;
  if (plan.length == 0) {
    // Nothing could rebuild it, and the older set must stay.
    plan.refusal = Refuse(SPILL_EMPTY_SOURCE, FailureMessage(EmptySourceText(source)));
    return plan;
  }
  if (plan.length < partSize) {
    plan.refusal = Refuse(SPILL_SHORT_SOURCE,
                          FailureMessage(DisplayName(source) + " (" + std::to_string(plan.length) +
                                         " bytes) is shorter than one part (" + std::to_string(partSize) + " bytes)"));
    return plan;
  }
  plan.partSize = std::max<uint64_t>(partSize, 1);
  plan.count = plan.length / plan.partSize + (plan.length % plan.partSize ? 1 : 0);
  // The set's other files, written after the fragments: its list and its recovery data.
  if (withList) plan.extras.push_back({ListFileName(plan.bareName), ListLength(plan.bareName, plan.count)});
  for (SetFile& file : PlannedRecoveryFiles(plan.bareName, plan.length, plan.partSize, recovery)) {
    plan.recovery = recovery;
    plan.extras.push_back(std::move(file));
  }
  plan.fs = platform::GetFsInfo(folder);
  CheckSpillRoom(plan, facts);
  return plan;
}

std::shared_ptr<const SetKind> SetOf(const std::string& chosen) {
  MemberSet set = RecogniseSet(chosen);
  if (!set) {
    // Not a member of any set: taken as ours, whose first fragment is then not found.
    const FragmentName parsed = ParseFragmentName(chosen);
    set = OurSet(parsed.folder, parsed.base);
  }
  if (set.kind == MemberSet::Foreign) return std::make_shared<ForeignKind>(std::move(set));
  return std::make_shared<OurKind>(std::move(set));
}

InPlaceLeft InPlaceLeftOf(const std::string& chosen, const std::string& folder) {
  const std::shared_ptr<const SetKind> set = SetOf(chosen);
  if (set->Foreign()) return InPlaceLeft::Nothing;
  const std::string setFolder = platform::FolderOf(set->MemberPath(0)), name = set->OutputName();
  if (Stands(setFolder + InPlaceFileName(name))) return InPlaceLeft::WorkFile;
  if (Stands(folder + name) && !Stands(set->MemberPath(0)) && Stands(setFolder + ListFileName(name)))
    return InPlaceLeft::Named;
  return InPlaceLeft::Nothing;
}

std::string StandInFor(const std::string& chosen) {
  const std::shared_ptr<const SetKind> set = SetOf(chosen);
  if (set->Foreign()) return {};
  const std::string setFolder = platform::FolderOf(set->MemberPath(0)), name = set->OutputName();
  for (const std::string& path : {setFolder + InPlaceFileName(name), setFolder + ListFileName(name)}) {
    platform::Stat st {};
    if (platform::Sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !Stands(set->MemberPath(0))) return path;
  }
  return {};
}

Refusal CheckJoinOutput(const std::string& output, const std::string& chosen) {
  // Writing it would destroy the very fragment that was chosen.
  if (SameFile(output, chosen))
    return Refuse(BUILD_CANNOT_CREATE,
                  FailureMessage("cannot create " + DisplayName(output) + ": it is the chosen file itself"));
  if (int error = CheckReplaceable(output, {})) return Refuse(BUILD_CANNOT_CREATE, NotReplaceableMessage(output, error));
  return {};
}

namespace {

// The join's members and checksums; with an `output` folder, what it takes there too.
JoinPlan PlanMembers(const std::string& chosen, const std::string* folder, bool withChecksums,
                     platform::PauseGate* gate, std::vector<StandIn> standIns, bool inPlace = false) {
  JoinPlan plan;
  plan.set = SetOf(chosen);
  plan.standIns = std::move(standIns);
  plan.chosen = chosen;
  plan.folder = folder ? *folder : std::string();
  plan.output = plan.folder + plan.set->OutputName();
  // Archive volumes that a join would only garble are refused before anything else.
  if ((plan.refusal = plan.set->ArchiveRefusal(plan.sevenZip))) return plan;
  if (folder && (plan.refusal = CheckJoinOutput(plan.output, chosen))) return plan;

  const std::unique_ptr<ChecksumSource> source = withChecksums ? plan.set->Checksums() : nullptr;
  if (source) {
    plan.checksums = source->Read(gate);
    plan.checksumPath = plan.checksums.path;
  }
  switch (plan.checksums.status) {
    case SetChecksums::Ok:
      break;
    case SetChecksums::Missing:
      plan.note = withChecksums ? kNotVerified : kNotVerifiedByChoice;
      break;
    case SetChecksums::Cancelled:
      plan.refusal = Refuse(OP_CANCELLED, FailureMessage("cancelled"));
      return plan;
    case SetChecksums::Unreadable:
    case SetChecksums::Malformed:
      plan.refusal = Refuse(BUILD_BAD_LIST, FailureMessage(source->ProblemText(plan.checksums)));
      return plan;
  }
  FindMembers(plan, gate);
  if (plan.refusal || !folder) return plan;
  plan.inPlaceBar = InPlaceBar(plan);
  plan.inPlace = inPlace;
  if (inPlace && !plan.inPlaceBar.empty()) {
    plan.refusal = Refuse(BUILD_NOT_IN_PLACE, FailureMessage(plan.inPlaceBar), true);
    return plan;
  }
  // What the destination cannot hold ends the join before anything is written.
  plan.fs = platform::GetFsInfo(plan.folder);
  CheckJoinRoom(plan);
  return plan;
}

}  // namespace

JoinPlan PlanJoin(const std::string& chosen, const std::string& folder, bool withChecksums, platform::PauseGate* gate,
                  std::vector<StandIn> standIns, bool inPlace) {
  return PlanMembers(chosen, &folder, withChecksums, gate, std::move(standIns), inPlace);
}

uint64_t InPlaceBytes(const std::vector<JoinMember>& members, uint64_t from, bool share, uint64_t blockSize) {
  const uint64_t block = std::max<uint64_t>(blockSize, 1);
  uint64_t most = 0;
  for (uint64_t i = from; i < members.size(); ++i) {
    const JoinMember& member = members[static_cast<size_t>(i)];
    // Each lies at its place in the output as member 0's length makes it.
    const uint64_t offset = members.front().length * i;
    const uint64_t shared =
        share ? platform::ShareableHead(0, offset, member.length, i + 1 == members.size(), blockSize) : 0;
    most = std::max(most, RoundUp(member.length - shared, block));
  }
  return most;
}

JoinPlan PlanStreamJoin(const std::string& chosen, bool withChecksums, platform::PauseGate* gate,
                        std::vector<StandIn> standIns) {
  return PlanMembers(chosen, nullptr, withChecksums, gate, std::move(standIns));
}

Refusal SpillRefusal(const std::string& source, const std::string& folder, uint64_t partSize, bool checksums,
                     unsigned recovery) {
  // Only a regular file is opened: opening a FIFO would wait for a writer.
  platform::Stat st {};
  if (platform::Sys().stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  platform::File file;
  if (!file.Open(source, platform::File::modeRead | platform::File::typeBinary) ||
      platform::Sys().fstat(file.Handle(), &st) != 0)
    return {};
  const SplitPlan plan =
      PlanSplit(source, folder, partSize, checksums, {static_cast<uint64_t>(st.st_size), Allocated(st), file.Handle()},
                recovery);
  return plan.refusal.destination ? plan.refusal : Refusal();
}

Refusal BuildRefusal(const std::string& fragment, const std::string& folder, bool checksums, bool inPlace) {
  const JoinPlan plan = PlanJoin(fragment, folder, checksums, nullptr, {}, inPlace);
  return plan.refusal.destination ? plan.refusal : Refusal();
}

Refusal StartRefusal(int kind, const std::string& source, const std::string& folder, uint64_t partSize,
                     bool checksums, unsigned recovery, bool inPlace) {
  if (kind == OP_SPILL) return SpillRefusal(source, folder, partSize, checksums, recovery);
  if (kind == OP_BUILD) return BuildRefusal(source, folder, checksums, inPlace);
  return {};
}

}  // namespace varo
