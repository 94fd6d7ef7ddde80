// The join worker: rebuilds a file from fragments 0, 1, 2, ... of the chosen fragment's set.
#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/operation.h"
#include "engine/output_file.h"
#include "engine/room.h"
#include "engine/streams.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/share.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

struct Piece {
  uint64_t length = 0;  // F
  uint64_t offset = 0;  // where it goes in the output
  uint64_t chunk = 0;   // C in force for it
  uint64_t reads = 0;   // R
  uint64_t shared = 0;  // its first bytes that share the fragment's extents
};

// The index of a fragment name "<prefix><hex>", written as the split writes it.
bool ParseIndex(const std::string& name, const std::string& prefix, uint64_t& index) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  std::string digits = name.substr(prefix.size());
  if (digits.size() > 16 || (digits.size() > 1 && digits[0] == '0')) return false;
  index = 0;
  for (char c : digits) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return false;
    index = index << 4 | static_cast<uint64_t>(v);
  }
  return true;
}

class Build {
 public:
  Build(COperation& op, std::string source, std::string folder)
      : m_op(op), m_source(std::move(source)), m_folder(std::move(folder)) {}

  int Run();
  const std::string& Failure() const { return m_outcome.text; }

 private:
  std::string FragmentPath(uint64_t index) const {
    std::string path = m_base;
    COperation::AppendFragmentSuffix(path, index);
    return path;
  }
  int CheckOutput();
  // A higher fragment past the first missing one, if any.
  bool FindBeyond(uint64_t missing, uint64_t& found) const;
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
  std::string m_base;
  std::vector<Piece> m_pieces;
  OutputFile m_out;

  StreamOutcome m_outcome;
};

int Build::CheckOutput() {
  if (SameFile(m_output, m_source)) {
    // Writing it would destroy the very fragment that was chosen.
    m_outcome.text = FailureMessage("cannot create " + DisplayName(m_output) + ": it is the chosen file itself");
    return BUILD_CANNOT_CREATE;
  }
  if (int error = CheckReplaceable(m_output, {})) {
    m_outcome.text = CannotMessage("create", m_output, error);
    return BUILD_CANNOT_CREATE;
  }
  return 0;
}

