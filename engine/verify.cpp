#include "engine/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "engine/checksum_file.h"
#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/output_file.h"
#include "engine/plan.h"
#include "engine/recovery/recovery.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "platform/thread.h"

namespace varo {

Findings CheckFragments(const SetKind& set, const SetChecksums& sums, unsigned width, platform::PauseGate* gate) {
  const uint64_t count = sums.Count();
  // By default one stream per core, up to 8: hashing is what takes the time.
  if (width == 0) width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // Members in blocks, each block's findings made in order: a set of millions of absent
  // fragments keeps a few runs, and a few large fragments still go one to a thread.
  const uint64_t block = std::clamp<uint64_t>(count / (64 * uint64_t{width}), 1, 4096);
  std::mutex mutex;
  Findings findings;
  std::exception_ptr thrown;
  std::vector<std::unique_ptr<platform::CopyContext>> contexts;
  for (unsigned i = 0; i < width; ++i) contexts.push_back(std::make_unique<platform::CopyContext>(nullptr, nullptr));
  platform::RunInOrder((count + block - 1) / block, width, [&](uint64_t job, unsigned slot) {
    Findings found;
    bool going = true;
    try {
      for (uint64_t index = job * block; index < std::min(count, (job + 1) * block); ++index) {
        if (gate && !gate->Wait()) {
          going = false;
          break;
        }
        platform::File file;
        uint64_t length = 0;
        // Never a FIFO or a device: reading one may wait for ever or never end.
        if (!file.Open(set.MemberPath(index),
                       platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly)) {
          if (file.Error() == ENOENT) found.Add(index, Finding::Missing);
          else found.Add(index, Finding::Unreadable, file.Error());
          continue;
        }
        platform::Digest digest(sums.kind);
        platform::CopyResult result{};
        if (file.GetLength(length)) result = platform::HashRange(file.Handle(), 0, length, *contexts[slot], digest);
        if (result.status != platform::CopyStatus::Ok) {
          found.Add(index, Finding::Unreadable, result.error);
        } else if (digest.Finish() != sums.Expected(index)) {
          found.Add(index, Finding::Damaged);
        }
      }
    } catch (...) {
      // Told by the caller: a helper thread must not end the program.
      std::lock_guard lock(mutex);
      if (!thrown) thrown = std::current_exception();
      return false;
    }
    std::lock_guard lock(mutex);
    findings.Take(std::move(found));
    return going;
  });
  if (thrown) std::rethrow_exception(thrown);
  findings.Sort();
  return findings;
}

std::string FindingText(const SetKind& set, const SetChecksums& sums, const Finding& run, uint64_t index) {
  const std::string path = set.MemberPath(index);
  switch (run.what) {
    case Finding::Missing:
      return set.Foreign() ? MemberMissingText(path) : MissingListedText(path, sums.path, sums.Count());
    case Finding::Damaged:
      return DamagedText(path, sums.path);
    case Finding::Unreadable:
      break;
  }
  return CannotText("read", path, run.error);
}

std::string FirstFindingText(const SetKind& set, const SetChecksums& sums, const Findings& findings) {
  const Finding& run = findings.Runs().front();
  return FindingText(set, sums, run, run.index);
}

void TellFindings(const SetKind& set, const SetChecksums& sums, const Findings& findings, const LineSink& say) {
  for (const Finding& run : findings.Runs())
    for (uint64_t k = 0; k < run.count; ++k) say(FindingText(set, sums, run, run.index + k));
}

namespace {

std::string CannotCheckText(const std::string& list, const std::string& why) {
  return "cannot check the set of " + DisplayName(list) + ": " + why;
}

std::function<std::string(uint64_t)> MemberPaths(const SetKind& set) {
  return [&set](uint64_t index) { return set.MemberPath(index); };
}

// What the recovery data can do for the bad members: a repair is promised only when it
// was rebuilt, into temporaries beside the set that go at once, and passed the list;
// recovery packets can be altered and kept sound, and only a rebuild tells.
std::string RepairOutlook(const SetKind& set, Repair& repair, const Findings& findings) {
  const RepairAssessment assessment = repair.Assess(findings);
  if (!assessment.possible)
    return "The set cannot be repaired: " +
           UnrepairableText(findings, MemberPaths(set), assessment.rebuildable, assessment.data, true);
  RecoveryHooks hooks;
  hooks.durability = platform::Durability::Cached;
  std::vector<RebuiltFragment> rebuilt;
  const RecoveryOutcome outcome = repair.Rebuild(platform::FolderOf(set.MemberPath(0)), hooks, rebuilt);
  if (outcome.code == 0) return kRepairableText;
  if (outcome.code == BUILD_DAMAGED) return "The set cannot be repaired: " + outcome.reason;
  return std::string(kRepairUntriedText) + " (" + outcome.reason + ")";
}

// The members in order against one digest of the joined file: what a join would check.
int VerifyWhole(const SetKind& set, const SetChecksums& sums, const LineSink& say) {
  platform::Digest digest(sums.kind);
  platform::CopyContext context(nullptr, nullptr);
  uint64_t total = 0;
  for (uint64_t index = 0;; ++index) {
    const std::string path = set.MemberPath(index);
    if (path.empty()) break;
    platform::File file;
    uint64_t length = 0;
    if (!file.Open(path, platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly)) {
      uint64_t beyond = 0;
      if (file.Error() != ENOENT) {
        say(CannotText("read", path, file.Error()));
      } else if (index == 0 || set.FindBeyond(index, beyond)) {
        say(MemberMissingText(path));
      } else {
        break;
      }
      return VERIFY_DAMAGED;
    }
    platform::CopyResult result{};
    if (file.GetLength(length)) result = platform::HashRange(file.Handle(), 0, length, context, digest);
    if (result.status != platform::CopyStatus::Ok) {
      say(CannotText("read", path, result.error));
      return VERIFY_DAMAGED;
    }
    total += length;
  }
  const std::string output = platform::FolderOf(set.MemberPath(0)) + set.OutputName();
  if (sums.length >= 0 && static_cast<uint64_t>(sums.length) != total) {
    say(SizeMismatchText(output, total, sums.path, static_cast<uint64_t>(sums.length)));
    return VERIFY_DAMAGED;
  }
  if (digest.Finish() != sums.digests.front()) {
    say(DamagedText(output, sums.path));
    return VERIFY_DAMAGED;
  }
  say(VerifiedWholeText(output, sums.path));
  return VERIFY_INTACT;
}

int CheckSet(const SetKind& set, unsigned width, const LineSink& say) {
  const bool foreign = set.Foreign();
  const std::unique_ptr<ChecksumSource> source = set.Checksums();
  const SetChecksums sums = source ? source->Read() : SetChecksums();
  const std::string& listPath = sums.path;
  switch (sums.status) {
    case SetChecksums::Ok:
      if (!sums.note.empty()) say(sums.note);
      break;
    case SetChecksums::Missing:
      say(kNotVerified);
      return VERIFY_NO_LIST;
    case SetChecksums::Unreadable:
    case SetChecksums::Malformed:
    case SetChecksums::Cancelled:
      say(source->ProblemText(sums));
      return VERIFY_NO_LIST;
  }
  if (sums.whole) return VerifyWhole(set, sums, say);
  const uint64_t count = sums.Count();
  const Findings findings = CheckFragments(set, sums, width);
  TellFindings(set, sums, findings, say);
  // A fragment beyond the list's last line is as much a fault as one missing from it.
  const std::string unlisted = set.UnrecordedMemberText(listPath, count);
  if (!unlisted.empty()) say(unlisted);
  if (findings.Empty() && unlisted.empty()) {
    say(VerifiedText(count, listPath, foreign));
    return VERIFY_INTACT;
  }
  if (findings.Empty()) return VERIFY_DAMAGED;
  say(NotIntactText(findings.Total(), count, listPath, foreign));
  // A set without recovery files is told of as it always was.
  const std::unique_ptr<Repair> repair = set.RecoveryData(sums.ours);
  if (!repair) return VERIFY_DAMAGED;
  say(RepairOutlook(set, *repair, findings));
  return VERIFY_DAMAGED;
}

int RepairCheckedSet(const SetKind& set, const LineSink& say) {
  const std::unique_ptr<ChecksumSource> source = set.Checksums();
  const SetChecksums list = source ? source->Read() : SetChecksums();
  const std::string& listPath = list.path;
  const std::string folder = platform::FolderOf(set.MemberPath(0));
  if (list.status != SetChecksums::Ok) {
    say(list.status == SetChecksums::Missing ? std::string(kNotVerified) : source->ProblemText(list));
    return REPAIR_NO_DATA;
  }
  // A set checked as one file is another tool's: it carries no recovery data.
  if (list.whole) {
    const int verified = CheckSet(set, 0, say);
    if (verified == VERIFY_INTACT) return REPAIR_WHOLE;
    say(FailureMessage(UnrepairableText({}, MemberPaths(set), 0, false)));
    return REPAIR_NO_DATA;
  }
  const Findings findings = CheckFragments(set, list, 0);
  TellFindings(set, list, findings, say);
  // A fragment beyond the list's last line fails the join whatever is rebuilt.
  const std::string unlisted = set.UnrecordedMemberText(listPath, list.Count());
  if (!unlisted.empty()) {
    say(FailureMessage(unlisted));
    return REPAIR_FAILED;
  }
  if (!findings.Empty()) {
    const std::unique_ptr<Repair> repair = set.RecoveryData(list.ours);
    const RepairAssessment assessment = repair ? repair->Assess(findings) : RepairAssessment();
    if (!assessment.possible) {
      say(FailureMessage(UnrepairableText(findings, MemberPaths(set), assessment.rebuildable, assessment.data,
                                          repair != nullptr)));
      return assessment.data ? REPAIR_FAILED : REPAIR_NO_DATA;
    }
    // What a killed repair left here goes, as the next split or join into a folder
    // takes away what a killed one left there.
    RemoveStaleTemporaries(folder);
    std::vector<RebuiltFragment> rebuilt;
    const RecoveryOutcome outcome = repair->Rebuild(folder, {}, rebuilt);
    if (outcome.code) {
      say(outcome.text);
      return REPAIR_FAILED;
    }
    // The split gave the list and every fragment the permissions of its source.
    platform::Stat listed {};
    const unsigned permissions =
        platform::Sys().stat(listPath.c_str(), &listed) == 0 ? static_cast<unsigned>(listed.st_mode & 0777) : 0644;
    for (RebuiltFragment& piece : rebuilt) {
      const std::string path = set.MemberPath(piece.index);
      int error = CheckReplaceable(path, {});
      if (!error) error = piece.file->Commit(path, permissions);
      if (error) {
        say(NotReplaceableMessage(path, error));
        return REPAIR_FAILED;
      }
      say(RepairedText(path));
    }
    if (int error = platform::SyncFolder(folder)) {
      say(CannotMessage("write", set.MemberPath(findings.At(0)), error));
      return REPAIR_FAILED;
    }
  }
  say(VerifiedText(list.Count(), listPath, set.Foreign()));
  return REPAIR_WHOLE;
}


}  // namespace

int VerifySet(const std::string& fragment, unsigned width, const LineSink& say) {
  const std::shared_ptr<const SetKind> set = SetOf(fragment);
  // What the texts name when the check cannot be made: our list, or the joined file.
  const FragmentName name = ParseFragmentName(fragment);
  const std::string named = set->Foreign() ? platform::FolderOf(set->MemberPath(0)) + set->OutputName()
                                           : name.folder + ListFileName(name.base);
  try {
    return CheckSet(*set, width, say);
  } catch (const std::bad_alloc&) {
    // Nothing thrown ends the program: it is told, as a check that could not be made.
    say(CannotCheckText(named, "not enough memory"));
  } catch (const std::length_error&) {
    say(CannotCheckText(named, "not enough memory"));
  } catch (const std::exception& e) {
    say(CannotCheckText(named, e.what()));
  }
  return VERIFY_NO_LIST;
}

int RepairSet(const std::string& fragment, const LineSink& say) {
  const std::shared_ptr<const SetKind> set = SetOf(fragment);
  const FragmentName name = ParseFragmentName(fragment);
  const std::string named = name.folder + ListFileName(name.base);
  try {
    // Another run may be replacing the set, and what is rebuilt would then land in it.
    platform::LockFile lock;
    LockSet(platform::FolderOf(set->MemberPath(0)), set->OutputName(), lock, say, [] { return true; });
    return RepairCheckedSet(*set, say);
  } catch (const std::bad_alloc&) {
    say(FailureMessage(CannotCheckText(named, "not enough memory")));
  } catch (const std::length_error&) {
    say(FailureMessage(CannotCheckText(named, "not enough memory")));
  } catch (const std::exception& e) {
    say(FailureMessage(CannotCheckText(named, e.what())));
  }
  return REPAIR_FAILED;
}

}  // namespace varo
