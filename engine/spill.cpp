// The split worker: cuts the source into fragments of one part each, the last one
// holding the rest, and writes the set's checksum list beside them.
//
// No interruption may leave a mix of two splits, or a set without its list, that a join
// accepts. Every name the split will remove or replace is looked at before anything
// goes. Then the older set goes: its recovery files, its first fragment (without which
// no join takes it), its list and its fragments past the new set's last. Fragments 1,
// 2, ... take their names in order, then the list, then fragment 0, then the recovery
// files: whenever fragment 0 stands, its list stands beside it, and where it does not,
// no recovery data stands that would rebuild it. A failure or cancel removes what this
// split committed and the older fragments, recovery data first and fragment 0 before
// the others. Each older fragment goes just before its successor is written, so that no
// more room is needed than one set takes: a set can be split again in place on a nearly
// full volume.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/checksum_list.h"
#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/operation.h"
#include "engine/output_file.h"
#include "engine/piped.h"
#include "engine/plan.h"
#include "engine/recovery/recovery.h"
#include "engine/member_set.h"
#include "engine/resume.h"
#include "engine/streams.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

bool Stands(const std::string& path) {
  platform::Stat st {};
  return platform::Sys().stat(path.c_str(), &st) == 0;
}

class Spill {
 public:
  Spill(COperation& op, std::string source, std::string folder, uint64_t partSize)
      : m_op(op), m_source(std::move(source)), m_folder(std::move(folder)), m_partSize(partSize) {}
  // The split of what the stream `in` gives, as the set `name`.
  Spill(COperation& op, int in, std::string name, std::string folder, uint64_t partSize)
      : m_op(op), m_folder(std::move(folder)), m_partSize(partSize), m_in(in), m_streamName(std::move(name)) {}

  // Run, with whatever it throws told as a failure.
  int Finish();
  const std::string& Failure() const { return m_outcome.text; }
  // What a split that succeeded wrote.
  const std::string& Note() const { return m_note; }

 private:
  std::string PendingPath() const { return m_folder + PendingFileName(m_plan.bareName); }
  // The text for a name that may not be replaced, or 0 when it may.
  int Replaceable(const std::string& path, std::string& text) const;
  // Likewise for a name that the split removes and writes nothing under.
  int Removable(const std::string& path, std::string& text) const;
  // The refusal of the first name the split would remove or replace but may not, or 0;
  // `standing` are the set's fragments that stand, in order.
  int CheckNamesInTheWay(const std::vector<uint64_t>& standing);
  // Removes the older set, in the order that never leaves it joinable unverified: 0, or
  // the refusal.
  int RemoveOlderSet(const std::vector<uint64_t>& standing);
  bool WriteFragment(uint64_t index, platform::CopyContext& context);
  // Goes on from what an interrupted split of this source left, once the fragments it
  // names are checked against the source: 0, or the code it stops with.
  int TakeUp(int64_t modified);
  // Records fragment `index` as on the medium, and flushes the journal now and then.
  void Record(uint64_t index);
  void FlushJournal();
  // A run that stopped: what is on the medium stays with its journal for the same split
  // to go on from, unless the source changed or the user cancelled; else it goes.
  int Stopped();
  void Fail(uint64_t index, int code, std::string text) { m_outcome.Fail(index, code, std::move(text)); }
  // Removes `path` unless the split may not replace it; false, with the reason in
  // `kept`, when it stays.
  bool RemoveMember(const std::string& path, std::vector<KeptFile>& kept);
  int CommitSet(uint64_t count);
  // Writes the list of fragments 0 .. count - 1; errno, or -1 when cancelled.
  int WriteList(uint64_t count);
  int Undo();
  // A pause point of the steps before and after the copying; false (the outcome set)
  // once cancelled.
  bool Going();
  int Run();
  int RunStream();
  // Of a split of a stream: what fragment `index`, `length` bytes in `out`, needs once
  // written (its digest, its flush, its name in order); false when it failed.
  bool FinishStreamFragment(uint64_t index, uint64_t length, OutputFile& out);
  // Names a finished fragment in index order, never after a failure before it.
  bool CommitInOrder(uint64_t index, const std::string& path, OutputFile* out);
  // A stream split that stops: `text` with how far it came; the set goes.
  int StreamFailure(int code, const std::string& text);

  COperation& m_op;
  const std::string m_source;
  const std::string m_folder;
  const uint64_t m_partSize;  // as asked for; the plan's is at least 1
  SplitPlan m_plan;           // the set's names, lengths and room
  platform::File m_src;
  unsigned m_permissions = 0644;
  bool m_withList = true;

  platform::LockFile m_lock;  // the set's, for the whole run
  StreamOutcome m_outcome;
  std::string m_note;
  OutputFile m_first;                  // fragment 0, named last
  // Fragment i's at i. Not cleared first: each is written before it is read, and
  // clearing millions would keep a cancel waiting.
  std::unique_ptr<Digest[]> m_digests;
  // With recovery data, each fragment's CRC-32 as written: the recovery data read the
  // source on its own, and must have read the same bytes.
  std::unique_ptr<uint32_t[]> m_crcs;
  uint64_t m_committed = 1;            // fragments 1 .. m_committed - 1 stand under their names
  std::vector<PendingRecoveryFile> m_recovery;  // named last, after the list and fragment 0
  bool m_olderGone = false;            // the older set is being removed
  bool m_listNamed = false;            // this split's list stands under its name
  bool m_firstNamed = false;           // fragment 0 stands under its name
  // Resuming: the fragments an interrupted run left, and the journal of this one.
  std::vector<bool> m_done;
  bool m_resumed = false;
  bool m_firstKept = false;            // fragment 0 stands under its pending name
  Journal m_journal;
  std::mutex m_journalFlush;
  // A split of a stream.
  int m_in = -1;
  std::string m_streamName;
  uint64_t m_streamBytes = 0;           // read from it so far
  std::vector<Digest> m_streamDigests;  // grown as it goes, under the outcome's mutex
};

