#include "engine/verify.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <memory>

#include <sys/stat.h>

#include "engine/checksum_file.h"
#include "engine/member_set.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "platform/thread.h"

namespace varo {
namespace {

// The members in order against one digest of the joined file: what a join would check.
int VerifyWhole(const MemberSet& set, const SetChecksums& sums, std::vector<std::string>& lines) {
  platform::Digest digest(sums.kind);
  platform::CopyContext context(nullptr, nullptr);
  uint64_t total = 0;
  for (uint64_t index = 0;; ++index) {
    const std::string name = set.MemberName(index);
    if (name.empty()) break;
    const std::string path = set.folder + name;
    platform::File file;
    uint64_t length = 0;
    if (!file.Open(path, platform::File::modeRead | platform::File::typeBinary)) {
      uint64_t beyond = 0;
      if (file.Error() != ENOENT) {
        lines.push_back(CannotText("read", path, file.Error()));
      } else if (index == 0 || set.MemberBeyond(index, beyond)) {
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
  const std::string output = set.folder + set.output;
  if ((sums.length >= 0 && static_cast<uint64_t>(sums.length) != total) || digest.Finish() != sums.digests.front()) {
    lines.push_back(DamagedText(output, sums.path));
    return VERIFY_DAMAGED;
  }
  lines.push_back(VerifiedWholeText(output, sums.path));
  return VERIFY_INTACT;
}

}  // namespace

int VerifySet(const std::string& fragment, unsigned width, std::vector<std::string>& lines) {
  MemberSet set = RecogniseSet(fragment);
  if (!set) {
    // An ordinary file has no list: said as for a set without one.
    const FragmentName name = ParseFragmentName(fragment);
    set.kind = MemberSet::Ours;
    set.folder = name.folder;
    set.output = name.base;
  }
  const bool foreign = set.kind == MemberSet::Foreign;
  const SetChecksums sums = ReadSetChecksums(set);
  switch (sums.status) {
    case SetChecksums::Ok:
      break;
    case SetChecksums::Missing:
      lines.push_back(kNotVerified);
      return VERIFY_NO_LIST;
    case SetChecksums::Unreadable:
    case SetChecksums::Malformed:
      lines.push_back(ChecksumsProblemText(set, sums));
      return VERIFY_NO_LIST;
  }
  if (sums.whole) return VerifyWhole(set, sums, lines);
  const uint64_t count = sums.digests.size();
  // By default one stream per core, up to 8: hashing is what takes the time.
  if (width == 0) width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // Each fragment's finding, told in index order once all are known.
  std::vector<std::string> findings(sums.digests.size());
  std::vector<std::unique_ptr<platform::CopyContext>> contexts;
  for (unsigned i = 0; i < width; ++i) contexts.push_back(std::make_unique<platform::CopyContext>(nullptr, nullptr));
  platform::RunInOrder(count, width, [&](uint64_t index, unsigned slot) {
    const std::string path = set.MemberPath(index);
    platform::File file;
    uint64_t length = 0;
    if (!file.Open(path, platform::File::modeRead | platform::File::typeBinary)) {
      findings[static_cast<size_t>(index)] =
          file.Error() != ENOENT ? CannotText("read", path, file.Error())
          : foreign             ? MemberMissingText(path)
                                : MissingListedText(path, sums.path, count);
      return true;
    }
    platform::Digest digest(sums.kind);
    platform::CopyResult result{};
    if (file.GetLength(length)) result = platform::HashRange(file.Handle(), 0, length, *contexts[slot], digest);
    if (result.status != platform::CopyStatus::Ok) {
      findings[static_cast<size_t>(index)] = CannotText("read", path, result.error);
    } else if (digest.Finish() != sums.digests[static_cast<size_t>(index)]) {
      findings[static_cast<size_t>(index)] = DamagedText(path, sums.path);
    }
    return true;
  });
  uint64_t bad = 0;
  for (const auto& finding : findings) {
    if (finding.empty()) continue;
    lines.push_back(finding);
    ++bad;
  }
  if (foreign) {
    // A volume past those listed would join unchecked.
    uint64_t extra = 0;
    if (set.MemberFrom(count, extra)) {
      lines.push_back(NotListedText(set.MemberPath(extra), sums.path));
      ++bad;
    }
  }
  if (bad == 0) {
    lines.push_back(VerifiedText(count, sums.path, foreign));
    return VERIFY_INTACT;
  }
  lines.push_back(NotIntactText(bad, count, sums.path, foreign));
  return VERIFY_DAMAGED;
}

}  // namespace varo
