// The join onto a stream. A stream cannot be taken back, so each member goes out only
// once it has been checked in full; members are checked ahead, several at once, while
// the earlier ones are written, and each is written from the very handle it was checked
// through. A bad member stops the writing before it: it is rebuilt from recovery data
// and the stream goes on, or it ends there.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/output_file.h"
#include "engine/piped.h"
#include "engine/plan.h"
#include "engine/recovery/recovery.h"
#include "engine/streams.h"
#include "engine/verify.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/sys.h"

namespace varo {
namespace {

// How far the checks may run ahead of the writing, in members: each holds its file open.
constexpr uint64_t kAheadPerStream = 2;

class StreamJoin {
 public:
  StreamJoin(COperation& op, std::string chosen, int out, const std::function<void(const std::string&)>& say)
      : m_op(op), m_chosen(std::move(chosen)), m_out(out), m_say(say) {}
  int Run();
  const std::string& Failure() const { return m_text; }
  const std::string& Note() const { return m_note; }

 private:
  struct Member {
    enum State { Pending, Good, Bad } state = Pending;
    platform::File file;  // open once checked, unless it is read through a rebuilt one's
    int fd = -1;
    std::string why;      // when bad: the finding
    int code = 0;
  };
  // Writes members from `first` on, each once checked; 0, or the failure (with
  // m_badIndex set when a member was found bad).
  int WriteFrom(uint64_t first);
  // Checks a member into `member` (all but its state, which it returns).
  Member::State Check(uint64_t index, Member& member);
  // Rebuilds the bad members from recovery data; 0, or the failure text in `why`.
  int Rebuild(std::string& why);
  // Reads the plan with what was rebuilt standing in.
  int Plan();
  int StopBefore(uint64_t index, const std::string& why, int code);
  int WholeCheck();

