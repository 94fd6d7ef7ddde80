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

#include "engine/checksum_file.h"
#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/member_set.h"
#include "engine/naming.h"
#include "engine/operation.h"
#include "engine/output_file.h"
#include "engine/room.h"
#include "engine/set_members.h"
#include "engine/streams.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/share.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

struct Piece {
  uint64_t length = 0;
  uint64_t offset = 0;  // where it goes in the output
  uint64_t shared = 0;  // its first bytes that share the fragment's extents
};

class Build {
 public:
  Build(COperation& op, std::string source, std::string folder)
      : m_op(op), m_source(std::move(source)), m_folder(std::move(folder)) {}

  int Run();
  const std::string& Failure() const { return m_outcome.text; }
  const std::string& Note() const { return m_note; }

 private:
  std::string FragmentPath(uint64_t index) const { return m_set.MemberPath(index); }
  bool Foreign() const { return m_set.kind == MemberSet::Foreign; }
  bool Verifies() const { return m_sums.status == SetChecksums::Ok; }
  // Whether each member is checked on its own (else the whole output is).
  bool PerMember() const { return Verifies() && !m_sums.whole; }
  // Reads the set's list, if there is one; a failure code when it cannot be used.
  int ReadList();
  int CheckOutput();
  // Archive volumes that concatenation does not rebuild are refused before anything is written.
  int CheckArchive();
  // Measures the members into m_pieces; a failure code for a missing one.
  int MeasureMembers(uint64_t& total, uint64_t& allocated, unsigned& permissions, std::vector<JoinPiece>& sizes);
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
  MemberSet m_set;
  std::string m_output;
  SetChecksums m_sums;           // Ok when the join verifies
  bool m_sevenZip = false;
  std::vector<Piece> m_pieces;
  // A whole-output check: CRC-32s of each piece combined afterwards where the system can,
  // else one digest fed in order by a single stream.
  bool m_combine = false;
  std::vector<std::string> m_pieceCrcs;
  std::unique_ptr<platform::Digest> m_wholeDigest;
  platform::LockFile m_locks[2];  // the set's where it is read and where it is rebuilt
  OutputFile m_out;

  StreamOutcome m_outcome;
  std::string m_note;  // whether and against what the fragments were verified
};

int Build::CheckOutput() {
  if (SameFile(m_output, m_source)) {
    // Writing it would destroy the very fragment that was chosen.
    m_outcome.text = FailureMessage("cannot create " + DisplayName(m_output) + ": it is the chosen file itself");
    return BUILD_CANNOT_CREATE;
  }
  if (int error = CheckReplaceable(m_output, {})) {
    m_outcome.text = NotReplaceableMessage(m_output, error);
    return BUILD_CANNOT_CREATE;
  }
  return 0;
}

int Build::ReadList() {
  if (!m_op.Checksums()) {
    m_note = kNotVerifiedByChoice;
    return 0;
  }
  m_sums = ReadSetChecksums(m_set, &m_op.Gate());
  switch (m_sums.status) {
    case SetChecksums::Ok:
      return 0;
    case SetChecksums::Missing:
      m_note = kNotVerified;
      return 0;
    case SetChecksums::Cancelled:
      m_outcome.text = FailureMessage("cancelled");
      return OP_CANCELLED;
    case SetChecksums::Unreadable:
    case SetChecksums::Malformed:
      break;
  }
  m_outcome.text = FailureMessage(ChecksumsProblemText(m_set, m_sums));
  return BUILD_BAD_LIST;
}

int Build::CheckArchive() {
  const Refusal refusal = ArchiveRefusal(m_set, &m_sevenZip);
  m_outcome.text = refusal.text;
  return refusal.code;
}

