// The join in place: fragment 0 of the set becomes the joined file where it lies, and
// each further fragment is copied (or its extents shared) onto its end and removed once
// it is on the medium there. Beside the set it takes about one fragment, and every byte
// stands in one complete copy at every moment: in its fragment until the joined file
// holds it durably, in the joined file after.
//
// What an interrupted run leaves, and how the next goes on from it: the work file
// "<name>.@joining" holds fragments 0 to p - 1 in full, where p is the lowest fragment
// that still stands, and perhaps some or all of fragment p, which still stands too. All
// fragments but the last are one part long, so p parts is where fragment p goes; with
// only the last one left, the length of a part is what makes the work file hold whole
// parts with fragment 0 in front, its checksum says which. The next run checks what the
// work file holds against the list, cuts it back to p parts and goes on from p.
#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/in_place.h"
#include "engine/naming.h"
#include "engine/operation.h"
#include "engine/output_file.h"
#include "engine/plan.h"
#include "engine/recovery/recovery.h"
#include "engine/verify.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/share.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

class InPlaceJoin {
 public:
  InPlaceJoin(COperation& op, std::string source, std::string folder)
      : m_op(op), m_source(std::move(source)), m_folder(std::move(folder)) {}

  int Run();
  const std::string& Failure() const { return m_failure; }
  const std::string& Note() const { return m_note; }

 private:
  // Plans, checks and (where needed) repairs the whole set, then makes fragment 0 the
  // work file.
  int Start();
  // Goes on from what an interrupted run left: the work file, or (`committed`) the joined
  // file that it had become, the last fragment still beside it.
  int Resume(bool committed);
  // Fragment `index` onto the work file's end, then removed.
  int Append(uint64_t index);
  // The work file takes the joined file's name; the list and the recovery files go.
  int Finish();
  // Rebuilds the bad fragments where they lie; 0, or the failure (`failure` where the
  // recovery data cannot).
  int Repair(const Findings& findings, int failure);
  // What the work file holds of fragments 0 to `upTo` - 1, against the list; 0 or the failure.
  int CheckJoined(uint64_t upTo);

  int Fail(int code, std::string text) {
    m_failure = std::move(text);
    return code;
  }
  // A failure once the work file holds fragments: it says how far the join came.
  int Stopped(int code, const std::string& what) {
    m_failure = FailureMessage(InPlaceStoppedText(what, m_next, m_count, m_work));
    return code;
  }
  int Cancelled() { return m_next > 0 ? Stopped(OP_CANCELLED, "cancelled") : Fail(OP_CANCELLED, FailureMessage("cancelled")); }
  uint64_t Offset(uint64_t index) const { return index * m_part; }
  uint64_t Length(uint64_t index) const { return index + 1 == m_count ? m_last : m_part; }

  COperation& m_op;
  const std::string m_source;
  const std::string m_folder;
  std::shared_ptr<const SetKind> m_set;
  std::string m_setFolder;
  std::string m_work;
  std::string m_output;
  SetChecksums m_sums;
  platform::LockFile m_locks[2];
  platform::File m_out;  // the work file
  uint64_t m_count = 0;
  uint64_t m_part = 0;   // every fragment's length but the last's
  uint64_t m_last = 0;
  uint64_t m_next = 0;   // the first fragment not yet in the work file
  bool m_share = false;
  bool m_committed = false;  // the work file has taken the joined file's name
  uint64_t m_blockSize = 0;
  std::string m_failure;
  std::string m_note;
  std::vector<std::string> m_repaired;
  std::string m_resumed;
};

// A refusal's text as a clause of another failure.
std::string WithoutPrefix(const std::string& failure) {
  const std::string prefix = FailureMessage("");
  return failure.compare(0, prefix.size(), prefix) == 0 ? failure.substr(prefix.size()) : failure;
}