  COperation& m_op;
  const std::string m_chosen;
  const int m_out;
  const std::function<void(const std::string&)>& m_say;
  JoinPlan m_plan;
  std::vector<RebuiltFragment> m_rebuilt;
  platform::LockFile m_lock;
  uint64_t m_written = 0;  // bytes onto the stream
  uint64_t m_badIndex = UINT64_MAX;
  std::string m_text;
  std::string m_note;
  std::vector<std::string> m_repaired;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<Member>> m_members;
  uint64_t m_writing = 0;  // the member being written
  bool m_stopChecks = false;
};

int StreamJoin::Plan() {
  std::vector<StandIn> standIns;
  for (const RebuiltFragment& piece : m_rebuilt) standIns.push_back({piece.index, piece.file->Path()});
  m_plan = PlanStreamJoin(m_chosen, m_op.Checksums(), &m_op.Gate(), std::move(standIns));
  if (m_plan.refusal) m_text = m_plan.refusal.text;
  return m_plan.refusal.code;
}

StreamJoin::Member::State StreamJoin::Check(uint64_t index, Member& member) {
  const std::string path = m_plan.MemberPath(index);
  const JoinMember& piece = m_plan.members[static_cast<size_t>(index)];
  int fd = -1;
  for (const RebuiltFragment& rebuilt : m_rebuilt)
    if (rebuilt.index == index) fd = rebuilt.file->Handle();
  if (fd < 0) {
    if (!member.file.Open(path, platform::File::modeRead | platform::File::typeBinary |
                                    platform::File::modeRegularOnly)) {
      member.code = member.file.Error() == ENOENT ? BUILD_MISSING_LISTED : OP_READ_FAILED;
      member.why = member.file.Error() == ENOENT && !m_plan.set->Foreign()
                       ? MissingListedText(path, m_plan.checksumPath, m_plan.members.size())
                       : CannotText("read", path, member.file.Error());
      return Member::Bad;
    }
    fd = member.file.Handle();
  }
  member.fd = fd;
  uint64_t length = 0;
  platform::Stat st {};
  if (platform::Sys().fstat(fd, &st) == 0) length = static_cast<uint64_t>(st.st_size);
  if (length != piece.length) {
    member.code = OP_FILE_CHANGED;
    member.why = ChangedText(path, false);
    return Member::Bad;
  }
  if (!m_plan.PerMember()) return Member::Good;
  platform::CopyContext context(&m_op.Gate(), nullptr);
  platform::Digest digest(m_plan.checksums.kind);
  const platform::CopyResult result = platform::HashRange(fd, 0, length, context, digest);
  if (result.status == platform::CopyStatus::Cancelled) {
    member.code = OP_CANCELLED;
    member.why = "cancelled";
    return Member::Bad;
  }
  if (result.status != platform::CopyStatus::Ok || result.bytes != length) {
    member.code = OP_READ_FAILED;
    member.why = CannotText("read", path, result.error ? result.error : EIO);
    return Member::Bad;
  }
  if (digest.Finish() != m_plan.checksums.Expected(index)) {
    member.code = BUILD_DAMAGED;
    member.why = DamagedText(path, m_plan.checksumPath);
    return Member::Bad;
  }
  return Member::Good;
}

int StreamJoin::StopBefore(uint64_t index, const std::string& why, int code) {
  m_badIndex = index;
  m_text = FailureMessage(StreamStoppedBeforeText(m_written, m_plan.MemberPath(index), why));
  return code;
}

int StreamJoin::WriteFrom(uint64_t first) {
  const uint64_t count = m_plan.members.size();
  {
    std::lock_guard lock(m_mutex);
    m_members.clear();
    m_members.resize(static_cast<size_t>(count));
    for (uint64_t i = first; i < count; ++i) m_members[static_cast<size_t>(i)] = std::make_unique<Member>();
    m_writing = first;
    m_stopChecks = false;
  }
  const unsigned width = std::max(1u, m_op.StreamWidth(m_plan.PerMember()));
  const uint64_t ahead = width * kAheadPerStream;
  // The checks, in index order, never further ahead of the writing than `ahead`.
  std::string thrown;
  std::thread checks([&] {
    GuardedRun([&] {
      platform::RunInOrder(count - first, width, [&](uint64_t offset, unsigned) {
        const uint64_t index = first + offset;
        {
          std::unique_lock lock(m_mutex);
          m_changed.wait(lock, [&] { return m_stopChecks || index < m_writing + ahead; });
          if (m_stopChecks) return false;
        }
        Member& member = *m_members[static_cast<size_t>(index)];
        // Filled here alone; the writer reads it once the state says it is done.
        const Member::State state = Check(index, member);
        {
          std::lock_guard lock(m_mutex);
          member.state = state;
        }
        m_changed.notify_all();
        return state == Member::Good;
      });
      return 0;
    }, thrown);
    // Whatever was not launched stays pending: the writer must not wait for it.
    std::lock_guard lock(m_mutex);
    m_stopChecks = true;
    m_changed.notify_all();
  });
  const auto endChecks = [&] {
    {
      std::lock_guard lock(m_mutex);
      m_stopChecks = true;
    }
    m_changed.notify_all();
    checks.join();
  };
  platform::CopyContext context(&m_op.Gate(), &m_op.BytesDoneCounter());
  for (uint64_t index = first; index < count; ++index) {
    Member* member = m_members[static_cast<size_t>(index)].get();
    {
      std::unique_lock lock(m_mutex);
      m_writing = index;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return member->state != Member::Pending || m_stopChecks; });
      if (member->state == Member::Pending) {
        lock.unlock();
        endChecks();
        m_text = FailureMessage("cancelled");
        return OP_CANCELLED;
      }
    }
    if (member->state == Member::Bad) {
      endChecks();
      if (member->code == OP_CANCELLED) {
        m_text = FailureMessage("cancelled");
        return OP_CANCELLED;
      }
      return StopBefore(index, member->why, member->code);
    }
    const uint64_t length = m_plan.members[static_cast<size_t>(index)].length;
    const platform::CopyResult result = platform::CopyToStream(member->fd, 0, m_out, length, context);
    m_written += result.bytes;
    member->file.Close();
    if (result.status == platform::CopyStatus::Cancelled) {
      endChecks();
      m_text = FailureMessage("cancelled");
      return OP_CANCELLED;
    }
    if (result.status == platform::CopyStatus::WriteFailed) {
      endChecks();
      m_text = FailureMessage(result.error == EPIPE ? ReaderGoneText(m_written)
                                                    : CannotText("write", "standard output", result.error));
      return OP_WRITE_FAILED;
    }
    if (result.status != platform::CopyStatus::Ok || result.bytes != length) {
      // Checked whole, then cut short: the stream ends here, told.
      endChecks();
      const std::string path = m_plan.MemberPath(index);
      m_text = FailureMessage(CannotText("read", path, result.error ? result.error : EIO));
      return OP_READ_FAILED;
    }
  }
  endChecks();
  return 0;
}

int StreamJoin::Rebuild(std::string& why) {
  const std::unique_ptr<Repair> repair = m_plan.set->RecoveryData(m_plan.checksums.ours);
  if (!repair) return -1;
  const Findings findings = CheckFragments(*m_plan.set, m_plan.checksums, 0);
  if (findings.Empty()) return -1;
  const RepairAssessment assessment = repair->Assess(findings);
  if (!assessment.data) return -1;
  if (!assessment.possible) {
    why = UnrepairableText(
        findings, [&](uint64_t index) { return m_plan.MemberPath(index); }, assessment.rebuildable, true);
    return -1;
  }
  RecoveryHooks hooks;
  hooks.gate = &m_op.Gate();
  hooks.durability = platform::Durability::Cached;  // read and removed, never kept
  m_rebuilt.clear();
  // Beside the set, as --repair rebuilds: the one folder known to be on its medium.
  const std::string folder = platform::FolderOf(m_plan.set->MemberPath(0));
  const RecoveryOutcome outcome = repair->Rebuild(folder, hooks, m_rebuilt);
  if (outcome.code) {
    m_rebuilt.clear();
    why = outcome.text;
    return outcome.code;
  }
  for (const RebuiltFragment& piece : m_rebuilt) {
    m_repaired.push_back(RepairedText(m_plan.MemberPath(piece.index)));
    m_say(m_repaired.back());
  }
  return 0;
}