int Build::MeasureMembers(uint64_t& total, uint64_t& allocated, unsigned& permissions,
                          std::vector<JoinPiece>& sizes) {
  const bool listed = PerMember();
  const uint64_t count = m_sums.Count();
  for (uint64_t index = 0; !listed || index < count; ++index) {
    // Millions of fragments take a while to measure: a pause point for each.
    if (!m_op.Gate().Wait()) {
      m_outcome.text = FailureMessage("cancelled");
      return OP_CANCELLED;
    }
    platform::Stat st {};
    std::string path = FragmentPath(index);
    if (path == m_set.folder) break;  // past the last name the numbering has
    const bool stands = platform::Sys().stat(path.c_str(), &st) == 0;
    if (stands && !S_ISREG(st.st_mode)) {
      // A FIFO or a device would block the copy or never end.
      m_outcome.text = CannotMessage("read", path, S_ISDIR(st.st_mode) ? EISDIR : platform::kNotRegularFile);
      return OP_READ_FAILED;
    }
    if (!stands) {
      uint64_t beyond = 0;
      if (listed) {
        m_outcome.text =
            FailureMessage(Foreign() ? MemberMissingText(path) : MissingListedText(path, m_sums.path, count));
        return BUILD_MISSING_LISTED;
      }
      if (index == 0) {
        m_outcome.text = FailureMessage(Foreign() ? MemberMissingText(path)
                                                  : "first fragment " + DisplayName(path) + " not found");
        return BUILD_NO_FIRST;
      }
      if (m_set.MemberBeyond(index, beyond)) {
        m_outcome.text = FailureMessage(Foreign() ? MemberMissingText(path)
                                                  : "fragment " + DisplayName(path) + " is missing, but " +
                                                        DisplayName(FragmentPath(beyond)) + " exists");
        return BUILD_GAP;
      }
      break;
    }
    Piece piece;
    piece.length = static_cast<uint64_t>(st.st_size);
    allocated += static_cast<uint64_t>(st.st_blocks) * 512;
    sizes.push_back({static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks) * 512});
    piece.offset = total;
    if (index == 0) permissions = static_cast<unsigned>(st.st_mode & 0777);
    total += piece.length;
    m_pieces.push_back(piece);
  }
  if (listed) {
    // A list cut short would verify a short file while the rest of the set stands by.
    const std::string unlisted = UnlistedMemberText(m_set, m_sums);
    if (!unlisted.empty()) {
      m_outcome.text = FailureMessage(unlisted);
      return BUILD_UNLISTED;
    }
  }
  if (Foreign() && !Verifies() && !m_set.scheme.letters && m_set.scheme.start == 0 && m_pieces.size() >= 2 &&
      m_pieces[0].length < m_pieces[1].length) {
    // Slicing tools cut every volume but the last to one length: such a ".000" is not one.
    m_outcome.text = FailureMessage(NoVolumeText(FragmentPath(0), FragmentPath(1)));
    return BUILD_NOT_A_VOLUME;
  }
  if (Verifies() && m_sums.whole && m_sums.length >= 0 && static_cast<uint64_t>(m_sums.length) != total) {
    // Known wrong before a byte is copied.
    m_outcome.text = FailureMessage(DamagedText(m_output, m_sums.path));
    return BUILD_DAMAGED;
  }
  return 0;
}

int Build::CheckWhole() {
  if (!Verifies() || !m_sums.whole) return 0;
  std::string digest;
  if (m_combine) {
    uint32_t crc = 0;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
      const uint32_t piece = static_cast<uint32_t>(std::stoul(m_pieceCrcs[i], nullptr, 16));
      if (i == 0) {
        crc = piece;
      } else {
        platform::CombineCrc32(crc, piece, m_pieces[i].length);
      }
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    digest = text;
  } else {
    digest = m_wholeDigest->Finish();
  }
  if (digest == m_sums.digests.front()) return 0;
  m_outcome.text = FailureMessage(DamagedText(m_output, m_sums.path));
  return BUILD_DAMAGED;
}

bool Build::CopyPiece(uint64_t index, platform::CopyContext& context) {
  if (!m_op.Gate().Wait()) {
    Fail(index, OP_CANCELLED, FailureMessage("cancelled"));
    return false;
  }
  const Piece& piece = m_pieces[static_cast<size_t>(index)];
  const bool verify = Verifies();
  const std::string path = FragmentPath(index);
  platform::Digest own(m_sums.kind);
  // A single stream feeds the whole output's digest in order; otherwise each piece has its own.
  platform::Digest& digest = m_wholeDigest ? *m_wholeDigest : own;
  if (piece.length > 0) {
    platform::File fragment;
    uint64_t length = 0;
    if (!fragment.Open(path, platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly) ||
        !fragment.GetLength(length)) {
      Fail(index, OP_READ_FAILED, CannotMessage("read", path, fragment.Error()));
      return false;
    }
    platform::CopyResult result =
        platform::ShareOrCopyRange(fragment.Handle(), 0, m_out.Handle(), piece.offset, piece.length, piece.shared,
                                   context, verify ? &digest : nullptr);
    if (!CopyOk(result, index, m_outcome, BUILD_NO_BUFFER, path, m_output)) return false;
    if (length != piece.length || result.bytes != length) {
      Fail(index, OP_FILE_CHANGED, FailureMessage(ChangedText(path, false)));
      return false;
    }
  }
  if (!verify || m_wholeDigest) return true;
  const std::string found = digest.Finish();
  if (m_sums.whole) {
    m_pieceCrcs[static_cast<size_t>(index)] = found;
  } else if (found != m_sums.Expected(index)) {
    Fail(index, BUILD_DAMAGED, FailureMessage(DamagedText(path, m_sums.path)));
    return false;
  }
  return true;
}