int Spill::Replaceable(const std::string& path, std::string& text) const {
  const int error = CheckReplaceable(path, m_source);
  if (error == EEXIST) {
    text = FailureMessage("cannot create " + DisplayName(path) + ": it is the source file");
  } else if (error) {
    text = NotReplaceableMessage(path, error);
  }
  return error;
}

int Spill::Removable(const std::string& path, std::string& text) const {
  const int error = CheckReplaceable(path, m_source);
  if (error == EEXIST) {
    text = FailureMessage("cannot remove " + DisplayName(path) + ": it is the source file");
  } else if (error == EACCES) {
    text = NotReplaceableMessage(path, error);
  } else if (error) {
    text = CannotMessage("remove", path, error);
  }
  return error;
}

int Spill::CheckNamesInTheWay(const std::vector<uint64_t>& standing) {
  std::string text;
  for (uint64_t index : standing) {
    // A pause point for each: an older set of millions takes a while.
    if (!Going()) return m_outcome.code;
    if (index < m_plan.count ? Replaceable(m_plan.FragmentPath(index), text) : Removable(m_plan.FragmentPath(index), text)) {
      m_outcome.text = text;
      return SPILL_CANNOT_CREATE;
    }
  }
  // The set's other files: the list and the recovery files it writes, and the older
  // recovery files, whatever their names.
  std::vector<std::string> written, removed;
  for (const SetFile& file : m_plan.extras) written.push_back(file.name);
  written.push_back(ListFileName(m_plan.bareName));
  std::vector<std::string> names;
  if (platform::ListFolder(m_folder, names)) {
    for (const std::string& name : names)
      if (IsRecoveryFileName(name, m_plan.bareName)) removed.push_back(name);
  }
  for (const std::string& name : written) {
    if (Replaceable(m_folder + name, text)) {
      m_outcome.text = text;
      return SPILL_CANNOT_CREATE;
    }
  }
  for (const std::string& name : removed) {
    if (Removable(m_folder + name, text)) {
      m_outcome.text = text;
      return SPILL_CANNOT_CREATE;
    }
  }
  return 0;
}

int Spill::RemoveOlderSet(const std::vector<uint64_t>& standing) {
  // What an interrupted run left is no longer gone on with: its journal first, so that
  // nothing claims what goes next.
  if (!m_resumed) {
    for (const std::string& path : {JournalPath(m_folder, m_plan.bareName), PendingPath()}) {
      int error = 0;
      if (Stands(path) && !platform::File::Remove(path, &error) && error != ENOENT) {
        m_outcome.text = CannotMessage("remove", path, error);
        return SPILL_CANNOT_CREATE;
      }
    }
  }
  // Older recovery files describe the older set, and would rebuild its fragment 0.
  {
    int error = 0;
    std::string path;
    if (!RemoveRecoveryFiles(m_folder, m_plan.bareName, &error, &path)) {
      m_outcome.text = CannotMessage("remove", path, error);
      return SPILL_CANNOT_CREATE;
    }
  }
  for (const std::string& path : {m_plan.FragmentPath(0), m_plan.ListPath()}) {
    int error = 0;
    if (Stands(path) && !platform::File::Remove(path, &error) && error != ENOENT) {
      m_outcome.text = CannotMessage("remove", path, error);
      return SPILL_CANNOT_CREATE;
    }
    // From here on the older set cannot be joined: what is left of it goes on a failure.
    m_olderGone = true;
  }
  // Older fragments past the new set would be joined as if they belonged, gaps or not;
  // they go now, and their room comes free for the new ones.
  for (uint64_t index : standing) {
    if (index < m_plan.count) continue;
    if (!Going()) return m_outcome.code;
    int error = 0;
    if (!platform::File::Remove(m_plan.FragmentPath(index), &error) && error != ENOENT) {
      m_outcome.text = CannotMessage("remove", m_plan.FragmentPath(index), error);
      return SPILL_CANNOT_CREATE;
    }
  }
  return 0;
}

