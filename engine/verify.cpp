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

std::vector<Finding> CheckFragments(const SetKind& set, const SetChecksums& sums, unsigned width,
                                    platform::PauseGate* gate) {
  const bool foreign = set.Foreign();
  const std::string& listPath = sums.path;
  const uint64_t count = sums.Count();
  // By default one stream per core, up to 8: hashing is what takes the time.
  if (width == 0) width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // The findings by index, told in index order once all are known; a set of millions
  // of intact fragments keeps none.
  std::mutex mutex;
  std::vector<Finding> findings;
  std::exception_ptr thrown;
  std::vector<std::unique_ptr<platform::CopyContext>> contexts;
  for (unsigned i = 0; i < width; ++i) contexts.push_back(std::make_unique<platform::CopyContext>(nullptr, nullptr));
  platform::RunInOrder(count, width, [&](uint64_t index, unsigned slot) {
    if (gate && !gate->Wait()) return false;
    std::string finding;
    try {
      const std::string path = set.MemberPath(index);
      platform::File file;
      uint64_t length = 0;
      // Never a FIFO or a device: reading one may wait for ever or never end.
      if (!file.Open(path, platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly)) {
        finding = file.Error() != ENOENT ? CannotText("read", path, file.Error())
                  : foreign             ? MemberMissingText(path)
                                        : MissingListedText(path, listPath, count);
      } else {
        platform::Digest digest(sums.kind);
        platform::CopyResult result{};
        if (file.GetLength(length)) result = platform::HashRange(file.Handle(), 0, length, *contexts[slot], digest);
        if (result.status != platform::CopyStatus::Ok) {
          finding = CannotText("read", path, result.error);
        } else if (digest.Finish() != sums.Expected(index)) {
          finding = DamagedText(path, listPath);
        }
      }
      if (finding.empty()) return true;
      std::lock_guard lock(mutex);
      findings.push_back({index, std::move(finding)});
      return true;
    } catch (...) {
      // Told by the caller: a helper thread must not end the program.
      std::lock_guard lock(mutex);
      if (!thrown) thrown = std::current_exception();
      return false;
    }
  });
  if (thrown) std::rethrow_exception(thrown);
  std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) { return a.index < b.index; });
  return findings;
}

BadMembers BadMembersOf(const SetKind& set, const std::vector<Finding>& findings) {
  BadMembers bad;
  for (const Finding& finding : findings) {
    bad.indices.push_back(finding.index);
    bad.paths.push_back(set.MemberPath(finding.index));
  }
  return bad;
}

namespace {

std::string CannotCheckText(const std::string& list, const std::string& why) {
  return "cannot check the set of " + DisplayName(list) + ": " + why;
}

// The members in order against one digest of the joined file: what a join would check.
int VerifyWhole(const SetKind& set, const SetChecksums& sums, std::vector<std::string>& lines) {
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
        lines.push_back(CannotText("read", path, file.Error()));
      } else if (index == 0 || set.FindBeyond(index, beyond)) {
        lines.push_back(MemberMissingText(path));
      } else {
        break;
      }
      return VERIFY_DAMAGED;
    }
    platform::CopyResult result{};
    if (file.GetLength(length)) result = platform::HashRange(file.Handle(), 0, length, context, digest);
    if (result.status != platform::CopyStatus::Ok) {
      lines.push_back(CannotText("read", path, result.error));
      return VERIFY_DAMAGED;
    }
    total += length;
  }
  const std::string output = platform::FolderOf(set.MemberPath(0)) + set.OutputName();
  if (sums.length >= 0 && static_cast<uint64_t>(sums.length) != total) {
    lines.push_back(SizeMismatchText(output, total, sums.path, static_cast<uint64_t>(sums.length)));
    return VERIFY_DAMAGED;
  }
  if (digest.Finish() != sums.digests.front()) {
    lines.push_back(DamagedText(output, sums.path));
    return VERIFY_DAMAGED;
  }
  lines.push_back(VerifiedWholeText(output, sums.path));
  return VERIFY_INTACT;
}

int CheckSet(const SetKind& set, unsigned width, std::vector<std::string>& lines) {
  const bool foreign = set.Foreign();
  const std::unique_ptr<ChecksumSource> source = set.Checksums();
  const SetChecksums sums = source ? source->Read() : SetChecksums();
  const std::string& listPath = sums.path;
  switch (sums.status) {
    case SetChecksums::Ok:
      if (!sums.note.empty()) lines.push_back(sums.note);
      break;
    case SetChecksums::Missing:
      lines.push_back(kNotVerified);
      return VERIFY_NO_LIST;
    case SetChecksums::Unreadable:
    case SetChecksums::Malformed:
    case SetChecksums::Cancelled:
      lines.push_back(source->ProblemText(sums));
      return VERIFY_NO_LIST;
  }
  if (sums.whole) return VerifyWhole(set, sums, lines);
  const uint64_t count = sums.Count();
  const std::vector<Finding> findings = CheckFragments(set, sums, width);
  for (const auto& finding : findings) lines.push_back(finding.text);
  // A fragment beyond the list's last line is as much a fault as one missing from it.
  const std::string unlisted = set.UnrecordedMemberText(listPath, count);
  if (!unlisted.empty()) lines.push_back(unlisted);
  if (findings.empty() && unlisted.empty()) {
    lines.push_back(VerifiedText(count, listPath, foreign));
    return VERIFY_INTACT;
  }
  if (findings.empty()) return VERIFY_DAMAGED;
  lines.push_back(NotIntactText(findings.size(), count, listPath, foreign));
  // A set without recovery files is told of as it always was.
  const std::unique_ptr<Repair> repair = set.RecoveryData(sums.ours);
  if (!repair) return VERIFY_DAMAGED;
  const BadMembers bad = BadMembersOf(set, findings);
  const RepairAssessment assessment = repair->Assess(bad.indices);
  lines.push_back(assessment.possible ? kRepairableText
                                      : "The set cannot be repaired: " +
                                            UnrepairableText(bad.paths, assessment.rebuildable, assessment.data, true));
  return VERIFY_DAMAGED;
}