bool Build::FindBeyond(uint64_t missing, uint64_t& found) const {
  size_t slash = m_base.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : m_base.substr(0, slash + 1);
  std::string prefix = (slash == std::string::npos ? m_base : m_base.substr(slash + 1)) + ".@";
  std::vector<std::string> names;
  if (!platform::ListFolder(folder, names)) {
    // A folder that can be entered but not read: look for the next indices one by one.
    for (uint64_t index = missing + 1; index <= missing + 0x1000; ++index) {
      struct stat st {};
      if (platform::Sys().stat(FragmentPath(index).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found = index;
        return true;
      }
    }
    return false;
  }
  bool any = false;
  for (const auto& name : names) {
    uint64_t index;
    if (ParseIndex(name, prefix, index) && index > missing && (!any || index < found)) {
      found = index;
      any = true;
    }
  }
  return any;
}

bool Build::CopyPiece(uint64_t index, platform::CopyContext& context) {
  if (!m_op.Gate().Wait()) {
    Fail(index, OP_CANCELLED, FailureMessage("cancelled"));
    return false;
  }
  const Piece& piece = m_pieces[index];
  if (piece.length == 0) return true;  // adds nothing
  const std::string path = FragmentPath(index);
  platform::File fragment;
  uint64_t length = 0;
  if (!fragment.Open(path, platform::File::modeRead | platform::File::typeBinary) || !fragment.GetLength(length)) {
    Fail(index, OP_READ_FAILED, CannotMessage("read", path, fragment.Error()));
    return false;
  }
  uint64_t copied = 0;
  if (piece.shared > 0) {
    platform::CopyResult result = platform::ShareOrCopyRange(fragment.Handle(), 0, m_out.Handle(), piece.offset,
                                                             piece.length, piece.shared, context);
    copied = result.bytes;
    if (!CopyOk(result, index, m_outcome, BUILD_NO_BUFFER, path, m_output)) return false;
  }
  for (uint64_t r = 0; r < piece.reads && copied < length && piece.shared == 0; ++r) {
    platform::CopyResult result = platform::CopyRange(fragment.Handle(), copied, m_out.Handle(),
                                                      piece.offset + copied, piece.chunk, context);
    copied += result.bytes;
    if (!CopyOk(result, index, m_outcome, BUILD_NO_BUFFER, path, m_output)) return false;
    if (result.bytes < piece.chunk) break;
  }
  if (length != piece.length || copied != length) {
    Fail(index, OP_FILE_CHANGED, FailureMessage(DisplayName(path) + " changed during the join"));
    return false;
  }
  return true;
}

int Build::ReserveCopied(uint64_t total, bool reserve) {
  if (platform::Sys().ftruncate(m_out.Handle(), static_cast<off_t>(total)) != 0) return errno;
  for (const Piece& piece : m_pieces) {
    const uint64_t copied = piece.length - piece.shared;
    if (!reserve || copied == 0) continue;
    if (platform::Sys().fallocate(m_out.Handle(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(piece.offset + piece.shared),
                                  static_cast<off_t>(copied)) != 0) {
      if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
      return errno;
    }
  }
  return 0;
}

int Build::Run() {
  m_name = m_source;
  COperation::StripFragmentSuffix(m_name, false);
  m_output = m_folder + m_name;
  m_base = m_source;
  COperation::StripFragmentSuffix(m_base, true);
  if (int code = CheckOutput()) return code;

  // Every fragment is measured first, so that each can be copied to its place at once.
  uint64_t chunk = COperation::GetBufferSize();
  uint64_t total = 0;
  uint64_t allocated = 0;  // bytes on disk, less than total for sparse fragments
  unsigned permissions = 0644;
  std::vector<JoinPiece> sizes;
  for (uint64_t index = 0;; ++index) {
    struct stat st {};
    std::string path = FragmentPath(index);
    if (platform::Sys().stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      uint64_t beyond = 0;
      if (index == 0) {
        m_outcome.text = FailureMessage("first fragment " + DisplayName(path) + " not found");
        return BUILD_NO_FIRST;
      }
      if (FindBeyond(index, beyond)) {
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
    if (index == 0) permissions = static_cast<unsigned>(st.st_mode & 0777);
    piece.offset = total;
    if (piece.length > 0) {
      if (piece.length < chunk) chunk = piece.length;  // never raised again
      piece.reads = piece.length / chunk + (piece.length % chunk ? 1 : 0);
    }
    piece.chunk = chunk;
    total += piece.length;
    m_pieces.push_back(piece);
  }

  // What the destination cannot hold ends the join before anything is written.
  JoinPlan plan;
  if (Refusal refusal = PlanJoin(FragmentPath(0), m_folder, m_output, sizes, plan)) {
    m_outcome.text = refusal.text;
    return refusal.code;
  }
  for (size_t i = 0; i < m_pieces.size(); ++i) m_pieces[i].shared = plan.shared[i];

  if (int error = m_out.Create(m_folder)) {
    m_outcome.text = CannotMessage("create", m_output, error);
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
  if (!reserved && !plan.share && platform::Sys().ftruncate(m_out.Handle(), static_cast<off_t>(total)) != 0) {
    m_outcome.text = CannotMessage("write", m_output, errno);
    return OP_WRITE_FAILED;
  }
  m_op.SetBytesTotal(total);
  // Into reserved space, small buffered writes from several streams measured fastest;
  // otherwise the kernel copy is.
  const bool buffered = reserved && m_op.Parallelism() > 1;
  RunStreams(m_op, m_pieces.size(), !buffered,
             buffered ? platform::kSharedOutputBufferSize : platform::kCopyBufferSize,
             [&](uint64_t index, platform::CopyContext& context) { return CopyPiece(index, context); });
  if (m_outcome.code != 0) return m_outcome.code;

  if (int code = CheckOutput()) return code;
  if (int error = m_out.Commit(m_output, permissions)) {
    m_outcome.text = CannotMessage("write", m_output, error);
    return OP_WRITE_FAILED;
  }
  return EXIT_SUCCESS_CODE;
}

}  // namespace

void BuildThreadProc(COperation& op, std::string source, std::string folder) {
  auto build = std::make_unique<Build>(op, std::move(source), std::move(folder));
  if (op.m_pfnOnStarted) op.m_pfnOnStarted(OP_BUILD);
  int code = build->Run();
  std::string failure = build->Failure();
  build.reset();  // closes and removes whatever is left before the record hears of the end
  op.EndOperation(code, code ? failure : std::string());
}

}  // namespace varo
