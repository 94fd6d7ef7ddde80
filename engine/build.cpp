// The join worker: rebuilds a file from fragments 0, 1, 2, ... of the chosen fragment's set.
#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/checksum_list.h"
#include "engine/exit_codes.h"
#include "engine/failure.h"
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
  std::string FragmentPath(uint64_t index) const { return m_fragmentFolder + FragmentFileName(m_name, index); }
  // Reads the set's list, if there is one; a failure code when it cannot be used.
  int ReadList();
  int CheckOutput();
  // Measures every fragment; a failure code when the set cannot be joined.
  int MeasurePieces(bool verify, uint64_t& total, uint64_t& allocated, unsigned& permissions,
                    std::vector<JoinPiece>& sizes);
  bool CopyPiece(uint64_t index, platform::CopyContext& context);
  // Sizes the output to `total` and, if `reserve`, reserves space for what is copied
  // rather than shared; errno on failure.
  int ReserveCopied(uint64_t total, bool reserve);
  void Fail(uint64_t index, int code, std::string text) { m_outcome.Fail(index, code, std::move(text)); }

  COperation& m_op;
  const std::string m_source;
  const std::string m_folder;
  std::string m_name;
  std::string m_output;
  std::string m_fragmentFolder;  // where the fragments are
  std::string m_listPath;
  ChecksumList m_list;           // Ok when the join verifies
  std::vector<Piece> m_pieces;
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
  m_listPath = m_fragmentFolder + ListFileName(m_name);
  if (!m_op.Checksums()) {
    m_note = kNotVerifiedByChoice;
    return 0;
  }
  m_list = ReadChecksumList(m_listPath, m_name, &m_op.Gate());
  switch (m_list.status) {
    case ChecksumList::Ok:
      return 0;
    case ChecksumList::Missing:
      m_note = kNotVerified;
      return 0;
    case ChecksumList::Cancelled:
      m_outcome.text = FailureMessage("cancelled");
      return OP_CANCELLED;
    case ChecksumList::Unreadable:
    case ChecksumList::Malformed:
      break;
  }
  m_outcome.text = FailureMessage(BadListText(m_listPath, m_list.error, m_list.line));
  return BUILD_BAD_LIST;
}

bool Build::CopyPiece(uint64_t index, platform::CopyContext& context) {
  if (!m_op.Gate().Wait()) {
    Fail(index, OP_CANCELLED, FailureMessage("cancelled"));
    return false;
  }
  const Piece& piece = m_pieces[static_cast<size_t>(index)];
  const bool verify = m_list.status == ChecksumList::Ok;
  const std::string path = FragmentPath(index);
  platform::Sha256 digest;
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
  if (verify && digest.Finish() != DigestText(m_list.digests[static_cast<size_t>(index)])) {
    Fail(index, BUILD_DAMAGED, FailureMessage(DamagedText(path, m_listPath)));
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

int Build::MeasurePieces(bool verify, uint64_t& total, uint64_t& allocated, unsigned& permissions,
                         std::vector<JoinPiece>& sizes) {
  for (uint64_t index = 0; !verify || index < m_list.digests.size(); ++index) {
    // Millions of fragments take a while to measure: a pause point for each.
    if (!m_op.Gate().Wait()) {
      m_outcome.text = FailureMessage("cancelled");
      return OP_CANCELLED;
    }
    platform::Stat st {};
    std::string path = FragmentPath(index);
    const bool stands = platform::Sys().stat(path.c_str(), &st) == 0;
    if (stands && !S_ISREG(st.st_mode)) {
      // A FIFO or a device would block the copy or never end.
      m_outcome.text = CannotMessage("read", path, S_ISDIR(st.st_mode) ? EISDIR : platform::kNotRegularFile);
      return OP_READ_FAILED;
    }
    if (!stands) {
      uint64_t beyond = 0;
      if (verify) {
        m_outcome.text = FailureMessage(MissingListedText(path, m_listPath, m_list.digests.size()));
        return BUILD_MISSING_LISTED;
      }
      if (index == 0) {
        m_outcome.text = FailureMessage("first fragment " + DisplayName(path) + " not found");
        return BUILD_NO_FIRST;
      }
      if (FindMemberAbove(m_fragmentFolder, m_name, index, beyond)) {
        m_outcome.text = FailureMessage("fragment " + DisplayName(path) + " is missing, but " +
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
  if (verify) {
    // A list cut short would verify a short file while the rest of the set stands by.
    const std::string unlisted = UnrecordedMemberText(m_fragmentFolder, m_name, m_listPath, m_list.digests.size());
    if (!unlisted.empty()) {
      m_outcome.text = FailureMessage(unlisted);
      return BUILD_UNLISTED;
    }
  }
  return 0;
}

int Build::Run() {
  const FragmentName parsed = ParseFragmentName(m_source);
  m_name = parsed.base;
  m_fragmentFolder = parsed.folder;
  m_output = m_folder + m_name;
  // Taken in one order by every run, so that two joins never wait on each other.
  std::string folders[2] = {m_fragmentFolder, m_folder};
  if (folders[1] < folders[0]) std::swap(folders[0], folders[1]);
  for (int i = 0; i < 2; ++i) {
    // One folder by two names has one lock, which this run would wait on for ever.
    if (i == 1 && SameFile(folders[0] + LockFileName(m_name), folders[1] + LockFileName(m_name))) break;
    if (!LockSet(m_op, folders[i], m_name, m_locks[i])) {
      m_outcome.text = FailureMessage("cancelled");
      return OP_CANCELLED;
    }
  }
  if (int code = CheckOutput()) return code;
  if (int code = ReadList()) return code;
  RemoveStaleTemporaries(m_folder);

  // Every fragment is measured first, so that each can be copied to its place at once.
  const bool verify = m_list.status == ChecksumList::Ok;
  uint64_t total = 0;
  uint64_t allocated = 0;  // bytes on disk, less than total for sparse fragments
  unsigned permissions = 0644;
  std::vector<JoinPiece> sizes;
  if (int code = MeasurePieces(verify, total, allocated, permissions, sizes)) return code;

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
  const unsigned width = inOrder ? 1 : m_op.StreamWidth(verify);
  const bool buffered = reserved && width > 1;
  RunStreams(m_op, m_outcome, width, m_pieces.size(), !buffered,
             buffered ? platform::kSharedOutputBufferSize : platform::kCopyBufferSize,
             [&](uint64_t index, platform::CopyContext& context) { return CopyPiece(index, context); });
  if (m_outcome.code != 0) return m_outcome.code;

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
  if (verify) m_note = VerifiedText(m_pieces.size(), m_listPath);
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
