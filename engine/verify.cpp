#include "engine/verify.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <memory>

#include "engine/checksum_list.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/output_file.h"
#include "engine/recovery/recovery.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace varo {

std::vector<Finding> CheckFragments(const std::string& folder, const std::string& base, const ChecksumList& list,
                                    const std::string& listPath, unsigned width) {
  const uint64_t count = list.digests.size();
  // By default one stream per core, up to 8: hashing is what takes the time.
  if (width == 0) width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // Each fragment's finding, told in index order once all are known.
  std::vector<std::string> findings(list.digests.size());
  std::vector<std::unique_ptr<platform::CopyContext>> contexts;
  for (unsigned i = 0; i < width; ++i) contexts.push_back(std::make_unique<platform::CopyContext>(nullptr, nullptr));
  platform::RunInOrder(count, width, [&](uint64_t index, unsigned slot) {
    const std::string path = folder + FragmentFileName(base, index);
    platform::File file;
    uint64_t length = 0;
    if (!file.Open(path, platform::File::modeRead | platform::File::typeBinary)) {
      findings[static_cast<size_t>(index)] = file.Error() == ENOENT ? MissingListedText(path, listPath, count)
                                               : CannotText("read", path, file.Error());
      return true;
    }
    platform::Sha256 digest;
    platform::CopyResult result{};
    if (file.GetLength(length)) result = platform::HashRange(file.Handle(), 0, length, *contexts[slot], digest);
    if (result.status != platform::CopyStatus::Ok) {
      findings[static_cast<size_t>(index)] = CannotText("read", path, result.error);
    } else if (digest.Finish() != list.digests[static_cast<size_t>(index)]) {
      findings[static_cast<size_t>(index)] = DamagedText(path, listPath);
    }
    return true;
  });
  std::vector<Finding> bad;
  for (uint64_t index = 0; index < count; ++index)
    if (!findings[static_cast<size_t>(index)].empty()) bad.push_back({index, findings[static_cast<size_t>(index)]});
  return bad;
}

int VerifySet(const std::string& fragment, unsigned width, std::vector<std::string>& lines) {
  const FragmentName name = ParseFragmentName(fragment);
  const std::string listPath = name.folder + ListFileName(name.base);
  const ChecksumList list = ReadChecksumList(listPath, name.base);
  switch (list.status) {
    case ChecksumList::Ok:
      break;
    case ChecksumList::Missing:
      lines.push_back(kNotVerified);
      return VERIFY_NO_LIST;
    case ChecksumList::Unreadable:
    case ChecksumList::Malformed:
      lines.push_back(BadListText(listPath, list.error, list.line));
      return VERIFY_NO_LIST;
  }
  const uint64_t count = list.digests.size();
  const std::vector<Finding> findings = CheckFragments(name.folder, name.base, list, listPath, width);
  for (const auto& finding : findings) lines.push_back(finding.text);
  if (findings.empty()) {
    lines.push_back(VerifiedText(count, listPath));
    return VERIFY_INTACT;
  }
  lines.push_back(NotIntactText(findings.size(), count, listPath));
  std::vector<uint64_t> bad;
  std::vector<std::string> paths;
  for (const auto& finding : findings) {
    bad.push_back(finding.index);
    paths.push_back(name.folder + FragmentFileName(name.base, finding.index));
  }
  // A set without recovery files is told of as it always was.
  Repair repair(name.folder, name.base, list.digests);
  if (!repair.HasFiles()) return VERIFY_DAMAGED;
  const RepairAssessment assessment = repair.Assess(bad);
  lines.push_back(assessment.possible ? kRepairableText
                                      : "The set cannot be repaired: " +
                                            UnrepairableText(paths, assessment.rebuildable, assessment.data));
  return VERIFY_DAMAGED;
}

int RepairSet(const std::string& fragment, std::vector<std::string>& lines) {
  const FragmentName name = ParseFragmentName(fragment);
  const std::string listPath = name.folder + ListFileName(name.base);
  const ChecksumList list = ReadChecksumList(listPath, name.base);
  if (list.status != ChecksumList::Ok) {
    lines.push_back(list.status == ChecksumList::Missing ? std::string(kNotVerified)
                                                         : BadListText(listPath, list.error, list.line));
    return REPAIR_NO_DATA;
  }
  const std::vector<Finding> findings = CheckFragments(name.folder, name.base, list, listPath, 0);
  std::vector<uint64_t> bad;
  std::vector<std::string> paths;
  for (const auto& finding : findings) {
    lines.push_back(finding.text);
    bad.push_back(finding.index);
    paths.push_back(name.folder + FragmentFileName(name.base, finding.index));
  }
  if (!bad.empty()) {
    Repair repair(name.folder, name.base, list.digests);
    const RepairAssessment assessment = repair.Assess(bad);
    if (!assessment.possible) {
      lines.push_back(FailureMessage(UnrepairableText(paths, assessment.rebuildable, assessment.data)));
      return assessment.data ? REPAIR_FAILED : REPAIR_NO_DATA;
    }
    std::vector<RebuiltFragment> rebuilt;
    const RecoveryOutcome outcome = repair.Rebuild(name.folder, {}, rebuilt);
    if (outcome.code) {
      lines.push_back(outcome.text);
      return REPAIR_FAILED;
    }
    for (RebuiltFragment& piece : rebuilt) {
      const std::string path = name.folder + FragmentFileName(name.base, piece.index);
      int error = CheckReplaceable(path, {});
      if (!error) error = piece.file->Commit(path, 0644);
      if (error) {
        lines.push_back(NotReplaceableMessage(path, error));
        return REPAIR_FAILED;
      }
      lines.push_back(RepairedText(path));
    }
  }
  lines.push_back(VerifiedText(list.digests.size(), listPath));
  return REPAIR_WHOLE;
}

}  // namespace varo
