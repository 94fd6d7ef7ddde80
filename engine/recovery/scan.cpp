/*
 * Reads recovery files for packets whose MD5 holds, then assembles the packets into candidate
 * descriptions of a fragment set. FindCandidates scans the files in parallel, with ScanFile
 * filling one map per file, keyed by set id. It then goes through each set id, merging files that
 * agree into versions and splitting those that contradict each other. A version becomes a
 * candidate only if a main packet was found and every file it lists maps to a distinct fragment of
 * the wanted base. When `going` turns false the scan is cut short and its partial maps are
 * dropped.
 */
#include "engine/recovery/scan.h"

#include <algorithm>
#include <cstring>

#include "engine/naming.h"
#include "platform/digest.h"
#include "platform/thread.h"

namespace varo::recovery {
namespace {

// Packets other than recovery data are read whole into memory, so this caps what a length field
// can make ScanFile allocate. Recovery packets are exempt because Md5Range hashes them through the
// `work` buffer.
constexpr uint64_t kLargestOtherPacket = 64u << 20;

// Finds the sound packets of one file, wherever they are (damage may have shifted them),
// by set id.
void ScanFile(size_t index, int fd, uint64_t length, std::map<Hash, ScannedSet>& sets, const Going& going) {
  std::vector<uint8_t> buffer(kStep);
  std::vector<uint8_t> work(kStep);
  uint64_t at = 0;
  while (at + par2::kHeaderSize <= length) {
    if (!going()) return;
    const int64_t got = ReadAt(fd, buffer.data(), buffer.size(), at);
    // A failed read is negative and ends the scan of this file just as a short one does; packets
    // already found stay in `sets`.
    if (got < static_cast<int64_t>(sizeof par2::kMagic)) return;
    const auto* begin = buffer.data();
    const auto* end = begin + got;
    const auto* hit = std::search(begin, end, std::begin(par2::kMagic), std::end(par2::kMagic));
    if (hit == end) {
      // The last bytes, one fewer than the magic has, are searched again, so a magic straddling
      // two reads is still found. As `got` is at least the magic's size here, `at` moves on by one
      // byte or more.
      at += static_cast<uint64_t>(got) - (sizeof par2::kMagic - 1);
      continue;
    }
    const uint64_t packet = at + static_cast<uint64_t>(hit - begin);
    unsigned char header[par2::kHeaderSize + 4];
    const int64_t headerRead = ReadAt(fd, header, sizeof header, packet);
    // A header that cannot be read in full gives size 0, which fails the next test.
    uint64_t size = headerRead >= static_cast<int64_t>(par2::kHeaderSize) ? par2::GetU64(header + 8) : 0;
    // Comparing with `length - packet` rather than adding `packet + size` keeps a huge size field
    // from wrapping around.
    bool sound = size >= par2::kHeaderSize && size % 4 == 0 && size <= length - packet;
    const bool isRecovery = sound && std::memcmp(header + 48, par2::kRecoveryType, 16) == 0;
    if (sound && !isRecovery && size > kLargestOtherPacket) sound = false;
    if (sound && isRecovery && size < par2::kHeaderSize + 4) sound = false;
    Hash sum {};
    std::vector<uint8_t> body;
    if (sound && isRecovery) {
      // The digest covers the packet from byte 32 on: the magic, the length and the digest itself
      // lie before that.
      sound = Md5Range(fd, packet + 32, packet + size, work, sum, going);
    } else if (sound) {
      body.resize(static_cast<size_t>(size));
      sound = ReadAt(fd, body.data(), body.size(), packet) == static_cast<int64_t>(size);
      if (sound) {
        platform::Md5 md5;
        md5.Update(body.data() + 32, body.size() - 32);
        sum = md5.Finish();
      }
    }
    if (!sound || !std::equal(sum.begin(), sum.end(), header + 16)) {
      // The length field of a packet that failed cannot be relied on, so the search resumes one
      // byte on instead of jumping over `size` bytes that may hold sound packets.
      at = packet + 1;
      continue;
    }
    const Hash setId = par2::GetHash(header + 32);
    const unsigned char* b = body.data() + par2::kHeaderSize;
    const size_t bodyLength = body.empty() ? 0 : body.size() - par2::kHeaderSize;
    ScannedSet& set = sets[setId];
    if (isRecovery) {
      // Exponents beyond the field's order repeat earlier ones.
      const uint32_t exponent = par2::GetU32(header + par2::kHeaderSize);
      // Only the place of the data is kept, not the bytes. If a file repeats an exponent, its last
      // sound packet wins.
      if (exponent < kMaxRecoverySlices)
        set.recovery[exponent] = {index, packet + par2::kHeaderSize + 4, size - par2::kHeaderSize - 4};
    } else if (std::memcmp(header + 48, par2::kMainType, 16) == 0 && bodyLength >= 12) {
      const uint32_t count = par2::GetU32(b + 8);
      platform::Md5 md5;
      md5.Update(b, bodyLength);
      // The set id is the main packet's digest: another main packet under it is forged.
      if (count <= kMaxInputSlices && bodyLength >= 12 + 16 * static_cast<uint64_t>(count) && md5.Finish() == setId) {
        set.main = true;
        set.sliceSize = par2::GetU64(b);
        set.ids.clear();
        for (uint32_t k = 0; k < count; ++k) set.ids.push_back(par2::GetHash(b + 12 + 16 * k));
      }
    } else if (std::memcmp(header + 48, par2::kFileDescType, 16) == 0 && bodyLength >= 56) {
      par2::FileEntry entry;
      entry.id = par2::GetHash(b);
      entry.md5 = par2::GetHash(b + 16);
      entry.md5First = par2::GetHash(b + 32);
      entry.length = par2::GetU64(b + 48);
      entry.name.assign(reinterpret_cast<const char*>(b + 56), bodyLength - 56);
      while (!entry.name.empty() && entry.name.back() == '\0') entry.name.pop_back();
      set.descriptions[entry.id] = entry;
    } else if (std::memcmp(header + 48, par2::kSliceSumType, 16) == 0 && bodyLength >= 16) {
      std::vector<std::pair<Hash, uint32_t>> list;
      // After the 16-byte file id come entries of 20 bytes, an MD5 and a CRC-32. A 56-byte body
      // yields two, at 16 and 36; a trailing partial entry is ignored.
      for (size_t k = 16; k + 20 <= bodyLength; k += 20) list.emplace_back(par2::GetHash(b + k), par2::GetU32(b + k + 16));
      set.sums[par2::GetHash(b)] = std::move(list);
    }
    at = packet + size;
  }
}

bool SameEntry(const par2::FileEntry& a, const par2::FileEntry& b) {
  return a.md5 == b.md5 && a.md5First == b.md5First && a.length == b.length && a.name == b.name;
}

// Whether what `part` describes contradicts nothing `version` does.
bool Compatible(const ScannedSet& version, const ScannedSet& part) {
  // Only ids both sides hold can contradict, so parts with no file in common count as compatible.
  for (const auto& [id, entry] : part.descriptions) {
    auto it = version.descriptions.find(id);
    if (it != version.descriptions.end() && !SameEntry(it->second, entry)) return false;
  }
  for (const auto& [id, list] : part.sums) {
    auto it = version.sums.find(id);
    if (it != version.sums.end() && it->second != list) return false;
  }
  return true;
}

}  // namespace

bool FindCandidates(const std::vector<std::string>& paths, const std::string& base, uint64_t listed,
                    const Going& going, std::vector<Candidate>& candidates) {
  // Each file's packets apart: a volume of an earlier split of the same fragments' lengths
  // and first bytes has the same set id, and its packets are not to mix with these.
  std::vector<std::map<Hash, ScannedSet>> perFile(paths.size());
  // Each job writes only its own element of `perFile`, so no lock is needed. A file that cannot be
  // opened leaves its map empty.
  platform::RunInOrder(paths.size(), Threads(0), [&](uint64_t k, unsigned) {
    platform::File file;
    uint64_t length = 0;
    if (file.Open(paths[static_cast<size_t>(k)], kReadMode) && file.GetLength(length))
      ScanFile(static_cast<size_t>(k), file.Handle(), length, perFile[static_cast<size_t>(k)], going);
    return going();
  });
  if (!going()) return false;
  std::map<Hash, std::vector<size_t>> filesOf;
  for (size_t k = 0; k < perFile.size(); ++k)
    for (const auto& [id, part] : perFile[k]) filesOf[id].push_back(k);
  for (const auto& [id, files] : filesOf) {
    const ScannedSet* main = nullptr;
    std::vector<ScannedSet> versions;
    std::vector<size_t> bare;  // files with recovery data but no description: of no known version
    for (size_t k : files) {
      const ScannedSet& part = perFile[k].at(id);
      // Any file's main packet will do: its body was checked against the set id, so those under
      // one id agree.
      if (part.main) main = &part;
      if (part.descriptions.empty() && part.sums.empty()) {
        bare.push_back(k);
        continue;
      }
      auto version = std::find_if(versions.begin(), versions.end(), [&](const ScannedSet& v) { return Compatible(v, part); });
      if (version == versions.end()) version = versions.insert(versions.end(), ScannedSet());
      // `insert` keeps what is already there, so where two files hold the same exponent the
      // earlier path's packet stays.
      version->descriptions.insert(part.descriptions.begin(), part.descriptions.end());
      version->sums.insert(part.sums.begin(), part.sums.end());
      version->recovery.insert(part.recovery.begin(), part.recovery.end());
    }
    if (!main) continue;
    // With a single version the bare files' data can be assigned to it; with several nothing tells
    // which one it belongs to, so it is left out.
    if (versions.size() == 1)
      for (size_t k : bare) versions[0].recovery.insert(perFile[k].at(id).recovery.begin(), perFile[k].at(id).recovery.end());
    for (ScannedSet& version : versions) {
      version.main = true;
      version.sliceSize = main->sliceSize;
      version.ids = main->ids;
      const uint64_t S = version.sliceSize;
      // This must come before the divisions by S below, which a zero would break.
      if (S == 0 || S % 4 || version.ids.empty()) continue;
      // Only recovery data of the slice size counts: so a slice is never larger than what
      // stands on disk.
      std::erase_if(version.recovery, [&](const auto& packet) { return packet.second.length != S; });
      Candidate candidate;
      bool usable = true;
      uint64_t slices = 0, longest = 0;
      for (const Hash& fileId : version.ids) {
        auto it = version.descriptions.find(fileId);
        if (it == version.descriptions.end()) {
          usable = false;
          break;
        }
        const FragmentName name = ParseFragmentName(it->second.name);
        // The name must be a plain fragment name of this base, with an index below `listed` that
        // no earlier file of the set has taken.
        if (!name.indexed || name.base != base || name.folder.size() || name.index >= listed ||
            std::find(candidate.fragmentOf.begin(), candidate.fragmentOf.end(), name.index) !=
                candidate.fragmentOf.end()) {
          usable = false;
          break;
        }
        candidate.fragmentOf.push_back(name.index);
        slices += Ceil(it->second.length, S);
        longest = std::max(longest, it->second.length);
        // Stopping here leaves `slices` above the limit, which the test after the loop rejects.
        if (slices > kMaxInputSlices) break;
      }
      // A slice larger than every file would be mostly padding: the format's writers make none.
      if (!usable || slices > kMaxInputSlices || S > Pad4(longest)) continue;
      candidate.set = std::move(version);
      candidates.push_back(std::move(candidate));
    }
  }
  // The counts compared are those left after packets of another length were erased. Ties keep the
  // order of set id, then of version.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.set.recovery.size() > b.set.recovery.size();
  });
  return true;
}

}  // namespace varo::recovery
