// What the recovery files beside a set can do for its bad fragments: the version of their
// data that describes the fragments found intact, slice by slice, and how many of the bad
// ones it can rebuild.
#include <algorithm>
#include <atomic>

#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/recovery/repair_data.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace varo {

using namespace recovery;

// Runs the search once and keeps its result. The flag is set before the work, so a search that was
// cut short is not started again, and `cancelled` carries that outcome to AssessFrom.
void Repair::Data::Scan(const Going& going) {
  if (scanned) return;
  scanned = true;
  std::vector<std::string> names;
  if (platform::ListFolder(folder, names)) {
    // Sorted so that the paths reach FindCandidates in name order, whatever order the listing came
    // in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      if (IsRecoveryFileName(name, base)) recoveryPaths.push_back(folder + name);
  }
  if (!recovery::FindCandidates(recoveryPaths, base, digests->size(), going, candidates)) cancelled = true;
}

// Compares every fragment not among the findings with what the candidate says of it: length, MD5
// of the first bytes, then the MD5 of each slice. One mismatch rejects the candidate. With no
// intact fragment there is nothing to contradict it, and it fits.
bool Repair::Data::Describes(const Candidate& c, const Going& going) {
  const uint64_t S = c.set.sliceSize;
  std::vector<size_t> intact;
  for (size_t f = 0; f < c.set.ids.size(); ++f)
    if (!findings.Contains(c.fragmentOf[f])) intact.push_back(f);
  std::atomic<bool> fits{true};
  // One buffer per worker slot, so that threads running at the same time never share one.
  std::vector<std::vector<uint8_t>> buffers(Threads(0));
  platform::RunInOrder(intact.size(), Threads(0), [&](uint64_t k, unsigned slot) {
    const par2::FileEntry& described = c.set.descriptions.at(c.set.ids[intact[static_cast<size_t>(k)]]);
    auto sums = c.set.sums.find(described.id);
    platform::File file;
    uint64_t length = 0;
    // The order of the tests matters: `sums` may be dereferenced only once it is known not to be
    // the end. There must be a sum for every slice, a partial last one included: 2500 bytes in
    // slices of 1000 need 3.
    bool same = sums != c.set.sums.end() && sums->second.size() == Ceil(described.length, S) &&
                file.Open(folder + described.name, kReadMode) && file.GetLength(length) &&
                length == described.length;
    std::vector<uint8_t>& buffer = buffers[slot];
    buffer.resize(static_cast<size_t>(std::min<uint64_t>(S, kStep)));
    if (same) {
      // The first 16 KiB first: the cheap look tells most other splits apart.
      const size_t head = static_cast<size_t>(std::min<uint64_t>(length, kFirstBytes));
      Hash first {};
      same = Md5Range(file.Handle(), 0, head, buffer, first, going) && first == described.md5First;
    }
    for (uint64_t s = 0; same && s < sums->second.size(); ++s) {
      // Another worker has already found a mismatch, so the rest of this fragment need not be
      // read.
      if (!fits) return false;
      Hash sum {};
      same = SliceMd5(file.Handle(), length, s, S, buffer, sum, going) && sum == sums->second[static_cast<size_t>(s)].first;
    }
    // A read stopped by cancellation lands here too, so a false result means a mismatch only while
    // going() still holds.
    if (!same) fits = false;
    return same && going();
  });
  // After a cancellation `fits` may still be true with fragments left unread, hence the second
  // test.
  return fits && going();
}

// The digests are kept by pointer, not copied: the caller's vector must outlive this object.
Repair::Repair(std::string folder, std::string base, const std::vector<Digest>& digests)
    : m_data(std::make_unique<Data>()) {
  m_data->folder = std::move(folder);
  m_data->base = std::move(base);
  m_data->digests = &digests;
}

Repair::~Repair() = default;

// Goes by file names alone and lists the folder afresh, so it works before any assessment and
// reads no recovery data.
bool Repair::HasFiles() const {
  std::vector<std::string> names;
  if (!platform::ListFolder(m_data->folder, names)) return false;
  for (const std::string& name : names)
    if (IsRecoveryFileName(name, m_data->base)) return true;
  return false;
}

// The length of every file the chosen set describes, intact ones included; 0 until an assessment
// has settled on a set.
uint64_t Repair::SetLength() const {
  uint64_t total = 0;
  if (m_data->found)
    for (const auto& [id, entry] : m_data->set.descriptions) total += entry.length;
  return total;
}

RepairAssessment Repair::Assess(const Findings& bad, const RecoveryHooks& hooks) {
  Data& d = *m_data;
  const Going going = GoingFor(hooks);
  d.Scan(going);
  // Must be in place before AssessFrom, which takes from it both which fragments to check a
  // candidate against and which to rebuild.
  d.findings = bad;
  return d.AssessFrom(0, going);
}