int Build::ReserveCopied(uint64_t total, bool reserve) {
  if (!platform::ExtendTo(m_out.Handle(), total)) return errno;
  for (const Piece& piece : m_pieces) {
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
  m_set = RecogniseSet(m_source);
  if (m_set.kind == MemberSet::None) {
    // Not a member of any set: taken as ours, whose first fragment is then not found.
    const FragmentName parsed = ParseFragmentName(m_source);
    m_set.kind = MemberSet::Ours;
    m_set.folder = parsed.folder;
    m_set.output = parsed.base;
  }
  m_output = m_folder + m_set.output;
  if (int code = CheckArchive()) return code;
  // Taken in one order by every run, so that two joins never wait on each other.
  std::string folders[2] = {m_set.folder, m_folder};
  if (folders[1] < folders[0]) std::swap(folders[0], folders[1]);
  for (int i = 0; i < 2; ++i) {
    // One folder by two names has one lock, which this run would wait on for ever.
    const std::string lock = LockFileName(m_set.output);
    if (i == 1 && SameFile(folders[0] + lock, folders[1] + lock)) break;
    if (!LockSet(m_op, folders[i], m_set.output, m_locks[i])) {
      m_outcome.text = FailureMessage("cancelled");
      return OP_CANCELLED;
    }
  }
  if (int code = CheckOutput()) return code;
  if (int code = ReadList()) return code;
  RemoveStaleTemporaries(m_folder);

  // Every fragment is measured first, so that each can be copied to its place at once.
  const bool verify = Verifies();
  uint64_t total = 0;
  uint64_t allocated = 0;  // bytes on disk, less than total for sparse fragments
  unsigned permissions = 0644;
  std::vector<JoinPiece> sizes;
  if (int code = MeasureMembers(total, allocated, permissions, sizes)) return code;
  if (verify && m_sums.whole) {
    uint32_t probe = 0;
    m_combine = m_sums.kind == platform::DigestKind::Crc32 && platform::CombineCrc32(probe, 0, 0);
    if (m_combine) {
      m_pieceCrcs.resize(m_pieces.size());
    } else {
      m_wholeDigest = std::make_unique<platform::Digest>(m_sums.kind);
    }
  }

  // What the destination cannot hold ends the join before anything is written.
  JoinPlan plan;
  if (Refusal refusal = PlanJoin(FragmentPath(0), m_folder, m_output, sizes, plan)) {
    m_outcome.text = refusal.text;
    return refusal.code;
  }
  for (size_t i = 0; i < m_pieces.size(); ++i) m_pieces[i].shared = plan.shared[i];

  if (int error = m_out.Create(m_folder, m_op.Durability())) {
    m_outcome.text = CannotCreateMessage(m_output, m_folder, error);
    return BUILD_CANNOT_CREATE;
  }
  // Sized at once, since fragments are copied side by side into their places. Space
  // reserved up front fails a full disk before any copying and makes the writes that
  // share the output's lock cheap enough for several streams to pay; sparse fragments
  // keep their holes instead. Where extents are shared, only what is copied is reserved.
  bool reserved = false;
  if (plan.share) {
    if (int error = ReserveCopied(total, allocated >= total)) {
      m_outcome.text = CannotMessage("write", m_output, error);
      return OP_WRITE_FAILED;
    }
  } else if (total > 0 && allocated >= total) {
    if (platform::Sys().fallocate(m_out.Handle(), 0, 0, static_cast<off_t>(total)) == 0) {
      reserved = true;
    } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
      m_outcome.text = CannotMessage("write", m_output, errno);
      return OP_WRITE_FAILED;
    }
  }
  bool inOrder = false;
  if (!reserved && !plan.share && platform::Sys().ftruncate(m_out.Handle(), static_cast<off_t>(total)) != 0) {
    if (!platform::LengthensOnlyByWriting(errno)) {
      m_outcome.text = CannotMessage("write", m_output, errno);
      return OP_WRITE_FAILED;
    }
    // Such a file system may refuse a write past the end as well: the fragments go one
    // after the other, each at the end, rather than after a pass of zeros.
    inOrder = true;
  }
  m_op.SetBytesTotal(total);
  // Into reserved space, small buffered writes from several streams measured fastest;
  // otherwise the kernel copy is.
  const unsigned width = inOrder || m_wholeDigest ? 1 : m_op.StreamWidth(verify);
  const bool buffered = reserved && width > 1;
  RunStreams(m_op, m_outcome, width, m_pieces.size(), !buffered,
             buffered ? platform::kSharedOutputBufferSize : platform::kCopyBufferSize,
             [&](uint64_t index, platform::CopyContext& context) { return CopyPiece(index, context); });
  if (m_outcome.code != 0) return m_outcome.code;
  if (int code = CheckWhole()) return code;

  if (int code = CheckOutput()) return code;
  if (int error = m_out.Commit(m_output, permissions)) {
    m_outcome.text = CannotMessage("write", m_output, error);
    return OP_WRITE_FAILED;
  }
  if (m_op.Sync()) {
    if (int error = platform::SyncFolder(m_folder)) {
      m_outcome.text = CannotMessage("write", m_output, error);
      return OP_WRITE_FAILED;
    }
  }
  if (verify) {
    m_note = m_sums.whole ? VerifiedWholeText(m_output, m_sums.path)
                          : VerifiedText(m_pieces.size(), m_sums.path, Foreign());
  }
  if (m_sevenZip) m_note += "; " + SevenZipText(m_output);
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