bool Spill::WriteFragment(uint64_t index, platform::CopyContext& context) {
  if (!m_op.Gate().Wait()) {
    Fail(index, OP_CANCELLED, FailureMessage("cancelled"));
    return false;
  }
  const std::string path = m_plan.FragmentPath(index);
  // Left by the interrupted run, and checked: it only takes its turn.
  if (m_done[static_cast<size_t>(index)]) return CommitInOrder(index, path, nullptr);
  if (index > 0 && Stands(path)) {
    // The older set is already unusable (its .@0 and list are gone): its fragment goes
    // before this one is written, so that no more room is needed than it took.
    int error = 0;
    if (!platform::File::Remove(path, &error) && error != ENOENT) {
      Fail(index, SPILL_CANNOT_CREATE, CannotMessage("remove", path, error));
      return false;
    }
  }
  OutputFile local;
  OutputFile& out = index == 0 ? m_first : local;
  if (int error = out.Create(m_folder, m_op.Durability())) {
    Fail(index, SPILL_CANNOT_CREATE, CannotCreateMessage(path, m_folder, error));
    return false;
  }
  const uint64_t start = m_plan.Start(index);
  const uint64_t expected = m_plan.FragmentLength(index);
  platform::Sha256 digest;
  platform::Digest crc(platform::DigestKind::Crc32);
  platform::Digest* crcs = m_crcs ? &crc : nullptr;
  // Hashed with or without the list: the journal holds each fragment's digest.
  platform::CopyResult result =
      platform::CopyRange(m_src.Handle(), start, out.Handle(), 0, expected, context, &digest, crcs);
  if (result.status == platform::CopyStatus::WriteFailed) result.error = WriteError(m_plan.fs, result.error);
  if (!CopyOk(result, index, m_outcome, SPILL_NO_BUFFER, m_source, path)) return false;
  if (result.bytes != expected) {
    Fail(index, OP_FILE_CHANGED, FailureMessage(ChangedText(m_source, true)));
    return false;
  }
  ParseDigest(digest.Finish(), m_digests[static_cast<size_t>(index)]);
  if (m_crcs) {
    const std::vector<unsigned char> bytes = crc.FinishBytes();
    m_crcs[static_cast<size_t>(index)] = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  }
  // Flushed here, while the other streams copy on.
  if (int error = out.Finish(m_permissions)) {
    Fail(index, OP_WRITE_FAILED, CannotMessage("write", path, error));
    return false;
  }
  if (index == 0 && m_journal.IsOpen()) {
    // Whole, it waits under a name that outlives a kill, for the resume.
    if (int error = out.Keep(PendingPath())) {
      Fail(index, OP_WRITE_FAILED, CannotMessage("write", path, error));
      return false;
    }
    m_firstKept = true;
    Record(0);
  }
  return CommitInOrder(index, path, &out);
}

bool Spill::CommitInOrder(uint64_t index, const std::string& path, OutputFile* out) {
  if (index == 0) return true;  // named once all others stand
  {
    // In index order, and never after a failure before it.
    std::unique_lock lock(m_outcome.mutex);
    m_outcome.changed.wait(lock, [&] { return m_committed == index || m_outcome.failIndex < index; });
    if (m_outcome.failIndex < index) return false;
  }
  if (out) {
    std::string text;
    if (Replaceable(path, text)) {
      Fail(index, SPILL_CANNOT_CREATE, text);
      return false;
    }
    if (int error = out->Commit(path, m_permissions)) {
      Fail(index, OP_WRITE_FAILED, CannotMessage("write", path, error));
      return false;
    }
  }
  {
    std::lock_guard lock(m_outcome.mutex);
    m_committed = index + 1;
  }
  m_outcome.changed.notify_all();
  if (out) Record(index);
  return true;
}

void Spill::Record(uint64_t index) {
  if (!m_journal.IsOpen()) return;
  JournalEntry entry;
  entry.index = index;
  entry.length = m_plan.FragmentLength(index);
  entry.hasDigest = true;
  entry.digest = m_digests[static_cast<size_t>(index)];
  // A journal that cannot be written costs the resume, not the split.
  m_journal.Append(entry);
  if (m_journal.Due()) FlushJournal();
}

void Spill::FlushJournal() {
  std::lock_guard lock(m_journalFlush);
  // The names its entries stand for reach the medium before the entries do.
  if (m_op.Sync() && platform::SyncFolder(m_folder) != 0) return;
  m_journal.Flush();
}

int Spill::Stopped() {
  const int code = m_outcome.code;
  // Kept after an interruption and after a failure of the medium (full, pulled, lost
  // writes), which the same split goes on from once there is room or the medium is back;
  // any other failure, or a cancel, ends the split as before.
  const bool medium = code == OP_WRITE_FAILED || code == OP_NO_ROOM || code == SPILL_CANNOT_CREATE;
  bool keep = m_journal.IsOpen() && (medium || (code == OP_CANCELLED && m_op.Interrupted()));
  if (keep) {
    FlushJournal();
    // Only what the journal holds on the medium is worth keeping.
    keep = m_journal.IsOpen() && m_journal.Recorded() > 0;
  }
  if (!keep) {
    m_first.Discard();
    return Undo();
  }
  if (m_firstKept) {
    m_first.Leave();
  } else {
    m_first.Discard();
  }
  const uint64_t kept = m_journal.Recorded();
  m_journal.Close();
  if (code != OP_CANCELLED) m_outcome.text += KeptForResumeText(kept, m_plan.count, true);
  return code;
}

