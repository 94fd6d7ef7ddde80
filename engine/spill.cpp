// The split worker: cuts the source into fragments of one part each, the last one
// holding the rest, and writes the set's checksum list beside them.
//
// No interruption may leave a mix of two splits that a join accepts. The older list
// and the older first fragment go before anything is written; fragments 1, 2, ... take
// their names in order, then fragment 0, then the list. Until fragment 0 stands, a join
// finds no first fragment; a failure or cancel removes what this split committed and
// the older fragments above it. Each older fragment goes just before its successor is
// written, so that no more room is needed than one set takes: a set can be split again
// in place on a nearly full volume.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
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
#include "engine/plan.h"
#include "engine/recovery/recovery.h"
#include "engine/set_members.h"
#include "engine/streams.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/sys.h"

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

  // Run, with whatever it throws told as a failure.
  int Finish();
  const std::string& Failure() const { return m_outcome.text; }
  // What a split that succeeded wrote.
  const std::string& Note() const { return m_note; }

 private:
  std::string FragmentPath(uint64_t index) const { return m_folder + FragmentFileName(m_bareName, index); }
  std::string ListPath() const { return m_folder + ListFileName(m_bareName); }
  // The text for a name that may not be replaced, or 0 when it may.
  int Replaceable(const std::string& path, std::string& text) const;
  bool WriteFragment(uint64_t index, platform::CopyContext& context);
  void Fail(uint64_t index, int code, std::string text) { m_outcome.Fail(index, code, std::move(text)); }
  // Removes fragments from `from` up to the first missing one; the names of those that
  // could not go are added to `kept`. false when one could not.
  bool RemoveFrom(uint64_t from, std::vector<KeptFile>& kept);
  // Removes `path` unless the split may not replace it; false, with the reason in
  // `kept`, when it stays.
  bool RemoveMember(const std::string& path, std::vector<KeptFile>& kept);
  int CommitFirstAndList(uint64_t count);
  // Writes the list of fragments 0 .. count - 1; errno, or -1 when cancelled.
  int WriteList(uint64_t count);
  int Undo();
  // A pause point of the steps before and after the copying; false (the outcome set)
  // once cancelled.
  bool Going();
  int Run();

  COperation& m_op;
  const std::string m_source;
  const std::string m_folder;
  uint64_t m_partSize;
  SplitPlan m_plan;
  std::string m_bareName;
  platform::File m_src;
  uint64_t m_length = 0;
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
  std::vector<PendingRecoveryFile> m_recovery;  // named after fragment 0, before the list
  bool m_olderGone = false;            // the older set's list and .@0 have been removed
  bool m_firstNamed = false;           // fragment 0 stands under its name
  uint64_t m_count = 0;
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