int InPlaceJoin::Run() {
  m_set = SetOf(m_source);
  const std::string name = m_set->OutputName();
  m_setFolder = platform::FolderOf(m_set->MemberPath(0));
  m_work = m_setFolder + InPlaceFileName(name);
  m_output = m_folder + name;
  if (m_set->Foreign())
    return Fail(BUILD_NOT_IN_PLACE, FailureMessage("a join in place takes only sets this program split, beside their list"));
  if (!LockJoin(m_op, m_setFolder, m_folder, name, m_locks)) return Fail(OP_CANCELLED, FailureMessage("cancelled"));
  RemoveStaleTemporaries(m_setFolder);
  if (m_folder != m_setFolder) RemoveStaleTemporaries(m_folder);
  const InPlaceLeft left = InPlaceLeftOf(m_source, m_folder);
  // Stopped after the work file took its name: the joined file is what goes on.
  if (left == InPlaceLeft::Named) m_work = m_output;
  if (int code = left == InPlaceLeft::Nothing ? Start() : Resume(left == InPlaceLeft::Named)) return code;
  if (m_committed) return Finish();
  if (!m_out.Open(m_work, platform::File::modeReadWrite | platform::File::modeRegularOnly))
    return Stopped(OP_WRITE_FAILED, CannotText("write", m_work, m_out.Error()));
  m_share = m_next < m_count && platform::CanShareInto(m_work, m_setFolder, m_blockSize);
  // Only the fragments still to come, and once only: what was joined before is not
  // counted again.
  m_op.SetBytesTotal(m_op.BytesDone() + Offset(m_count - 1) + m_last - Offset(m_next));
  m_op.SetActivity(m_resumed);
  for (; m_next < m_count; ++m_next)
    if (int code = Append(m_next)) return code;
  return Finish();
}

int InPlaceJoin::Start() {
  for (int round = 0;; ++round) {
    const JoinPlan plan = PlanJoin(m_source, m_folder, true, &m_op.Gate(), {}, true);
    // A missing fragment is rebuilt as a damaged one is, found by the same check.
    const bool missing = plan.refusal.code == BUILD_MISSING_LISTED;
    if (plan.refusal && (!missing || round > 0)) return Fail(plan.refusal.code, plan.refusal.text);
    m_sums = plan.checksums;
    // Nothing is removed before every fragment is known good: one found bad later could
    // no longer be rebuilt, its recovery data needing the others.
    m_op.SetActivity("Checking every fragment before the first is removed");
    const Findings findings = CheckFragments(*plan.set, m_sums, 0, &m_op.Gate());
    m_op.SetActivity({});
    if (m_op.Gate().IsCancelled()) return Fail(OP_CANCELLED, FailureMessage("cancelled"));
    if (findings.Empty()) {
      if (missing) return Fail(plan.refusal.code, plan.refusal.text);
      m_count = plan.members.size();
      m_part = plan.members.front().length;
      m_last = plan.members.back().length;
      m_blockSize = plan.fs.blockSize;
      break;
    }
    if (round > 0) return Fail(BUILD_DAMAGED, FailureMessage(FirstFindingText(*plan.set, m_sums, findings)));
    if (int code = Repair(findings, missing ? BUILD_MISSING_LISTED : BUILD_DAMAGED)) return code;
  }
  const std::string first = m_set->MemberPath(0);
  if (platform::Sys().rename(first.c_str(), m_work.c_str()) != 0)
    return Fail(OP_WRITE_FAILED, CannotMessage("rename", first, errno));
  m_next = 1;
  // On the medium before anything is appended: otherwise a power cut could leave
  // fragment 0 under its own name but holding fragment 1 after it.
  if (int error = platform::SyncFolder(m_setFolder)) return Stopped(OP_WRITE_FAILED, CannotText("write", m_work, error));
  return 0;
}

