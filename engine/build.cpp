// The join worker: rebuilds a file from members 0, 1, 2, ... of the chosen member's set,
// ours or one cut by another tool.
#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <memory>
#include <mutex>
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
#include "engine/streams.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/share.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

class Build {
 public:
  Build(COperation& op, std::string source, std::string folder)
      : m_op(op), m_source(std::move(source)), m_folder(std::move(folder)) {}

  int Run();
  const std::string& Failure() const { return m_outcome.text; }
  const std::string& Note() const { return m_note; }

 private:
  // Plans the join, with the fragments rebuilt so far standing in, and carries it out.
  int Join();
  // Fragment `index` rebuilt from recovery data, if it was.
  OutputFile* Rebuilt(uint64_t index) const;
  // Rebuilds the bad fragments from recovery data; 0, or `failure` when it cannot.
  // `missingOnly` takes the missing fragments for all the bad ones, without hashing the
  // others first (the join hashes them anyway).
  int RepairFragments(int failure, bool missingOnly);
  bool CopyPiece(uint64_t index, platform::CopyContext& context);
  // After the copy: the whole output against its one checksum.
  int CheckWhole();
  // Sizes the output to `total` and, if `reserve`, reserves space for what is copied
  // rather than shared; errno on failure.
  int ReserveCopied(uint64_t total, bool reserve);
  void Fail(uint64_t index, int code, std::string text) { m_outcome.Fail(index, code, std::move(text)); }

  COperation& m_op;
  const std::string m_source;
  const std::string m_folder;
  JoinPlan m_plan;
  // A whole-output check: CRC-32s of each piece combined afterwards where the system can,
  // else one digest fed in order by a single stream.
  bool m_combine = false;
  std::vector<std::string> m_pieceCrcs;
  std::unique_ptr<platform::Digest> m_wholeDigest;
  platform::LockFile m_locks[2];  // the set's where it is read and where it is rebuilt
  OutputFile m_out;

  StreamOutcome m_outcome;
  std::string m_note;  // whether and against what the fragments were verified
  std::vector<RebuiltFragment> m_rebuilt;
  std::vector<std::string> m_repaired;  // the lines that tell of them
};

OutputFile* Build::Rebuilt(uint64_t index) const {
  for (const RebuiltFragment& piece : m_rebuilt)
    if (piece.index == index) return piece.file.get();
  return nullptr;
}

