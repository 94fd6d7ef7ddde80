#include "engine/verify.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "engine/checksum_list.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/output_file.h"
#include "engine/plan.h"
#include "engine/recovery/recovery.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace varo {

std::vector<Finding> CheckFragments(const SetKind& set, const ChecksumList& list, const std::string& listPath,
                                    unsigned width) {
  const uint64_t count = list.digests.size();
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
    std::string finding;
    try {
      const std::string path = set.MemberPath(index);
      platform::File file;
      uint64_t length = 0;
      // Never a FIFO or a device: reading one may wait for ever or never end.
      if (!file.Open(path, platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly)) {
        finding = file.Error() == ENOENT ? MissingListedText(path, listPath, count)
                                         : CannotText("read", path, file.Error());
      } else {
        platform::Sha256 digest;
        platform::CopyResult result{};
        if (file.GetLength(length)) result = platform::HashRange(file.Handle(), 0, length, *contexts[slot], digest);
        if (result.status != platform::CopyStatus::Ok) {
          finding = CannotText("read", path, result.error);
        } else if (digest.Finish() != DigestText(list.digests[static_cast<size_t>(index)])) {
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

namespace {

std::string CannotCheckText(const std::string& list, const std::string& why) {
  return "cannot check the set of " + DisplayName(list) + ": " + why;
}

int CheckSet(const SetKind& set, unsigned width, std::vector<std::string>& lines) {
  const std::unique_ptr<ChecksumSource> source = set.Checksums();
  const std::string listPath = source ? source->Path() : std::string();
  const ChecksumList list = source ? source->Read() : ChecksumList();
  switch (list.status) {
    case ChecksumList::Ok:
      break;
    case ChecksumList::Missing:
      lines.push_back(kNotVerified);
      return VERIFY_NO_LIST;
    case ChecksumList::Unreadable:
    case ChecksumList::Malformed:
    case ChecksumList::Cancelled:
      lines.push_back(BadListText(listPath, list.error, list.line));
      return VERIFY_NO_LIST;
  }
  const uint64_t count = list.digests.size();
  const std::vector<Finding> findings = CheckFragments(set, list, listPath, width);
  for (const auto& finding : findings) lines.push_back(finding.text);
  // A fragment beyond the list's last line is as much a fault as one missing from it.
  const std::string unlisted = set.UnrecordedMemberText(listPath, count);
  if (!unlisted.empty()) lines.push_back(unlisted);
  if (findings.empty() && unlisted.empty()) {
    lines.push_back(VerifiedText(count, listPath));
    return VERIFY_INTACT;
  }
  if (findings.empty()) return VERIFY_DAMAGED;
  lines.push_back(NotIntactText(findings.size(), count, listPath));
  // A set without recovery files is told of as it always was.
  const std::unique_ptr<Repair> repair = set.RecoveryData(list.digests);
  if (!repair) return VERIFY_DAMAGED;
  std::vector<uint64_t> bad;
  std::vector<std::string> paths;
  for (const auto& finding : findings) {
    bad.push_back(finding.index);
    paths.push_back(set.MemberPath(finding.index));
  }
  const RepairAssessment assessment = repair->Assess(bad);
  lines.push_back(assessment.possible ? kRepairableText
                                      : "The set cannot be repaired: " +
                                            UnrepairableText(paths, assessment.rebuildable, assessment.data));
  return VERIFY_DAMAGED;
}

int RepairCheckedSet(const SetKind& set, std::vector<std::string>& lines) {
  const std::unique_ptr<ChecksumSource> source = set.Checksums();
  const std::string listPath = source ? source->Path() : std::string();
  const ChecksumList list = source ? source->Read() : ChecksumList();
  const std::string folder = platform::FolderOf(set.MemberPath(0));
  if (list.status != ChecksumList::Ok) {
    lines.push_back(list.status == ChecksumList::Missing ? std::string(kNotVerified)
                                                         : BadListText(listPath, list.error, list.line));
    return REPAIR_NO_DATA;
  }
  const std::vector<Finding> findings = CheckFragments(set, list, listPath, 0);
  std::vector<uint64_t> bad;
  std::vector<std::string> paths;
  for (const auto& finding : findings) {
    lines.push_back(finding.text);
    bad.push_back(finding.index);
    paths.push_back(set.MemberPath(finding.index));
  }
  if (!bad.empty()) {
    const std::unique_ptr<Repair> repair = set.RecoveryData(list.digests);
    const RepairAssessment assessment = repair ? repair->Assess(bad) : RepairAssessment();
    if (!assessment.possible) {
      lines.push_back(FailureMessage(UnrepairableText(paths, assessment.rebuildable, assessment.data)));
      return assessment.data ? REPAIR_FAILED : REPAIR_NO_DATA;
    }
    std::vector<RebuiltFragment> rebuilt;
    const RecoveryOutcome outcome = repair->Rebuild(folder, {}, rebuilt);
    if (outcome.code) {
      lines.push_back(outcome.text);
      return REPAIR_FAILED;
    }
    for (RebuiltFragment& piece : rebuilt) {
      const std::string path = set.MemberPath(piece.index);
      int error = CheckReplaceable(path, {});
      if (!error) error = piece.file->Commit(path, 0644);
      if (error) {
        lines.push_back(NotReplaceableMessage(path, error));
        return REPAIR_FAILED;
      }
      lines.push_back(RepairedText(path));
    }
    if (int error = platform::SyncFolder(folder)) {
      lines.push_back(CannotMessage("write", set.MemberPath(bad.front()), error));
      return REPAIR_FAILED;
    }
  }
  lines.push_back(VerifiedText(list.digests.size(), listPath));
  return REPAIR_WHOLE;
}

}  // namespace

int VerifySet(const std::string& fragment, unsigned width, std::vector<std::string>& lines) {
  const FragmentName name = ParseFragmentName(fragment);
  try {
    return CheckSet(*SetOf(fragment), width, lines);
  } catch (const std::bad_alloc&) {
    // Nothing thrown ends the program: it is told, as a check that could not be made.
    lines.push_back(CannotCheckText(name.folder + ListFileName(name.base), "not enough memory"));
  } catch (const std::length_error&) {
    lines.push_back(CannotCheckText(name.folder + ListFileName(name.base), "not enough memory"));
  } catch (const std::exception& e) {
    lines.push_back(CannotCheckText(name.folder + ListFileName(name.base), e.what()));
  }
  return VERIFY_NO_LIST;
}

int RepairSet(const std::string& fragment, std::vector<std::string>& lines) {
  const FragmentName name = ParseFragmentName(fragment);
  try {
    return RepairCheckedSet(*SetOf(fragment), lines);
  } catch (const std::bad_alloc&) {
    lines.push_back(FailureMessage(CannotCheckText(name.folder + ListFileName(name.base), "not enough memory")));
  } catch (const std::length_error&) {
    lines.push_back(FailureMessage(CannotCheckText(name.folder + ListFileName(name.base), "not enough memory")));
  } catch (const std::exception& e) {
    lines.push_back(FailureMessage(CannotCheckText(name.folder + ListFileName(name.base), e.what())));
  }
  return REPAIR_FAILED;
}

}  // namespace varo
