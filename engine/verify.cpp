#include "engine/verify.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <memory>

#include "engine/checksum_list.h"
#include "engine/failure.h"
#include "engine/plan.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace varo {

int VerifySet(const std::string& fragment, unsigned width, std::vector<std::string>& lines) {
  const std::shared_ptr<const SetKind> set = SetOf(fragment);
  const std::unique_ptr<ChecksumSource> source = set->Checksums();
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
      lines.push_back(BadListText(listPath, list.error, list.line));
      return VERIFY_NO_LIST;
  }
  const uint64_t count = list.digests.size();
  // By default one stream per core, up to 8: hashing is what takes the time.
  if (width == 0) width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // Each fragment's finding, told in index order once all are known.
  std::vector<std::string> findings(list.digests.size());
  std::vector<std::unique_ptr<platform::CopyContext>> contexts;
  for (unsigned i = 0; i < width; ++i) contexts.push_back(std::make_unique<platform::CopyContext>(nullptr, nullptr));
  platform::RunInOrder(count, width, [&](uint64_t index, unsigned slot) {
    const std::string path = set->MemberPath(index);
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
  uint64_t bad = 0;
  for (const auto& finding : findings) {
    if (finding.empty()) continue;
    lines.push_back(finding);
    ++bad;
  }
  if (bad == 0) {
    lines.push_back(VerifiedText(count, listPath));
    return VERIFY_INTACT;
  }
  lines.push_back(NotIntactText(bad, count, listPath));
  return VERIFY_DAMAGED;
}

}  // namespace varo