int Spill::TakeUp(int64_t modified) {
  SplitResume resume;
  if (m_op.Resumes()) resume = FindSplitResume(m_plan, modified);
  if (!resume.line.empty()) m_op.SetResumeNote(resume.line);
  if (!resume) return 0;
  // Trusted only where the source still holds what the journal says was written.
  std::vector<uint32_t> crcs(resume.entries.size());
  StreamOutcome hashing;
  RunStreams(m_op, hashing, m_op.StreamWidth(true), resume.entries.size(), true, platform::kCopyBufferSize,
             [&](uint64_t k, platform::CopyContext& context) {
               const JournalEntry& entry = resume.entries[static_cast<size_t>(k)];
               platform::Sha256 digest;
               platform::Digest crc(platform::DigestKind::Crc32);
               const platform::CopyResult result = platform::HashRange(
                   m_src.Handle(), m_plan.Start(entry.index), entry.length, context, digest, &crc);
               if (result.status == platform::CopyStatus::Cancelled) {
                 hashing.Fail(k, OP_CANCELLED, FailureMessage("cancelled"));
                 return false;
               }
               if (result.status != platform::CopyStatus::Ok) {
                 hashing.Fail(k, OP_READ_FAILED, CannotMessage("read", m_source, result.error));
                 return false;
               }
               Digest found{};
               ParseDigest(digest.Finish(), found);
               if (result.bytes != entry.length || found != entry.digest) {
                 hashing.Fail(k, OP_FILE_CHANGED, "");
                 return false;
               }
               const std::vector<unsigned char> bytes = crc.FinishBytes();
               crcs[static_cast<size_t>(k)] =
                   uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
               return true;
             });
  // Nothing was touched yet: a stop here leaves the interrupted run as it was.
  if (hashing.code == OP_CANCELLED || hashing.code == OP_READ_FAILED) {
    m_outcome.text = hashing.text;
    return hashing.code;
  }
  if (hashing.code == OP_FILE_CHANGED) {
    // What was hashed counts for nothing now.
    m_op.BytesDoneCounter().store(0, std::memory_order_relaxed);
    m_op.SetResumeNote(StartingOverText(DisplayName(m_source) + " changed since the interrupted split"));
    return 0;
  }
  if (resume.firstNamed) {
    // Fragment 0 leaves its name before the list goes, as at any start.
    if (platform::Sys().rename(m_plan.FragmentPath(0).c_str(), PendingPath().c_str()) != 0) {
      m_outcome.text = CannotMessage("write", PendingPath(), errno);
      return OP_WRITE_FAILED;
    }
  }
  uint64_t done = 0;
  for (size_t k = 0; k < resume.entries.size(); ++k) {
    const JournalEntry& entry = resume.entries[k];
    if (entry.index == 0) {
      if (m_first.Adopt(PendingPath(), m_op.Durability()) != 0) continue;  // written again
      m_firstKept = true;
    }
    m_done[static_cast<size_t>(entry.index)] = true;
    m_digests[static_cast<size_t>(entry.index)] = entry.digest;
    if (m_crcs) m_crcs[static_cast<size_t>(entry.index)] = crcs[k];
    ++done;
  }
  m_resumed = done > 0;
  if (m_resumed) m_op.SetResumeNote(ResumingText(done, m_plan.count, true));
  return 0;
}

bool Spill::RemoveMember(const std::string& path, std::vector<KeptFile>& kept) {
  // What the split may not replace it does not remove either.
  int error = CheckReplaceable(path, m_source);
  if (!error && !platform::File::Remove(path, &error)) {
    if (error == ENOENT) return true;
  }
  if (!error) return true;
  kept.push_back({path, error == EEXIST ? std::string("it is the source file") : platform::ErrorText(error)});
  return false;
}

bool Spill::Going() {
  if (m_op.Gate().Wait()) return true;
  m_outcome.code = OP_CANCELLED;
  m_outcome.text = FailureMessage("cancelled");
  return false;
}

int Spill::Undo() {
  // Until the older set was touched, nothing of it is to go, and nothing of this split
  // stands under a fragment's name.
  if (!m_olderGone) return m_outcome.code;
  // Then neither set can be joined any more: every fragment of the name goes, this
  // split's and the older set's, whatever gaps the streams left between them. The
  // recovery files go first, which would rebuild fragment 0 once it is gone, and the
  // list last, so that a set that still has fragment 0 has its list.
  std::vector<KeptFile> kept;
  {
    int error = 0;
    std::string path;
    if (!RemoveRecoveryFiles(m_folder, m_plan.bareName, &error, &path)) kept.push_back({path, platform::ErrorText(error)});
  }
  std::vector<uint64_t> members = OurSet(m_folder, m_plan.bareName).Standing(m_plan.count);
  std::sort(members.begin(), members.end());
  for (uint64_t index : members) {
    // A fragment 0 that this split did not name is none of its doing; the source may
    // bear a fragment's name and stays.
    const std::string path = m_plan.FragmentPath(index);
    if ((index > 0 || m_firstNamed) && !SameFile(path, m_source)) RemoveMember(path, kept);
  }
  if (m_listNamed) RemoveMember(m_plan.ListPath(), kept);
  // Nothing is left to resume.
  m_journal.Remove();
  if (m_olderGone && Stands(PendingPath())) RemoveMember(PendingPath(), kept);
  if (!kept.empty()) m_outcome.text += NotRemovedText(kept);
  return m_outcome.code;
}