bool Spill::WriteFragment(uint64_t index, platform::CopyContext& context) {
  if (!m_op.Gate().Wait()) {
    Fail(index, OP_CANCELLED, FailureMessage("cancelled"));
    return false;
  }
  const std::string path = FragmentPath(index);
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
  const uint64_t start = index * m_partSize;
  const uint64_t expected = std::min(m_partSize, m_length - start);
  platform::Sha256 digest;
  platform::Digest crc(platform::DigestKind::Crc32);
  platform::Digest* crcs = m_crcs ? &crc : nullptr;
  platform::CopyResult result = platform::CopyRange(m_src.Handle(), start, out.Handle(), 0, expected, context,
                                                    m_withList ? &digest : crcs, m_withList ? crcs : nullptr);
  if (result.status == platform::CopyStatus::WriteFailed) result.error = WriteError(m_plan.fs, result.error);
  if (!CopyOk(result, index, m_outcome, SPILL_NO_BUFFER, m_source, path)) return false;
  if (result.bytes != expected) {
    Fail(index, OP_FILE_CHANGED, FailureMessage(ChangedText(m_source, true)));
    return false;
  }
  if (m_withList) ParseDigest(digest.Finish(), m_digests[static_cast<size_t>(index)]);
  if (m_crcs) {
    const std::vector<unsigned char> bytes = crc.FinishBytes();
    m_crcs[static_cast<size_t>(index)] = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  }
  // Flushed here, while the other streams copy on.
  if (int error = out.Finish(m_permissions)) {
    Fail(index, OP_WRITE_FAILED, CannotMessage("write", path, error));
    return false;
  }
  if (index == 0) return true;  // named once all others stand
  {
    // In index order, and never after a failure before it.
    std::unique_lock lock(m_outcome.mutex);
    m_outcome.changed.wait(lock, [&] { return m_committed == index || m_outcome.failIndex < index; });
    if (m_outcome.failIndex < index) return false;
  }
  std::string text;
  if (Replaceable(path, text)) {
    Fail(index, SPILL_CANNOT_CREATE, text);
    return false;
  }
  if (int error = out.Commit(path, m_permissions)) {
    Fail(index, OP_WRITE_FAILED, CannotMessage("write", path, error));
    return false;
  }
  {
    std::lock_guard lock(m_outcome.mutex);
    m_committed = index + 1;
  }
  m_outcome.changed.notify_all();
  return true;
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

bool Spill::RemoveFrom(uint64_t from, std::vector<KeptFile>& kept) {
  bool all = true;
  for (uint64_t index = from;; ++index) {
    const std::string path = FragmentPath(index);
    if (!Stands(path)) return all;
    if (!RemoveMember(path, kept)) all = false;
  }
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
  // split's and the older set's, whatever gaps the streams left between them.
  std::vector<KeptFile> kept;
  std::vector<uint64_t> members = MembersOf(m_folder, m_bareName, m_count);
  std::sort(members.begin(), members.end());
  for (uint64_t index : members) {
    // A fragment 0 that this split did not name is none of its doing; the source may
    // bear a fragment's name and stays.
    const std::string path = FragmentPath(index);
    if ((index > 0 || m_firstNamed) && !SameFile(path, m_source)) RemoveMember(path, kept);
  }
  if (!kept.empty()) m_outcome.text += NotRemovedText(kept);
  return m_outcome.code;
}

int Spill::CommitFirstAndList(uint64_t count) {
  // Older fragments past the new set would be joined as if they belonged; they go
  // before fragment 0 makes the set whole.
  std::vector<KeptFile> kept;
  const bool surplusGone = RemoveFrom(count, kept);
  std::string text;
  if (Replaceable(FragmentPath(0), text)) {
    m_outcome.text = text;
    Undo();
    return SPILL_CANNOT_CREATE;
  }
  if (int error = m_first.Commit(FragmentPath(0), m_permissions)) {
    m_outcome.text = CannotMessage("write", FragmentPath(0), error);
    Undo();
    return OP_WRITE_FAILED;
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
      // Recovery data only in part is none, and a set without its list would be joined
      // unverified: all of it goes, as when the list cannot be written.
      RemoveRecoveryFiles(m_folder, m_bareName, nullptr, nullptr);
      m_outcome.text = text;
      m_outcome.code = error;
      return Undo();
    }
  }
  if (m_withList) {
    const int error = WriteList(count);
    if (error < 0) {
      // Stopped before the set was whole: it goes, as a stopped split leaves nothing.
      Undo();
      return OP_CANCELLED;
    }
    if (error > 0) {
      // A set without its list would be joined unverified: it goes too.
      m_outcome.text = error == EACCES ? NotReplaceableMessage(ListPath(), error)
                                       : CannotMessage("write", ListPath(), error);
      m_outcome.code = error == EACCES ? SPILL_CANNOT_CREATE : OP_WRITE_FAILED;
      return Undo();
    }
  }
  if (m_op.Sync()) {
    if (int error = platform::SyncFolder(m_folder)) {
      m_outcome.text = CannotMessage("write", FragmentPath(0), error);
      return OP_WRITE_FAILED;
    }
  }
  if (!surplusGone) {
    m_outcome.text = StaleFragmentsText(kept);
    return SPILL_STALE_FRAGMENT;
  }
  m_note = WrittenText(count, m_withList ? ListPath() : std::string(), m_recovery.size());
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
    lines += ChecksumLine(DigestText(m_digests[static_cast<size_t>(i)]), FragmentFileName(m_bareName, i));
    if (lines.size() >= (1u << 20) || i + 1 == count) {
      if (!list.Stream().Write(lines.data(), lines.size())) return WriteError(m_plan.fs, list.Stream().Error());
      lines.clear();
    }
  }
  std::string text;
  if (Replaceable(ListPath(), text)) return EACCES;
  return list.Commit(ListPath(), m_permissions);
}