int StreamJoin::WholeCheck() {
  // One checksum of the whole file: all of it is read once before a byte goes out.
  platform::Digest digest(m_plan.checksums.kind);
  platform::CopyContext context(&m_op.Gate(), nullptr);
  for (uint64_t index = 0; index < m_plan.members.size(); ++index) {
    const std::string path = m_plan.MemberPath(index);
    platform::File file;
    if (!file.Open(path, platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly)) {
      m_text = CannotMessage("read", path, file.Error());
      return OP_READ_FAILED;
    }
    const uint64_t length = m_plan.members[static_cast<size_t>(index)].length;
    const platform::CopyResult result = platform::HashRange(file.Handle(), 0, length, context, digest);
    if (result.status == platform::CopyStatus::Cancelled) {
      m_text = FailureMessage("cancelled");
      return OP_CANCELLED;
    }
    if (result.status != platform::CopyStatus::Ok || result.bytes != length) {
      m_text = CannotMessage("read", path, result.error ? result.error : EIO);
      return OP_READ_FAILED;
    }
  }
  if (digest.Finish() == m_plan.checksums.digests.front()) return 0;
  m_text = FailureMessage(DamagedText(m_plan.output, m_plan.checksumPath));
  return BUILD_DAMAGED;
}

int StreamJoin::Run() {
  const std::shared_ptr<const SetKind> set = SetOf(m_chosen);
  if (!LockSet(m_op, platform::FolderOf(set->MemberPath(0)), set->OutputName(), m_lock)) {
    m_text = FailureMessage("cancelled");
    return OP_CANCELLED;
  }
  // What a killed join left beside the set goes, as --repair does there.
  RemoveStaleTemporaries(platform::FolderOf(set->MemberPath(0)));
  int code = Plan();
  bool rebuilt = false;
  if (code == BUILD_MISSING_LISTED && m_plan.PerMember()) {
    // Missing before a byte goes out: rebuilt first; else the members before it go out
    // and the stream stops there.
    const std::string missingText = m_plan.refusal.text;
    std::string why;
    const int failed = Rebuild(why);
    rebuilt = true;
    if (failed == OP_CANCELLED) {
      m_text = FailureMessage("cancelled");
      return OP_CANCELLED;
    }
    if (failed) {
      const uint64_t missing = m_plan.members.size();
      m_op.SetBytesTotal(m_plan.total);
      if (int stopped = WriteFrom(0)) return stopped;
      const std::string prefix = FailureMessage("");
      return StopBefore(missing, why.empty() ? missingText.substr(prefix.size()) : why, BUILD_MISSING_LISTED);
    }
    code = Plan();
  }
  if (code) return code;
  m_op.SetBytesTotal(m_plan.total);
  if (m_plan.Verified() && m_plan.checksums.whole) {
    if (int failed = WholeCheck()) return failed;
  }
  code = WriteFrom(0);
  // A bad member found on the way: every bad one is rebuilt at once (the rebuild looks
  // at the whole set), and the stream goes on from it.
  if (code && m_badIndex != UINT64_MAX && !rebuilt && m_plan.PerMember() &&
      (code == BUILD_DAMAGED || code == OP_READ_FAILED || code == BUILD_MISSING_LISTED)) {
    const uint64_t at = m_badIndex;
    std::string why;
    const int failed = Rebuild(why);
    if (failed == OP_CANCELLED) {
      m_text = FailureMessage("cancelled");
      return OP_CANCELLED;
    }
    if (failed) {
      if (!why.empty()) m_text = FailureMessage(StreamStoppedBeforeText(m_written, m_plan.MemberPath(at), why));
      return code;
    }
    if ((code = Plan())) return code;
    m_badIndex = UINT64_MAX;
    code = WriteFrom(at);
  }
  if (code) return code;
  // The repairs were told as they were made, before the stream went on.
  if (!m_plan.Verified()) {
    m_note += m_plan.note;
  } else if (m_plan.checksums.whole) {
    m_note += VerifiedWholeText(m_plan.output, m_plan.checksumPath);
  } else {
    m_note += VerifiedText(m_plan.members.size(), m_plan.checksumPath, m_plan.set->Foreign());
  }
  return 0;
}

}  // namespace

PipedRun JoinToStream(COperation& op, const std::string& chosen, int out,
                      const std::function<void(const std::string&)>& say) {
  PipedRun run;
  std::unique_ptr<StreamJoin> join;
  run.code = GuardedRun([&] {
    join = std::make_unique<StreamJoin>(op, chosen, out, say);
    return join->Run();
  }, run.text);
  if (join) {
    if (run.code) run.text = join->Failure();
    else run.note = join->Note();
  }
  return run;
}

}  // namespace varo