int InPlaceJoin::Repair(const Findings& findings, int failure) {
  const std::unique_ptr<varo::Repair> repair = m_set->RecoveryData(m_sums.ours);
  const std::string first = FirstFindingText(*m_set, m_sums, findings);
  if (!repair) return Fail(failure, FailureMessage(first));
  RecoveryHooks hooks;
  hooks.gate = &m_op.Gate();
  const RepairAssessment assessment = repair->Assess(findings, hooks);
  if (assessment.cancelled) return Fail(OP_CANCELLED, FailureMessage("cancelled"));
  if (!assessment.data) return Fail(failure, FailureMessage(first));
  if (!assessment.possible)
    return Fail(failure, FailureMessage(UnrepairableText(
                             findings, [&](uint64_t index) { return m_set->MemberPath(index); }, assessment.rebuildable,
                             true)));
  hooks.progress = &m_op.BytesDoneCounter();
  // Kept as fragments of the set: on the medium before they take their names.
  hooks.durability = platform::Durability::Flushed;
  m_op.SetBytesTotal(m_op.BytesDone() + 2 * repair->SetLength());
  std::vector<RebuiltFragment> rebuilt;
  const RecoveryOutcome outcome = repair->Rebuild(m_setFolder, hooks, rebuilt);
  if (outcome.code) return Fail(outcome.code, outcome.text);
  // Those of the fragments that stand.
  unsigned permissions = 0644;
  for (uint64_t index = 0; index < m_sums.Count(); ++index) {
    platform::Stat st {};
    if (platform::Sys().stat(m_set->MemberPath(index).c_str(), &st) != 0) continue;
    permissions = static_cast<unsigned>(st.st_mode & 0777);
    break;
  }
  for (RebuiltFragment& piece : rebuilt) {
    const std::string path = m_set->MemberPath(piece.index);
    if (int error = piece.file->Commit(path, permissions)) return Fail(OP_WRITE_FAILED, CannotMessage("write", path, error));
    m_repaired.push_back(RepairedText(path));
  }
  if (int error = platform::SyncFolder(m_setFolder)) return Fail(OP_WRITE_FAILED, CannotMessage("write", m_setFolder, error));
  return 0;
}