int Spill::CommitSet(uint64_t count) {
  std::string text;
  if (m_withList) {
    int error = WriteList(count);
    if (error < 0) {
      // Stopped before the set was whole.
      m_outcome.code = OP_CANCELLED;
      m_outcome.text = FailureMessage("cancelled");
      return Stopped();
    }
    if (!error) m_listNamed = true;
    // The list's name reaches the medium before fragment 0's does.
    if (!error && m_op.Sync()) error = platform::SyncFolder(m_folder);
    if (error) {
      // A set without its list would be joined unverified: it goes too.
      m_outcome.text = error == EACCES ? NotReplaceableMessage(m_plan.ListPath(), error)
                                       : CannotMessage("write", m_plan.ListPath(), error);
      m_outcome.code = error == EACCES ? SPILL_CANNOT_CREATE : OP_WRITE_FAILED;
      return Stopped();
    }
  }
  if (Replaceable(m_plan.FragmentPath(0), text)) {
    m_outcome.text = text;
    m_outcome.code = SPILL_CANNOT_CREATE;
    return Stopped();
  }
  if (int error = m_first.Commit(m_plan.FragmentPath(0), m_permissions)) {
    m_outcome.text = CannotMessage("write", m_plan.FragmentPath(0), error);
    m_outcome.code = OP_WRITE_FAILED;
    return Undo();
  }
  m_firstNamed = true;
  for (PendingRecoveryFile& file : m_recovery) {
    const std::string path = m_folder + file.name;
    int error = Replaceable(path, text) ? SPILL_CANNOT_CREATE : 0;
    if (!error) {
      if (int failure = file.file->Commit(path, m_permissions)) {
        text = CannotMessage("write", path, failure);
        error = OP_WRITE_FAILED;
      }
    }
    if (error) {
      // Recovery data only in part is none: the set goes as after any failure.
      m_recovery.clear();
      m_outcome.text = text;
      m_outcome.code = error;
      return Undo();
    }
  }
  if (m_op.Sync()) {
    if (int error = platform::SyncFolder(m_folder)) {
      // Not known to be on the medium: the set goes, as after any failure.
      m_outcome.text = CannotMessage("write", m_plan.FragmentPath(0), error);
      m_outcome.code = OP_WRITE_FAILED;
      return Undo();
    }
  }
  // Complete: nothing is left to resume.
  m_journal.Remove();
  m_note = WrittenText(count, m_withList ? m_plan.ListPath() : std::string(), m_recovery.size());
  if (m_op.Recovery() > 0 && count > kMaxRecoveredFragments) m_note += NoRecoveryDataText(kMaxRecoveredFragments);
  return EXIT_SUCCESS_CODE;
}

int Spill::WriteList(uint64_t count) {
  OutputFile list;
  if (int error = list.Create(m_folder, m_op.Durability())) return error;
  // Written in pieces: the list of millions of fragments is never held whole.
  std::string lines;
  for (uint64_t i = 0; i < count; ++i) {
    if (i % 4096 == 0 && !Going()) return -1;
    lines += ChecksumLine(DigestText(m_digests[static_cast<size_t>(i)]), FragmentFileName(m_plan.bareName, i));
    if (lines.size() >= (1u << 20) || i + 1 == count) {
      if (!list.Stream().Write(lines.data(), lines.size())) return WriteError(m_plan.fs, list.Stream().Error());
      lines.clear();
    }
  }
  std::string text;
  if (Replaceable(m_plan.ListPath(), text)) return EACCES;
  return list.Commit(m_plan.ListPath(), m_permissions);
}