// Settles on the first fitting candidate at or after `from` and notes it in `chosen`. Results of
// an earlier run are cleared first, so none survive if nothing fits.
RepairAssessment Repair::Data::AssessFrom(size_t from, const Going& going) {
  RepairAssessment assessment;
  bad.clear();
  goodSlices.clear();
  missing.clear();
  found = false;
  // Only packets that describe the fragments found intact, slice by slice, are used:
  // others belong to another split of the same name.
  for (size_t k = from; k < candidates.size(); ++k) {
    const Candidate& candidate = candidates[k];
    // Without recovery data a set promises nothing, and is told of as such.
    if (!candidate.set.recovery.empty() && !Describes(candidate, going)) {
      // Describes also returns false when cancelled; that must end the search, not move it on to
      // the next candidate.
      if (!going()) break;
      continue;
    }
    found = true;
    chosen = k;
    set = candidate.set;
    fragmentOf = candidate.fragmentOf;
    break;
  }
  if (!going()) cancelled = true;
  assessment.cancelled = cancelled;
  if (!found || cancelled) {
    found = false;
    return assessment;
  }
  // The number of slices in the files before each one, in the set's order and counting intact
  // files too: files of 3, 5 and 2 slices start at 0, 3 and 8.
  firstConstant.clear();
  uint32_t next = 0;
  for (size_t f = 0; f < set.ids.size(); ++f) {
    firstConstant.push_back(next);
    next += static_cast<uint32_t>(SliceCount(f));
  }
  assessment.data = true;
  // Slices each bad fragment the set describes needs; any other bad one it cannot rebuild.
  std::vector<size_t> badFiles;
  for (size_t f = 0; f < set.ids.size(); ++f)
    if (findings.Contains(fragmentOf[f])) badFiles.push_back(f);
  // `bad` and `goodSlices` are filled in this order, so they run by rising fragment number and
  // share their indices.
  std::sort(badFiles.begin(), badFiles.end(), [&](size_t a, size_t b) { return fragmentOf[a] < fragmentOf[b]; });
  std::vector<uint64_t> needed;
  for (size_t f : badFiles) {
    bad.push_back(fragmentOf[f]);
    goodSlices.push_back(IntactSlices(f, going));
    // A cancelled check leaves slices marked as lost that were merely not read, so the counts are
    // dropped.
    if (!going()) {
      cancelled = true;
      found = false;
      return {false, 0, false, true};
    }
    uint64_t lost = 0;
    const std::vector<bool>& good = goodSlices.back();
    for (uint64_t s = 0; s < good.size(); ++s) {
      if (good[static_cast<size_t>(s)]) continue;
      ++lost;
      missing.push_back({f, s, firstConstant[f] + static_cast<uint32_t>(s)});
    }
    needed.push_back(lost);
  }
  // Smallest needs first rebuilds the most fragments. With needs of 4, 1 and 2 and 3 recovery
  // slices, 1 and 2 are met and 4 is not, which gives 2; starting with 4 would give none. A
  // fragment that lost no slice counts even when nothing is left.
  std::sort(needed.begin(), needed.end());
  uint64_t left = set.recovery.size();
  for (uint64_t n : needed) {
    if (n > left) break;
    left -= n;
    ++assessment.rebuildable;
  }
  // The total includes bad fragments the set does not describe, so one of those is enough to make
  // a full repair impossible.
  assessment.possible = assessment.rebuildable == findings.Total();
  return assessment;
}

// Without usable sums, or when the file is absent or cannot be opened, every slice stays marked as
// lost and has to be rebuilt.
std::vector<bool> Repair::Data::IntactSlices(size_t f, const Going& going) {
  const par2::FileEntry& entry = set.descriptions.at(set.ids[f]);
  const uint64_t count = SliceCount(f), S = set.sliceSize;
  std::vector<bool> good(static_cast<size_t>(count), false);
  // A damaged fragment keeps the slices whose checksums still match.
  auto sums = set.sums.find(entry.id);
  platform::File file;
  uint64_t length = 0;
  if (sums == set.sums.end() || sums->second.size() != count || !file.Open(PathOf(f), kReadMode) ||
      !file.GetLength(length))
    return good;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(S, kStep)));
  for (uint64_t s = 0; s < count; ++s) {
    const uint64_t end = std::min(entry.length, (s + 1) * S);
    // Slice ends only rise, so once one lies past the end of the file the later ones do too. For
    // 2500 described bytes in slices of 1000, a file cut to 2200 keeps at most the first two.
    if (end > length) break;
    Hash sum {};
    if (SliceMd5(file.Handle(), entry.length, s, S, buffer, sum, going) &&
        sum == sums->second[static_cast<size_t>(s)].first)
      good[static_cast<size_t>(s)] = true;
  }
  return good;
}

std::string UnrepairableText(const Findings& bad, const std::function<std::string(uint64_t)>& memberPath,
                             uint64_t rebuildable, bool data, bool files) {
  std::string text = CountText(bad.Total()) + (bad.Total() == 1 ? " fragment is" : " fragments are") +
                     " missing or damaged (" + NamesText(bad.Total(), [&](uint64_t k) { return memberPath(bad.At(k)); }) +
                     ")";
  // The two texts without data differ in whether recovery files were seen at all; `rebuildable` is
  // used only when there is data.
  if (!data && files) return text + "; the recovery files beside it do not fit the set";
  if (!data) return text + "; there is no recovery data for the set";
  return text + "; the recovery data can rebuild " + CountText(rebuildable);
}

}  // namespace varo