int Build::RepairFragments(int failure, bool missingOnly) {
  m_rebuilt.clear();
  m_repaired.clear();
  const std::unique_ptr<Repair> repair = m_plan.set->RecoveryData(m_plan.checksums.ours);
  if (!repair) return failure;
  Findings findings;
  if (missingOnly) {
    for (uint64_t index = 0; index < m_plan.checksums.Count(); ++index) {
      if (!m_op.Gate().Wait()) break;
      platform::Stat st {};
      if (platform::Sys().stat(m_plan.MemberPath(index).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        findings.Add(index, Finding::Missing);
    }
  } else {
    findings = CheckFragments(*m_plan.set, m_plan.checksums, 0, &m_op.Gate());
  }
  // A list of millions of absent fragments takes a while to look through.
  if (m_op.Gate().IsCancelled()) {
    m_outcome.text = FailureMessage("cancelled");
    return OP_CANCELLED;
  }
  if (findings.Empty()) return failure;
  RecoveryHooks hooks;
  hooks.gate = &m_op.Gate();
  const RepairAssessment assessment = repair->Assess(findings, hooks);
  if (assessment.cancelled) {
    m_outcome.text = FailureMessage("cancelled");
    return OP_CANCELLED;
  }
  if (!assessment.data) return failure;
  if (!assessment.possible) {
    m_outcome.text = FailureMessage(UnrepairableText(
        findings, [&](uint64_t index) { return m_plan.MemberPath(index); }, assessment.rebuildable, true));
    return failure;
  }
  hooks.progress = &m_op.BytesDoneCounter();
  // Rebuilt fragments of a join are read and removed, never kept: nothing to flush.
  hooks.durability = platform::Durability::Cached;
  // The bar covers the rebuild (a read of the set) and the join after it.
  m_op.SetBytesTotal(m_op.BytesDone() + 2 * repair->SetLength());
  const RecoveryOutcome outcome = repair->Rebuild(m_folder, hooks, m_rebuilt);
  if (outcome.code) {
    m_rebuilt.clear();
    m_outcome.text = outcome.text;
    return outcome.code;
  }
  for (const RebuiltFragment& piece : m_rebuilt) m_repaired.push_back(RepairedText(m_plan.MemberPath(piece.index)));
  return 0;
}

bool Build::CopyPiece(uint64_t index, platform::CopyContext& context) {
  if (!m_op.Gate().Wait()) {
    Fail(index, OP_CANCELLED, FailureMessage("cancelled"));
    return false;
  }
  const JoinMember& piece = m_plan.members[static_cast<size_t>(index)];
  const bool verify = m_plan.Verified();
  const std::string path = m_plan.MemberPath(index);
  platform::Digest own(m_plan.checksums.kind);
  // A single stream feeds the whole output's digest in order; otherwise each piece has its own.
  platform::Digest& digest = m_wholeDigest ? *m_wholeDigest : own;
  if (piece.length > 0) {
    platform::File fragment;
    uint64_t length = 0;
    // A rebuilt one is read through the handle it was written with.
    OutputFile* rebuilt = Rebuilt(index);
    platform::File& in = rebuilt ? rebuilt->Stream() : fragment;
    if ((!rebuilt && !fragment.Open(path, platform::File::modeRead | platform::File::typeBinary |
                                              platform::File::modeRegularOnly)) ||
        !in.GetLength(length)) {
      Fail(index, OP_READ_FAILED, CannotMessage("read", path, in.Error()));
      return false;
    }
    platform::CopyResult result =
        platform::ShareOrCopyRange(in.Handle(), 0, m_out.Handle(), piece.offset, piece.length, piece.shared,
                                   context, verify ? &digest : nullptr);
    if (result.status == platform::CopyStatus::WriteFailed) result.error = WriteError(m_plan.fs, result.error);
    if (!CopyOk(result, index, m_outcome, BUILD_NO_BUFFER, path, m_plan.output)) return false;
    if (length != piece.length || result.bytes != length) {
      Fail(index, OP_FILE_CHANGED, FailureMessage(ChangedText(path, false)));
      return false;
    }
  }
  if (!verify || m_wholeDigest) return true;
  const std::string found = digest.Finish();
  if (m_plan.checksums.whole) {
    m_pieceCrcs[static_cast<size_t>(index)] = found;
  } else if (found != m_plan.checksums.Expected(index)) {
    Fail(index, BUILD_DAMAGED, FailureMessage(DamagedText(path, m_plan.checksumPath)));
    return false;
  }
  return true;
}

int Build::CheckWhole() {
  if (!m_plan.Verified() || !m_plan.checksums.whole) return 0;
  std::string digest;
  if (m_combine) {
    uint32_t crc = 0;
    for (size_t i = 0; i < m_plan.members.size(); ++i) {
      const uint32_t piece = static_cast<uint32_t>(std::stoul(m_pieceCrcs[i], nullptr, 16));
      if (i == 0) {
        crc = piece;
      } else {
        platform::CombineCrc32(crc, piece, m_plan.members[i].length);
      }
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    digest = text;
  } else {
    digest = m_wholeDigest->Finish();
  }
  if (digest == m_plan.checksums.digests.front()) return 0;
  m_outcome.text = FailureMessage(DamagedText(m_plan.output, m_plan.checksumPath));
  return BUILD_DAMAGED;
}

int Build::ReserveCopied(uint64_t total, bool reserve) {
  if (!platform::ExtendTo(m_out.Handle(), total)) return errno;
  for (const JoinMember& piece : m_plan.members) {
    const uint64_t copied = piece.length - piece.shared;
    if (!reserve || copied == 0) continue;
    if (platform::Sys().fallocate(m_out.Handle(), FALLOC_FL_KEEP_SIZE,
                                  static_cast<off_t>(piece.offset + piece.shared), static_cast<off_t>(copied)) != 0) {
      if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
      return errno;
    }
  }
  return 0;
}

int Build::Run() {
  const std::shared_ptr<const SetKind> set = SetOf(m_source);
  const std::string name = set->OutputName();
  bool sevenZip = false;
  // Archive volumes are refused before any lock is taken.
  if (Refusal refusal = set->ArchiveRefusal(sevenZip)) {
    m_outcome.text = refusal.text;
    return refusal.code;
  }
  if (!LockJoin(m_op, platform::FolderOf(set->MemberPath(0)), m_folder, name, m_locks)) {
    m_outcome.text = FailureMessage("cancelled");
    return OP_CANCELLED;
  }
  // What an interrupted join in place holds is the set's data: only a join in place
  // goes on with it.
  const std::string work = platform::FolderOf(set->MemberPath(0)) + InPlaceFileName(name);
  platform::Stat st {};
  if (platform::Sys().stat(work.c_str(), &st) == 0) {
    m_outcome.text = FailureMessage(InPlaceLeftText(work));
    return BUILD_NOT_IN_PLACE;
  }
  RemoveStaleTemporaries(m_folder);
  int code = Join();
  // Missing or damaged: again with what the recovery data rebuilds, if it can. Missing
  // fragments are rebuilt first without hashing the others; should one of those be
  // damaged too, the second round finds every bad one.
  for (int round = 0; round < 2 && m_plan.Verified(); ++round) {
    // A fragment that cannot be read (a bad sector, no permission) is as lost as a
    // missing one; a rebuilt one that cannot be read is not the set's fault.
    const uint64_t at = m_outcome.failIndex;
    const bool unreadable = code == OP_READ_FAILED && at < m_plan.members.size() && !Rebuilt(at);
    if (code != BUILD_MISSING_LISTED && code != BUILD_DAMAGED && !unreadable) return code;
    m_out.Discard();
    const bool missingOnly = round == 0 && code == BUILD_MISSING_LISTED;
    if (int failed = RepairFragments(code, missingOnly)) {
      if (missingOnly && failed != OP_CANCELLED) continue;
      return failed;
    }
    m_outcome.code = 0;
    m_outcome.failIndex = UINT64_MAX;
    m_outcome.text.clear();
    code = Join();
  }
  return code;
}

int Build::Join() {
  std::vector<StandIn> standIns;
  for (const RebuiltFragment& piece : m_rebuilt) standIns.push_back({piece.index, piece.file->Path()});
  // Every fragment is measured first, so that each can be copied to its place at once.
  m_plan = PlanJoin(m_source, m_folder, m_op.Checksums(), &m_op.Gate(), std::move(standIns));
  if (m_plan.refusal) {
    m_outcome.text = m_plan.refusal.text;
    return m_plan.refusal.code;
  }
  const bool verify = m_plan.Verified();
  const uint64_t total = m_plan.total;
  const uint64_t allocated = m_plan.allocated;  // less than total for sparse fragments
  if (verify && m_plan.checksums.whole) {
    uint32_t probe = 0;
    m_combine = m_plan.checksums.kind == platform::DigestKind::Crc32 && platform::CombineCrc32(probe, 0, 0);
    if (m_combine) {
      m_pieceCrcs.resize(m_plan.members.size());
    } else {
      m_wholeDigest = std::make_unique<platform::Digest>(m_plan.checksums.kind);
    }
  }

  if (int error = m_out.Create(m_folder, m_op.Durability())) {
    m_outcome.text = CannotCreateMessage(m_plan.output, m_folder, error);
    return BUILD_CANNOT_CREATE;
  }
  // Sized at once, since fragments are copied side by side into their places. Space
  // reserved up front fails a full disk before any copying and makes the writes that
  // share the output's lock cheap enough for several streams to pay; sparse fragments
  // keep their holes instead. Where extents are shared, only what is copied is reserved.
  bool reserved = false;
  if (m_plan.share) {
    if (int error = ReserveCopied(total, allocated >= total)) {
      m_outcome.text = CannotMessage("write", m_plan.output, error);
      return OP_WRITE_FAILED;
    }
  } else if (total > 0 && allocated >= total) {
    if (platform::Sys().fallocate(m_out.Handle(), 0, 0, static_cast<off_t>(total)) == 0) {
      reserved = true;
    } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
      m_outcome.text = CannotMessage("write", m_plan.output, errno);
      return OP_WRITE_FAILED;
    }
  }
  bool inOrder = false;
  if (!reserved && !m_plan.share && platform::Sys().ftruncate(m_out.Handle(), static_cast<off_t>(total)) != 0) {
    if (!platform::LengthensOnlyByWriting(errno)) {
      m_outcome.text = CannotMessage("write", m_plan.output, errno);
      return OP_WRITE_FAILED;
    }
    // Such a file system may refuse a write past the end as well: the fragments go one
    // after the other, each at the end, rather than after a pass of zeros.
    inOrder = true;
  }
  // After a rebuild the bar goes on from where it stands.
  m_op.SetBytesTotal(m_op.BytesDone() + total);
  // Into reserved space, small buffered writes from several streams measured fastest;
  // otherwise the kernel copy is.
  const unsigned width = inOrder || m_wholeDigest ? 1 : m_op.StreamWidth(verify);
  const bool buffered = reserved && width > 1;
  RunStreams(m_op, m_outcome, width, m_plan.members.size(), !buffered,
             buffered ? platform::kSharedOutputBufferSize : platform::kCopyBufferSize,
             [&](uint64_t index, platform::CopyContext& context) { return CopyPiece(index, context); });
  if (m_outcome.code != 0) return m_outcome.code;
  if (int code = CheckWhole()) return code;

  if (Refusal refusal = CheckJoinOutput(m_plan.output, m_source)) {
    m_outcome.text = refusal.text;
    return refusal.code;
  }
  if (int error = m_out.Commit(m_plan.output, m_plan.permissions)) {
    m_outcome.text = CannotMessage("write", m_plan.output, error);
    return OP_WRITE_FAILED;
  }
  if (m_op.Sync()) {
    if (int error = platform::SyncFolder(m_folder)) {
      m_outcome.text = CannotMessage("write", m_plan.output, error);
      return OP_WRITE_FAILED;
    }
  }
  m_note.clear();
  if (verify && !m_plan.checksums.note.empty()) m_note += m_plan.checksums.note + "\n";
  for (const std::string& line : m_repaired) m_note += line + "\n";
  if (!verify) {
    m_note += m_plan.note;
  } else if (m_plan.checksums.whole) {
    m_note += VerifiedWholeText(m_plan.output, m_plan.checksumPath);
  } else {
    m_note += VerifiedText(m_plan.members.size(), m_plan.checksumPath, m_plan.set->Foreign());
  }
  if (m_plan.sevenZip) m_note += "; " + SevenZipText(m_plan.output);
  return EXIT_SUCCESS_CODE;
}

}  // namespace

void BuildThreadProc(COperation& op, std::string source, std::string folder) {
  if (op.m_pfnOnStarted) op.m_pfnOnStarted(OP_BUILD);
  int code = 0;
  std::string failure, note;
  {
    std::unique_ptr<Build> build;
    // Whatever is thrown becomes the failure; the output is removed all the same.
    code = GuardedRun([&] {
      if (op.InPlace()) return JoinInPlace(op, source, folder, failure, note);
      build = std::make_unique<Build>(op, source, folder);
      const int result = build->Run();
      failure = build->Failure();
      if (result == 0) note = build->Note();
      return result;
    }, failure);
  }  // closes and removes whatever is left before the record hears of the end
  op.EndOperation(code, code ? failure : std::string(), code ? std::string() : note);
}

}  // namespace varo