int Spill::Run() {
  m_withList = m_op.Checksums();
  if (!m_src.Open(m_source, platform::File::modeRead | platform::File::typeBinary)) {
    m_outcome.text = CannotMessage("open", m_source, m_src.Error());
    return SPILL_NO_SOURCE;
  }
  platform::Stat st {};
  if (!m_src.GetLength(m_length) || !m_src.GetPermissions(m_permissions)) {
    m_outcome.text = CannotMessage("read", m_source, m_src.Error());
    return OP_READ_FAILED;
  }
  const uint64_t allocated =
      platform::Sys().fstat(m_src.Handle(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : m_length;
  // Another split or join of this set here waits for this one, and this for it; the plan
  // is made once the folder is this run's.
  if (!LockSet(m_op, m_folder, ParseFragmentName(m_source).base, m_lock)) {
    m_outcome.text = FailureMessage("cancelled");
    return OP_CANCELLED;
  }
  RemoveStaleTemporaries(m_folder);
  m_plan = PlanSplit(m_source, m_folder, m_partSize, m_withList, {m_length, allocated, m_src.Handle()},
                     m_op.Recovery());
  if (m_plan.refusal && !m_plan.refusal.destination) {
    m_outcome.text = m_plan.refusal.text;
    return m_plan.refusal.code;
  }
  m_partSize = m_plan.partSize;
  m_bareName = m_plan.bareName;
  const uint64_t count = m_count = m_plan.count;

  // Names that may not be replaced stop the split before anything is removed, so that
  // the older set stays as it was.
  // Only names that stand are looked at: the folder is listed once rather than each of
  // millions of names looked up.
  std::string text;
  std::vector<uint64_t> standing = MembersOf(m_folder, m_bareName, count);
  std::sort(standing.begin(), standing.end());
  for (uint64_t index : standing) {
    if (index >= count) break;
    // A pause point for each: an older set of millions takes a while.
    if (!Going()) return m_outcome.code;
    if (Replaceable(FragmentPath(index), text)) {
      m_outcome.text = text;
      return SPILL_CANNOT_CREATE;
    }
  }
  // What the destination cannot hold ends the split before anything is removed or written.
  if (m_plan.refusal) {
    m_outcome.text = m_plan.refusal.text;
    return m_plan.refusal.code;
  }
  if (!Going()) return m_outcome.code;
  // More digests than an address space holds fail as they would on a 64-bit build.
  if (m_withList && count > SIZE_MAX / sizeof(Digest)) {
    m_outcome.text = FailureMessage("not enough memory for the list of " + std::to_string(count) + " fragments");
    return OP_NO_MEMORY;
  }
  if (m_withList) m_digests.reset(new Digest[static_cast<size_t>(count)]);
  const std::string listPath = ListPath();
  m_olderGone = true;
  for (const std::string& path : {listPath, FragmentPath(0)}) {
    int error = 0;
    if (Replaceable(path, text)) {
      m_outcome.text = text;
      return SPILL_CANNOT_CREATE;
    }
    if (Stands(path) && !platform::File::Remove(path, &error) && error != ENOENT) {
      m_outcome.text = CannotMessage("remove", path, error);
      return SPILL_CANNOT_CREATE;
    }
  }
  // Older recovery files describe the older set: they go with its list.
  {
    int error = 0;
    std::string path;
    if (!RemoveRecoveryFiles(m_folder, m_bareName, &error, &path)) {
      m_outcome.text = CannotMessage("remove", path, error);
      return SPILL_CANNOT_CREATE;
    }
  }

  const unsigned recovery = m_plan.recovery;
  m_op.SetBytesTotal(recovery ? 2 * m_length : m_length);
  std::vector<uint32_t> readCrcs;
  if (recovery) m_crcs.reset(new uint32_t[static_cast<size_t>(count)]);
  // The recovery data is made from the source while the fragments are copied from it:
  // both only read it, and the hashing needs the cores the copy leaves idle.
  std::atomic<bool> copyFailed{false};
  RecoveryOutcome made;
  const auto makeRecovery = [&] {
    std::vector<RecoverySource> sources;
    for (uint64_t index = 0; index < count; ++index)
      sources.push_back({FragmentFileName(m_bareName, index), m_src.Handle(), index * m_partSize,
                         std::min(m_partSize, m_length - index * m_partSize)});
    RecoveryHooks hooks;
    hooks.gate = &m_op.Gate();
    hooks.stop = &copyFailed;
    hooks.progress = &m_op.BytesDoneCounter();
    hooks.durability = m_op.Durability();
    hooks.crcs = &readCrcs;
    std::string thrown;
    const int code = GuardedRun([&] {
      made = WriteRecoveryFiles(sources, m_partSize, recovery, m_folder, m_bareName, hooks, m_recovery);
      return made.code;
    }, thrown);
    if (!thrown.empty()) made = {code, thrown};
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
  RunStreams(m_op, m_outcome, m_op.StreamWidth(m_withList), count, true, platform::kCopyBufferSize,
             [&](uint64_t index, platform::CopyContext& context) { return WriteFragment(index, context); });
  if (m_outcome.code != 0) copyFailed = true;
  if (maker.thread.joinable()) maker.thread.join();
  if (m_outcome.code != 0) {
    m_recovery.clear();
    m_first.Discard();
    return Undo();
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
    m_first.Discard();
    m_outcome.code = made.code;
    m_outcome.text = made.text;
    return Undo();
  }
  return CommitFirstAndList(count);
}

int Spill::Finish() {
  std::string thrown;
  const int code = GuardedRun([&] { return Run(); }, thrown);
  if (thrown.empty()) return code;
  // Cut short by what was thrown: what it wrote goes as after any failure.
  m_outcome.code = code;
  m_outcome.text = thrown;
  m_first.Discard();
  GuardedRun([&] { return Undo(); }, thrown);
  return code;
}

}  // namespace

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