int InPlaceJoin::Resume(bool committed) {
  const std::unique_ptr<ChecksumSource> source = m_set->Checksums();
  m_sums = source->Read(&m_op.Gate());
  if (m_sums.status == SetChecksums::Cancelled) return Fail(OP_CANCELLED, FailureMessage("cancelled"));
  if (m_sums.status != SetChecksums::Ok || m_sums.whole) {
    const std::string why = m_sums.status == SetChecksums::Missing ? "its checksum list is gone" : source->ProblemText(m_sums);
    return Fail(BUILD_BAD_LIST, FailureMessage(why + "; " + InPlaceLeftText(m_work)));
  }
  m_count = m_sums.Count();
  // The fragments still standing: those from the lowest one on, every one of them.
  std::vector<uint64_t> lengths;
  uint64_t present = m_count;
  for (uint64_t index = 0; index < m_count; ++index) {
    if (!m_op.Gate().Wait()) return Fail(OP_CANCELLED, FailureMessage("cancelled"));
    platform::Stat st {};
    const std::string path = m_set->MemberPath(index);
    const bool stands = platform::Sys().stat(path.c_str(), &st) == 0;
    if (stands && present == m_count) present = index;
    if (stands && !S_ISREG(st.st_mode)) return Fail(OP_READ_FAILED, CannotMessage("read", path, platform::kNotRegularFile));
    if (!stands && present < m_count)
      return Fail(BUILD_MISSING_LISTED, FailureMessage(MissingListedText(path, m_sums.path, m_count) + "; " +
                                                       InPlaceLeftText(m_work)));
    if (stands) lengths.push_back(static_cast<uint64_t>(st.st_size));
  }
  m_next = present;
  if (committed && present == m_count) {
    // Stopped after the last fragment went, while the list and the recovery files went:
    // every fragment had been checked in the joined file before its name was given.
    m_resumed = InPlaceResumingText(present, m_count);
    m_committed = true;
    return 0;
  }
  // The last fragment goes only once the joined file has its name: until then the work
  // file never stands alone, and its length tells the part's.
  // (A set of one fragment has it in the work file from the start.)
  if (m_count > 1 && (present == m_count || (committed && present + 1 != m_count)))
    return Stopped(BUILD_MISSING_LISTED, MissingListedText(m_set->MemberPath(m_count - 1), m_sums.path, m_count));
  if (present == 0)
    return Fail(BUILD_NOT_IN_PLACE, FailureMessage(DisplayName(m_set->MemberPath(0)) + " stands beside " +
                                                   DisplayName(m_work) + ", which was made from it: keep one of them"));
  platform::File work;
  uint64_t held = 0;
  if (!work.Open(m_work, platform::File::modeRead | platform::File::modeRegularOnly) || !work.GetLength(held))
    return Stopped(OP_READ_FAILED, CannotText("read", m_work, work.Error()));
  work.Close();
  const platform::FsInfo fs = platform::GetFsInfo(m_setFolder);
  m_blockSize = fs.blockSize;
  if (present + 1 < m_count) {
    m_part = lengths.front();
    m_last = lengths.back();
  } else if (m_count == 1) {
    m_part = m_last = held;
  } else {
    // The length of a part is no longer to be measured: of the lengths the work file's
    // can be made of, the one whose first part is fragment 0.
    std::vector<uint64_t> parts;
    const uint64_t before = m_count - 1;
    m_last = lengths.back();
    if (held % before == 0 && !committed) parts.push_back(held / before);
    if (held >= m_last && (held - m_last) % before == 0) parts.push_back((held - m_last) / before);
    uint64_t found = 0;
    for (uint64_t part : parts) {
      if (part == 0 || m_last > part) continue;
      m_part = part;
      if (CheckJoined(1) == 0) {
        found = part;
        break;
      }
      if (m_op.Gate().IsCancelled()) return Cancelled();
    }
    m_part = found;
    if (m_part == 0)
      return Stopped(BUILD_DAMAGED, DisplayName(m_work) + " does not begin with " + DisplayName(m_set->MemberPath(0)) +
                                        " as " + DisplayName(m_sums.path) + " lists it");
  }
  for (size_t i = 0; i < lengths.size(); ++i) {
    const uint64_t index = present + i;
    if (lengths[i] != Length(index) || (index + 1 == m_count && m_last > m_part))
      return Stopped(OP_FILE_CHANGED, ChangedText(m_set->MemberPath(index), false));
  }
  if (held < Offset(present))
    return Stopped(BUILD_DAMAGED, DisplayName(m_work) + " holds " + SizeText(held, false) + ", less than the " +
                                      CountText(present) + " fragments taken in");
  m_resumed = InPlaceResumingText(present, m_count);
  m_op.SetActivity(m_resumed);
  if (committed) {
    // Nothing is left to copy: what it holds is checked whole before the last fragment goes.
    if (held != Offset(m_count - 1) + m_last) return Stopped(BUILD_DAMAGED, ChangedText(m_work, false));
    if (int code = CheckJoined(m_count)) return code;
    m_next = m_count;
    m_committed = true;
    return 0;
  }
  // A resumed join checks what it goes on from as a whole one checks it all: what the
  // work file holds, and the fragments still to come.
  if (int code = CheckJoined(present)) return code;
  const Findings findings = CheckFragments(*m_set, m_sums, 0, &m_op.Gate());
  if (m_op.Gate().IsCancelled()) return Cancelled();
  for (const Finding& run : findings.Runs())
    if (run.index + run.count > present)
      return Stopped(BUILD_DAMAGED, FindingText(*m_set, m_sums, run, std::max(run.index, present)));
  // Whatever was copied of fragment p is copied again; it still stands.
  platform::File out;
  if (!out.Open(m_work, platform::File::modeReadWrite | platform::File::modeRegularOnly) ||
      platform::Sys().ftruncate(out.Handle(), static_cast<off_t>(Offset(present))) != 0)
    return Stopped(OP_WRITE_FAILED, CannotText("write", m_work, out.IsOpen() ? errno : out.Error()));
  out.Close();
  if (Refusal refusal = CheckJoinOutput(m_output, m_source)) return Stopped(refusal.code, WithoutPrefix(refusal.text));
  platform::Stat here {}, there {};
  const std::string to = m_folder.empty() ? "." : m_folder;
  if (platform::Sys().stat(m_work.c_str(), &here) != 0 || platform::Sys().stat(to.c_str(), &there) != 0 ||
      here.st_dev != there.st_dev)
    return Stopped(BUILD_NOT_IN_PLACE, "a join in place stays on the fragments' file system, and " +
                                           platform::WithoutTrailingSeparator(to) + " is on another");
  std::vector<JoinMember> members(static_cast<size_t>(m_count));
  for (uint64_t i = 0; i < m_count; ++i) members[static_cast<size_t>(i)].length = Length(i);
  const bool share = present < m_count && platform::CanShareInto(m_work, m_setFolder, fs.blockSize);
  const uint64_t needed = InPlaceBytes(members, present, share, fs.blockSize);
  if (fs.freeKnown && needed > fs.freeBytes)
    return Stopped(OP_NO_ROOM, NoRoomInPlaceText(m_setFolder, fs.freeBytes, needed));
  return 0;
}