int RepairCheckedSet(const SetKind& set, std::vector<std::string>& lines) {
  const std::unique_ptr<ChecksumSource> source = set.Checksums();
  const SetChecksums list = source ? source->Read() : SetChecksums();
  const std::string& listPath = list.path;
  const std::string folder = platform::FolderOf(set.MemberPath(0));
  if (list.status != SetChecksums::Ok) {
    lines.push_back(list.status == SetChecksums::Missing ? std::string(kNotVerified) : source->ProblemText(list));
    return REPAIR_NO_DATA;
  }
  // A set checked as one file is another tool's: it carries no recovery data.
  if (list.whole) {
    const std::vector<std::string> none;
    const int verified = CheckSet(set, 0, lines);
    if (verified == VERIFY_INTACT) return REPAIR_WHOLE;
    lines.push_back(FailureMessage(UnrepairableText(none, 0, false)));
    return REPAIR_NO_DATA;
  }
  const std::vector<Finding> findings = CheckFragments(set, list, 0);
  for (const auto& finding : findings) lines.push_back(finding.text);
  // A fragment beyond the list's last line fails the join whatever is rebuilt.
  const std::string unlisted = set.UnrecordedMemberText(listPath, list.Count());
  if (!unlisted.empty()) {
    lines.push_back(FailureMessage(unlisted));
    return REPAIR_FAILED;
  }
  const BadMembers bad = BadMembersOf(set, findings);
  if (!findings.empty()) {
    const std::unique_ptr<Repair> repair = set.RecoveryData(list.ours);
    const RepairAssessment assessment = repair ? repair->Assess(bad.indices) : RepairAssessment();
    if (!assessment.possible) {
      lines.push_back(
          FailureMessage(UnrepairableText(bad.paths, assessment.rebuildable, assessment.data, repair != nullptr)));
      return assessment.data ? REPAIR_FAILED : REPAIR_NO_DATA;
    }
    // What a killed repair left here goes, as the next split or join into a folder
    // takes away what a killed one left there.
    RemoveStaleTemporaries(folder);
    std::vector<RebuiltFragment> rebuilt;
    const RecoveryOutcome outcome = repair->Rebuild(folder, {}, rebuilt);
    if (outcome.code) {
      lines.push_back(outcome.text);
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
        lines.push_back(NotReplaceableMessage(path, error));
        return REPAIR_FAILED;
      }
      lines.push_back(RepairedText(path));
    }
    if (int error = platform::SyncFolder(folder)) {
      lines.push_back(CannotMessage("write", set.MemberPath(bad.indices.front()), error));
      return REPAIR_FAILED;
    }
  }
  lines.push_back(VerifiedText(list.Count(), listPath, set.Foreign()));
  return REPAIR_WHOLE;
}


}  // namespace

int VerifySet(const std::string& fragment, unsigned width, std::vector<std::string>& lines) {
  const std::shared_ptr<const SetKind> set = SetOf(fragment);
  // What the texts name when the check cannot be made: our list, or the joined file.
  const FragmentName name = ParseFragmentName(fragment);
  const std::string named = set->Foreign() ? platform::FolderOf(set->MemberPath(0)) + set->OutputName()
                                           : name.folder + ListFileName(name.base);
  try {
    return CheckSet(*set, width, lines);
  } catch (const std::bad_alloc&) {
    // Nothing thrown ends the program: it is told, as a check that could not be made.
    lines.push_back(CannotCheckText(named, "not enough memory"));
  } catch (const std::length_error&) {
    lines.push_back(CannotCheckText(named, "not enough memory"));
  } catch (const std::exception& e) {
    lines.push_back(CannotCheckText(named, e.what()));
  }
  return VERIFY_NO_LIST;
}

int RepairSet(const std::string& fragment, std::vector<std::string>& lines,
              const std::function<void(const std::string&)>& say) {
  const std::shared_ptr<const SetKind> set = SetOf(fragment);
  const FragmentName name = ParseFragmentName(fragment);
  const std::string named = name.folder + ListFileName(name.base);
  try {
    // Another run may be replacing the set, and what is rebuilt would then land in it.
    platform::LockFile lock;
    LockSet(platform::FolderOf(set->MemberPath(0)), set->OutputName(), lock, say, [] { return true; });
    return RepairCheckedSet(*set, lines);
  } catch (const std::bad_alloc&) {
    lines.push_back(FailureMessage(CannotCheckText(named, "not enough memory")));
  } catch (const std::length_error&) {
    lines.push_back(FailureMessage(CannotCheckText(named, "not enough memory")));
  } catch (const std::exception& e) {
    lines.push_back(FailureMessage(CannotCheckText(named, e.what())));
  }
  return REPAIR_FAILED;
}

}  // namespace varo
