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
#include "engine/plan.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace varo {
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
  // By default one stream per core, up to 8: hashing is what takes the time.
  if (width == 0) width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // The findings by index, told in index order once all are known; a set of millions
  // of intact fragments keeps none.
  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::string>> findings;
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
      findings.emplace_back(index, std::move(finding));
      return true;
    } catch (...) {
      // Told by the caller: a helper thread must not end the program.
      std::lock_guard lock(mutex);
      if (!thrown) thrown = std::current_exception();
      return false;
    }
  });
  if (thrown) std::rethrow_exception(thrown);
  std::sort(findings.begin(), findings.end());
  for (const auto& finding : findings) lines.push_back(finding.second);
  // A fragment beyond the list's last line is as much a fault as one missing from it.
  const std::string unlisted = set.UnrecordedMemberText(listPath, count);
  if (!unlisted.empty()) lines.push_back(unlisted);
  if (findings.empty() && unlisted.empty()) {
    lines.push_back(VerifiedText(count, listPath));
    return VERIFY_INTACT;
  }
  if (!findings.empty()) lines.push_back(NotIntactText(findings.size(), count, listPath));
  return VERIFY_DAMAGED;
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

}  // namespace varo