int InPlaceJoin::CheckJoined(uint64_t upTo) {
  platform::File work;
  if (!work.Open(m_work, platform::File::modeRead | platform::File::modeRegularOnly))
    return Stopped(OP_READ_FAILED, CannotText("read", m_work, work.Error()));
  platform::CopyContext context(&m_op.Gate(), nullptr);
  for (uint64_t index = 0; index < upTo; ++index) {
    platform::Digest digest(m_sums.kind);
    const platform::CopyResult result = platform::HashRange(work.Handle(), Offset(index), Length(index), context, digest);
    if (result.status == platform::CopyStatus::Cancelled) return Cancelled();
    if (result.status != platform::CopyStatus::Ok) return Stopped(OP_READ_FAILED, CannotText("read", m_work, result.error));
    if (result.bytes != Length(index) || digest.Finish() != m_sums.Expected(index))
      return Stopped(BUILD_DAMAGED, DisplayName(m_work) + " does not hold " + DisplayName(m_set->MemberPath(index)) +
                                        " as " + DisplayName(m_sums.path) + " lists it");
  }
  return 0;
}

int InPlaceJoin::Append(uint64_t index) {
  if (!m_op.Gate().Wait()) return Cancelled();
  const std::string path = m_set->MemberPath(index);
  const uint64_t offset = Offset(index), length = Length(index);
  platform::File fragment;
  uint64_t measured = 0;
  if (!fragment.Open(path, platform::File::modeRead | platform::File::modeRegularOnly) || !fragment.GetLength(measured))
    return Stopped(OP_READ_FAILED, CannotText("read", path, fragment.Error()));
  if (measured != length) return Stopped(OP_FILE_CHANGED, ChangedText(path, false));
  const int out = m_out.Handle();
  // Whatever goes wrong on the way, the work file is cut back to what it held: the
  // fragment still stands.
  auto undo = [&](int code, const std::string& what) {
    platform::Sys().ftruncate(out, static_cast<off_t>(offset));
    return Stopped(code, what);
  };
  const uint64_t shared =
      m_share ? platform::ShareableHead(0, offset, length, index + 1 == m_count, m_blockSize) : 0;
  // Sized at once to the fragment's end, so that a kill on the way leaves the work file
  // at one of two lengths, and its space reserved: a full disk fails here, not midway.
  if (shared < length && platform::Sys().fallocate(out, 0, static_cast<off_t>(offset + shared),
                                                   static_cast<off_t>(length - shared)) != 0) {
    const int error = errno;
    if (error != EOPNOTSUPP && error != ENOSYS && !platform::LengthensOnlyByWriting(error))
      return undo(error == ENOSPC ? OP_NO_ROOM : OP_WRITE_FAILED, CannotText("write", m_work, error));
  }
  if (!platform::ExtendTo(out, offset + length)) {
    const int error = errno;
    return undo(error == ENOSPC ? OP_NO_ROOM : OP_WRITE_FAILED, CannotText("write", m_work, error));
  }
  platform::CopyContext context(&m_op.Gate(), &m_op.BytesDoneCounter());
  // Written back as it goes, so that the flush before the removal finds little left.
  context.SetWriteback(true);
  platform::Digest digest(m_sums.kind);
  // The digest is of what the work file holds once the copy is done.
  const platform::CopyResult result =
      platform::ShareOrCopyRange(fragment.Handle(), 0, out, offset, length, shared, context, &digest);
  switch (result.status) {
    case platform::CopyStatus::Ok:
      break;
    case platform::CopyStatus::Cancelled:
      return undo(OP_CANCELLED, "cancelled");
    case platform::CopyStatus::ReadFailed:
      return undo(OP_READ_FAILED, CannotText("read", path, result.error));
    case platform::CopyStatus::NoBuffer:
      return undo(BUILD_NO_BUFFER, "cannot allocate the copy buffer");
    case platform::CopyStatus::WriteFailed:
      return undo(result.error == ENOSPC ? OP_NO_ROOM : OP_WRITE_FAILED, CannotText("write", m_work, result.error));
  }
  if (result.bytes != length) return undo(OP_FILE_CHANGED, ChangedText(path, false));
  if (digest.Finish() != m_sums.Expected(index)) return undo(BUILD_DAMAGED, DamagedText(path, m_sums.path));
  // The fragment goes only once what took its place is on the medium, whatever
  // --no-sync says: after its removal nothing else holds those bytes.
  if (platform::Sys().fdatasync(out) != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return undo(OP_WRITE_FAILED, CannotText("write", m_work, errno));
  fragment.Close();
  if (index + 1 == m_count) return 0;
  if (platform::Sys().unlink(path.c_str()) != 0) return Stopped(OP_WRITE_FAILED, CannotText("remove", path, errno));
  return 0;
}

int InPlaceJoin::Finish() {
  m_op.SetActivity({});
  if (!m_committed) {
    if (Refusal refusal = CheckJoinOutput(m_output, m_source)) return Stopped(refusal.code, WithoutPrefix(refusal.text));
    // Closed first: some systems rename no open file.
    if (m_out.IsOpen() && platform::Sys().fdatasync(m_out.Handle()) != 0 && errno != EINVAL && errno != ENOSYS &&
        errno != EOPNOTSUPP)
      return Stopped(OP_WRITE_FAILED, CannotText("write", m_work, errno));
    m_out.Close();
    if (platform::Sys().rename(m_work.c_str(), m_output.c_str()) != 0)
      return Stopped(OP_WRITE_FAILED, CannotText("rename", m_work, errno));
    // On the medium before the last fragment goes, which until then tells the next run
    // where it stands.
    if (int error = platform::SyncFolder(m_folder)) return Fail(OP_WRITE_FAILED, CannotMessage("write", m_output, error));
    if (m_setFolder != m_folder) platform::SyncFolder(m_setFolder);
  }
  const std::string last = m_set->MemberPath(m_count - 1);
  if (m_count > 1 && platform::Sys().unlink(last.c_str()) != 0 && errno != ENOENT)
    return Fail(OP_WRITE_FAILED, CannotMessage("remove", last, errno));
  // They described fragments that are no more: a list naming them would only report
  // the set missing, and the recovery data can rebuild nothing without them.
  const std::string base = m_set->OutputName();
  uint64_t removedRecovery = 0;
  std::vector<std::string> names;
  if (platform::ListFolder(m_setFolder, names)) {
    for (const std::string& name : names)
      if (IsRecoveryFileName(name, base) && platform::File::Remove(m_setFolder + name)) ++removedRecovery;
  }
  platform::File::Remove(m_sums.path);
  for (const std::string& line : m_repaired) m_note += line + "\n";
  if (!m_resumed.empty()) m_note += m_resumed + "\n";
  m_note += JoinedInPlaceText(m_count, m_sums.path, removedRecovery);
  return EXIT_SUCCESS_CODE;
}

}  // namespace

int JoinInPlace(COperation& op, const std::string& source, const std::string& folder, std::string& failure,
                std::string& note) {
  InPlaceJoin join(op, source, folder);
  const int code = join.Run();
  op.SetActivity({});
  failure = join.Failure();
  note = join.Note();
  return code;
}

}  // namespace varo