int Spill::Run() {
  m_withList = m_op.Checksums();
  if (!m_src.Open(m_source, platform::File::modeRead | platform::File::typeBinary)) {
    m_outcome.text = CannotMessage("open", m_source, m_src.Error());
    return SPILL_NO_SOURCE;
  }
  platform::Stat st {};
  uint64_t length = 0;
  if (!m_src.GetLength(length) || !m_src.GetPermissions(m_permissions)) {
    m_outcome.text = CannotMessage("read", m_source, m_src.Error());
    return OP_READ_FAILED;
  }
  const uint64_t allocated =
      platform::Sys().fstat(m_src.Handle(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : length;
  // Another split or join of this set here waits for this one, and this for it; the plan
  // is made once the folder is this run's.
  if (!LockSet(m_op, m_folder, ParseFragmentName(m_source).base, m_lock)) {
    m_outcome.text = FailureMessage("cancelled");
    return OP_CANCELLED;
  }
  RemoveStaleTemporaries(m_folder);
  m_plan = PlanSplit(m_source, m_folder, m_partSize, m_withList, {length, allocated, m_src.Handle()},
                     m_op.Recovery());
  if (m_plan.refusal && !m_plan.refusal.destination) {
    m_outcome.text = m_plan.refusal.text;
    return m_plan.refusal.code;
  }
  const uint64_t count = m_plan.count;

  // Names that may not be replaced or removed stop the split before anything is
  // removed, so that the older set stays as it was.
  // Only names that stand are looked at: the folder is listed once rather than each of
  // millions of names looked up.
  std::vector<uint64_t> standing = OurSet(m_folder, m_plan.bareName).Standing(count);
  std::sort(standing.begin(), standing.end());
  if (int refused = CheckNamesInTheWay(standing)) return refused;
  // What the destination cannot hold ends the split before anything is removed or written.
  if (m_plan.refusal) {
    m_outcome.text = m_plan.refusal.text;
    return m_plan.refusal.code;
  }
  if (!Going()) return m_outcome.code;
  // More digests than an address space holds fail as they would on a 64-bit build.
  if (count > SIZE_MAX / sizeof(Digest)) {
    m_outcome.text = FailureMessage("not enough memory for the list of " + std::to_string(count) + " fragments");
    return OP_NO_MEMORY;
  }
  m_digests.reset(new Digest[static_cast<size_t>(count)]);
  m_done.assign(static_cast<size_t>(count), false);
  const unsigned recovery = m_plan.recovery;
  m_op.SetBytesTotal(recovery ? 2 * m_plan.length : m_plan.length);
  if (recovery) m_crcs.reset(new uint32_t[static_cast<size_t>(count)]);
  int64_t modified = 0;
  if (!m_src.GetModifiedTime(modified)) {
    m_outcome.text = CannotMessage("read", m_source, m_src.Error());
    return OP_READ_FAILED;
  }
  if (int code = TakeUp(modified)) return code;
  {
    // The journal starts before anything is removed or written: a resume after any
    // interruption from here finds it.
    JournalHeader header;
    header.kind = JournalKind::Split;
    header.length = m_plan.length;
    header.modified = modified;
    header.partSize = m_partSize;
    header.count = count;
    header.recovery = recovery;
    header.withList = m_withList;
    std::vector<JournalEntry> entries;
    for (uint64_t i = 0; i < count; ++i) {
      if (!m_done[static_cast<size_t>(i)]) continue;
      JournalEntry entry;
      entry.index = i;
      entry.length = m_plan.FragmentLength(i);
      entry.hasDigest = true;
      entry.digest = m_digests[static_cast<size_t>(i)];
      entries.push_back(entry);
    }
    if (!m_resumed) {
      // An older journal names the older set: it goes before a new one is begun.
      if (int refused = RemoveOlderSet(standing)) {
        m_outcome.code = refused;
        return Undo();
      }
    }
    // Without a journal (a folder that takes no more files) the split goes on, not resumable.
    m_journal.Start(m_folder, JournalPath(m_folder, m_plan.bareName), header, entries, m_op.Durability());
    if (m_resumed) {
      if (int refused = RemoveOlderSet(standing)) {
        m_outcome.code = refused;
        return Stopped();
      }
    }
  }

  std::vector<uint32_t> readCrcs;
  // The recovery data is made from the source while the fragments are copied from it:
  // both only read it, and the hashing needs the cores the copy leaves idle.
  std::atomic<bool> copyFailed{false};
  RecoveryOutcome made;
  const auto makeRecovery = [&] {
    std::vector<RecoverySource> sources;
    for (uint64_t index = 0; index < count; ++index)
      sources.push_back({FragmentFileName(m_plan.bareName, index), m_src.Handle(), m_plan.Start(index),
                         m_plan.FragmentLength(index), m_source});
    RecoveryHooks hooks;
    hooks.gate = &m_op.Gate();
    hooks.stop = &copyFailed;
    hooks.progress = &m_op.BytesDoneCounter();
    hooks.durability = m_op.Durability();
    hooks.crcs = &readCrcs;
    std::string thrown;
    const int code = GuardedRun([&] {
      made = WriteRecoveryFiles(sources, m_plan.partSize, recovery, m_folder, m_plan.bareName, hooks, m_recovery);
      return made.code;
    }, thrown);
    if (!thrown.empty()) made = {code, thrown, thrown};
  };
  struct Maker {
    std::atomic<bool>& stop;
    std::thread thread;
    ~Maker() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } maker{copyFailed, {}};
  bool afterCopy = recovery != 0;
  if (recovery) {
    try {
      maker.thread = std::thread(makeRecovery);
      afterCopy = false;
    } catch (const std::system_error&) {
      // Without a thread of its own it follows the copy.
    }
  }
  RunStreams(m_op, m_outcome, m_op.StreamWidth(true), count, true, platform::kCopyBufferSize,
             [&](uint64_t index, platform::CopyContext& context) { return WriteFragment(index, context); });
  if (m_outcome.code != 0) copyFailed = true;
  if (maker.thread.joinable()) maker.thread.join();
  if (m_outcome.code != 0) {
    m_recovery.clear();
    return Stopped();
  }
  if (afterCopy) makeRecovery();
  if (recovery && !made.code) {
    // What the recovery data describes must be what landed in the fragments.
    bool same = readCrcs.size() == count;
    for (uint64_t i = 0; same && i < count; ++i) same = readCrcs[static_cast<size_t>(i)] == m_crcs[static_cast<size_t>(i)];
    if (!same) made.code = OP_FILE_CHANGED;
  }
  if (made.code == OP_FILE_CHANGED) made.text = FailureMessage(ChangedText(m_source, true));
  if (made.code) {
    m_recovery.clear();
    m_outcome.code = made.code;
    m_outcome.text = made.text;
    return Stopped();
  }
  return CommitSet(count);
}

bool Spill::FinishStreamFragment(uint64_t index, uint64_t length, OutputFile& out) {
  const std::string path = m_plan.FragmentPath(index);
  if (m_withList) {
    // From what stands in the file, as the copy of a file hashes what the kernel moved.
    platform::CopyContext context(&m_op.Gate(), nullptr);
    platform::Sha256 digest;
    const platform::CopyResult result = platform::HashRange(out.Handle(), 0, length, context, digest);
    if (!CopyOk(result, index, m_outcome, SPILL_NO_BUFFER, path, path)) return false;
    if (result.bytes != length) {
      Fail(index, OP_READ_FAILED, CannotMessage("read", path, EIO));
      return false;
    }
    Digest parsed;
    ParseDigest(digest.Finish(), parsed);
    std::lock_guard lock(m_outcome.mutex);
    m_streamDigests[static_cast<size_t>(index)] = parsed;
  }
  if (int error = out.Finish(m_permissions)) {
    Fail(index, OP_WRITE_FAILED, CannotMessage("write", path, WriteError(m_plan.fs, error)));
    return false;
  }
  return CommitInOrder(index, path, &out);
}

// A failure text without its prefix.
std::string Unprefixed(const std::string& text) {
  const std::string prefix = FailureMessage("");
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

int Spill::StreamFailure(int code, const std::string& text) {
  m_outcome.code = code;
  m_outcome.text = text;
  m_first.Discard();
  m_recovery.clear();
  const int result = Undo();
  if (code != OP_CANCELLED) m_outcome.text = FailureMessage(StreamSplitStoppedText(Unprefixed(m_outcome.text), m_streamBytes, m_olderGone));
  return result;
}

int Spill::RunStream() {
  m_withList = m_op.Checksums();
  m_permissions = platform::NewFilePermissions();
  m_plan.folder = m_folder;
  m_plan.bareName = m_streamName;
  m_plan.fs = platform::GetFsInfo(m_folder);
  if (!LockSet(m_op, m_folder, m_plan.bareName, m_lock)) {
    m_outcome.text = FailureMessage("cancelled");
    return OP_CANCELLED;
  }
  RemoveStaleTemporaries(m_folder);
  const uint64_t partSize = m_plan.partSize = std::max<uint64_t>(m_partSize, 1);
  // Names in the way stop the split before anything is removed, as for a file; how many
  // fragments it replaces is not known yet, so each standing one is one it may remove.
  std::vector<uint64_t> standing = OurSet(m_folder, m_plan.bareName).Standing(0);
  std::sort(standing.begin(), standing.end());
  m_plan.count = 0;
  if (int refused = CheckNamesInTheWay(standing)) return refused;
  if (Replaceable(m_plan.FragmentPath(0), m_outcome.text)) return SPILL_CANNOT_CREATE;

  // Each fragment is read whole from the stream and written; its digest, flush and name
  // follow on a thread of its own while the next one is read.
  std::vector<char> buffer(platform::kCopyBufferSize * 4);
  size_t have = 0, at = 0;
  bool ended = false;
  const unsigned width = std::max(2u, m_op.StreamWidth(m_withList));
  std::deque<std::thread> finishers;
  std::vector<std::unique_ptr<OutputFile>> outputs;  // by index; fragment 0's is m_first
  uint64_t released = 1;                              // outputs below it are gone
  const auto joinFinishers = [&](size_t most) {
    while (finishers.size() > most) {
      finishers.front().join();
      finishers.pop_front();
    }
  };
  const auto failed = [&] {
    std::lock_guard lock(m_outcome.mutex);
    return m_outcome.failIndex != UINT64_MAX;
  };
  const auto stop = [&](int code, const std::string& why) {
    joinFinishers(0);
    return StreamFailure(code, why);
  };
  // Reads the next buffer; false, the failure told, when the stream cannot be read.
  int readCode = 0;
  std::string readText;
  const auto refill = [&] {
    const platform::CopyResult got = platform::ReadStream(m_in, buffer.data(), buffer.size(), &m_op.Gate());
    if (got.status == platform::CopyStatus::Cancelled) {
      readCode = OP_CANCELLED;
      readText = FailureMessage("cancelled");
      return false;
    }
    if (got.status != platform::CopyStatus::Ok) {
      readCode = OP_READ_FAILED;
      readText = CannotMessage("read", kStandardInput, got.error);
      return false;
    }
    have = static_cast<size_t>(got.bytes);
    at = 0;
    ended = got.bytes == 0;
    return true;
  };
  // The older set goes before this split names a fragment, once fragment 0 is whole and
  // the stream goes on (or ends there), as a split of a file removes it before it writes.
  const auto removeOlder = [&]() -> int {
    const int refused = RemoveOlderSet(standing);
    m_olderGone = true;
    return refused;
  };
  for (uint64_t index = 0;; ++index) {
    if (have == 0 && !ended && !refill()) return stop(readCode, readText);
    if (have == 0 || failed()) break;
    // Fragment 0 is whole and more follows.
    if (index == 1 && !m_olderGone) {
      if (int code = removeOlder()) return stop(code, m_outcome.text);
    }
    m_plan.count = index + 1;
    const std::string path = m_plan.FragmentPath(index);
    if (index > 0 && Stands(path)) {
      int error = 0;
      if (!platform::File::Remove(path, &error) && error != ENOENT)
        return stop(SPILL_CANNOT_CREATE, CannotMessage("remove", path, error));
    }
    // The room is checked as the stream goes: this fragment, and the list and recovery
    // data of a set that would end with it.
    {
      const platform::FsInfo fs = platform::GetFsInfo(m_folder);
      // In whole blocks, as the file system takes them.
      const uint64_t block = std::max<uint64_t>(fs.blockSize, 1);
      const auto blocks = [block](uint64_t bytes) { return (bytes + block - 1) / block * block; };
      uint64_t needed = blocks(partSize);
      for (const SetFile& file : PlannedRecoveryFiles(m_plan.bareName, (index + 1) * partSize, partSize, m_op.Recovery()))
        needed += blocks(file.length);
      if (m_withList) needed += blocks(ListLength(m_plan.bareName, index + 1));
      if (fs.freeKnown && needed > fs.freeBytes)
        return stop(OP_NO_ROOM, FailureMessage(NoRoomText(m_folder, fs.freeBytes, needed, true)));
    }
    outputs.resize(static_cast<size_t>(index + 1));
    if (index > 0) outputs.back() = std::make_unique<OutputFile>();
    OutputFile& out = index == 0 ? m_first : *outputs.back();
    if (int error = out.Create(m_folder, m_op.Durability()))
      return stop(SPILL_CANNOT_CREATE, CannotCreateMessage(path, m_folder, error));
    uint64_t length = 0;
    while (length < partSize) {
      if (have == 0) {
        if (ended) break;
        if (!refill()) return stop(readCode, readText);
        if (have == 0) break;
      }
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(have, partSize - length));
      if (!out.Stream().Write(buffer.data() + at, piece))
        return stop(OP_WRITE_FAILED, CannotMessage("write", path, WriteError(m_plan.fs, out.Stream().Error())));
      at += piece;
      have -= piece;
      length += piece;
      m_streamBytes += piece;
      m_op.BytesDoneCounter().fetch_add(piece, std::memory_order_relaxed);
    }
    if (index == 0 && length < partSize) {
      // Less than one part: refused as a file of that length is, the older set untouched.
      m_first.Discard();
      const SplitPlan plan = PlanSplit(kStandardInput, m_folder, partSize, m_withList, {length, length, -1}, 0);
      m_outcome.text = plan.refusal.text;
      return plan.refusal.code ? plan.refusal.code : SPILL_SHORT_SOURCE;
    }
    {
      std::lock_guard lock(m_outcome.mutex);
      if (m_withList) m_streamDigests.resize(static_cast<size_t>(index + 1));
    }
    joinFinishers(width - 1);
    // Those whose finishers are done are closed: a long stream keeps no file per fragment.
    for (; released + finishers.size() < index; ++released) outputs[static_cast<size_t>(released)].reset();
    try {
      finishers.emplace_back([this, index, length, &out] {
        std::string thrown;
        const int code = GuardedRun([&] { return FinishStreamFragment(index, length, out) ? 0 : -1; }, thrown);
        if (!thrown.empty()) Fail(index, code, thrown);
      });
    } catch (const std::system_error&) {
      FinishStreamFragment(index, length, out);
    }
    if (length < partSize) break;
  }
  joinFinishers(0);
  outputs.clear();
  if (failed()) return StreamFailure(m_outcome.code, m_outcome.text);
  if (m_streamBytes == 0) {
    m_outcome.text = FailureMessage(EmptySourceText(kStandardInput));
    return SPILL_EMPTY_SOURCE;
  }
  if (!m_olderGone) {
    if (int code = removeOlder()) return StreamFailure(code, m_outcome.text);
  }
  if (m_withList) {
    m_digests.reset(new Digest[m_streamDigests.size()]);
    std::copy(m_streamDigests.begin(), m_streamDigests.end(), m_digests.get());
    std::vector<Digest>().swap(m_streamDigests);
  }
  const uint64_t count = m_plan.count;
  m_plan = PlanSplit(m_plan.bareName, m_folder, partSize, m_withList, {m_streamBytes, m_streamBytes, -1}, m_op.Recovery());
  m_plan.fs = platform::GetFsInfo(m_folder);
  if (!Going()) return StreamFailure(OP_CANCELLED, m_outcome.text);
  if (m_plan.recovery) {
    // Read back from the fragments written: the stream is gone.
    platform::AllowOpenFiles(count + 64);
    std::vector<platform::File> files(static_cast<size_t>(count));
    std::vector<RecoverySource> sources;
    for (uint64_t i = 0; i < count; ++i) {
      int fd = m_first.Handle();
      if (i > 0) {
        if (!files[static_cast<size_t>(i)].Open(m_plan.FragmentPath(i), platform::File::modeRead | platform::File::typeBinary))
          return StreamFailure(OP_READ_FAILED, CannotMessage("read", m_plan.FragmentPath(i), files[static_cast<size_t>(i)].Error()));
        fd = files[static_cast<size_t>(i)].Handle();
      }
      sources.push_back({FragmentFileName(m_plan.bareName, i), fd, 0, m_plan.FragmentLength(i), m_plan.FragmentPath(i)});
    }
    RecoveryHooks hooks;
    hooks.gate = &m_op.Gate();
    hooks.progress = &m_op.BytesDoneCounter();
    hooks.durability = m_op.Durability();
    RecoveryOutcome made;
    std::string thrown;
    const int code = GuardedRun([&] {
      made = WriteRecoveryFiles(sources, partSize, m_plan.recovery, m_folder, m_plan.bareName, hooks, m_recovery);
      return made.code;
    }, thrown);
    if (!thrown.empty()) made = {code, thrown, thrown};
    if (made.code) return StreamFailure(made.code, made.text);
  }
  const int code = CommitSet(count);
  if (code && code != OP_CANCELLED)
    m_outcome.text = FailureMessage(StreamSplitStoppedText(Unprefixed(m_outcome.text), m_streamBytes, m_olderGone));
  return code;
}

int Spill::Finish() {
  std::string thrown;
  const int code = GuardedRun([&] { return m_in >= 0 ? RunStream() : Run(); }, thrown);
  if (thrown.empty()) return code;
  // Cut short by what was thrown: what it wrote goes as after any failure.
  m_outcome.code = code;
  m_outcome.text = thrown;
  m_first.Discard();
  GuardedRun([&] { return Undo(); }, thrown);
  return code;
}

}  // namespace

PipedRun SpillFromStream(COperation& op, int in, const std::string& name, const std::string& folder,
                         uint64_t partSize) {
  PipedRun run;
  std::unique_ptr<Spill> spill;
  run.code = GuardedRun([&] {
    spill = std::make_unique<Spill>(op, in, name, folder, partSize);
    return spill->Finish();
  }, run.text);
  if (spill) {
    if (run.code) run.text = spill->Failure();
    else run.note = spill->Note();
  }
  return run;
}

void SpillThreadProc(COperation& op, std::string source, std::string folder, uint64_t partSize) {
  if (op.m_pfnOnStarted) op.m_pfnOnStarted(OP_SPILL);
  int code = 0;
  std::string failure, note;
  {
    std::unique_ptr<Spill> spill;
    code = GuardedRun([&] {
      spill = std::make_unique<Spill>(op, source, folder, partSize);
      return spill->Finish();
    }, failure);
    if (spill) {
      failure = spill->Failure();
      if (code == 0) note = spill->Note();
    }
  }
  op.EndOperation(code, code ? failure : std::string(), note);
}

}  // namespace varo
