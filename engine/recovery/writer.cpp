// The recovery files of a split, in the PAR 2.0 format. Each slice of the fragments (the
// input slices, in the order of their files' ids) has a constant c; recovery slice e is
// the sum over the input slices of c^e times the slice, word by word in GF(2^16).
//
// Memory stays bounded whatever the size: the slices are worked through a range of their
// bytes at a time, every recovery slice's part of that range in memory, and no more
// ranges at once than the bound holds.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/recovery/gf16.h"
#include "engine/recovery/io.h"
#include "engine/recovery/md5_lanes.h"
#include "engine/recovery/packets.h"
#include "engine/recovery/recovery.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/system.h"

namespace varo {
namespace {

using namespace recovery;

constexpr size_t kTile = 16u << 10;      // bytes of each slice worked on while in cache
constexpr size_t kSmall = 512;  // below this, slices are multiplied word by word
constexpr size_t kHashChunk = 64u << 10;  // bytes of each fragment hashed while in cache
// Holders of every recovery slice's part of a range, each lent to one range job at a time:
// as many as the memory bound allows, fewer than the threads when it is tight.
class HolderPool {
 public:
  using Held = std::vector<std::vector<uint8_t>>;
  explicit HolderPool(size_t count) : m_held(count) {
    for (size_t h = 0; h < count; ++h) m_free.push_back(h);
  }
  class Lease {
   public:
    Lease(HolderPool& pool, size_t h) : m_pool(pool), m_h(h) {}
    ~Lease() { m_pool.GiveBack(m_h); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Held& Get() { return m_pool.m_held[m_h]; }

   private:
    HolderPool& m_pool;
    size_t m_h;
  };
  // Waits for a free holder.
  Lease Take() {
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [&] { return !m_free.empty(); });
    const size_t h = m_free.back();
    m_free.pop_back();
    return Lease(*this, h);
  }
  void Clear() { m_held.clear(); }

 private:
  void GiveBack(size_t h) {
    {
      std::lock_guard lock(m_mutex);
      m_free.push_back(h);
    }
    m_freed.notify_one();
  }
  std::vector<Held> m_held;
  std::vector<size_t> m_free;
  std::mutex m_mutex;
  std::condition_variable m_freed;
};

// A range's width: what fits `memory` for `buffers` buffers, a multiple of 64 bytes.
size_t PassWidth(size_t memory, size_t buffers, uint64_t sliceSize) {
  size_t width = memory / std::max<size_t>(1, buffers);
  width = std::max<size_t>(width & ~size_t{63}, 4096);
  return static_cast<size_t>(std::min<uint64_t>(width, sliceSize));
}

// Sizes of the recovery files for a slice size.
struct Layout {
  uint64_t sliceSize = 0;
  uint32_t recovery = 0;            // recovery slices, exponents 0 .. recovery - 1
  std::vector<uint32_t> perVolume;  // in exponent order
  uint64_t metadata = 0;            // main, descriptions and slice checksums
  uint64_t creator = 0;
};

uint64_t SliceSizeFor(uint64_t partSize, uint64_t count) {
  const uint64_t perPart = std::max<uint64_t>(1, std::min(kSlicesPerPart, kMaxInputSlices / count));
  return std::max<uint64_t>(4, Pad4(Ceil(partSize, perPart)));
}

Layout MakeLayout(const std::vector<RecoverySource>& sources, uint64_t partSize, unsigned fragments) {
  Layout layout;
  const uint64_t count = sources.size();
  if (fragments == 0 || count == 0 || count > kMaxInputSlices) return layout;
  layout.sliceSize = SliceSizeFor(partSize, count);
  uint64_t inputSlices = 0;
  layout.metadata = par2::kHeaderSize + 12 + 16 * count;
  for (const RecoverySource& source : sources) {
    const uint64_t slices = Ceil(source.length, layout.sliceSize);
    inputSlices += slices;
    layout.metadata += par2::kHeaderSize + 56 + Pad4(source.name.size());
    layout.metadata += par2::kHeaderSize + 16 + 20 * slices;
  }
  layout.creator = par2::kHeaderSize + par2::CreatorBody().size();
  const uint64_t perFragment = Ceil(partSize, layout.sliceSize);
  const uint64_t wanted = fragments == kDefaultRecovery
                             ? std::max<uint64_t>(1, std::min(perFragment, inputSlices / 3))
                             : std::min<uint64_t>(fragments, count) * perFragment;
  layout.recovery = static_cast<uint32_t>(std::min<uint64_t>({wanted, inputSlices, kMaxRecoverySlices}));
  // Each file at most a part, so that it fits wherever a fragment does (while a part
  // holds the set's description at all).
  const uint64_t packet = par2::kHeaderSize + 4 + layout.sliceSize;
  const uint64_t fixed = layout.metadata + layout.creator;
  // A part too small for the description cannot bound them: then one volume holds all.
  const uint64_t fit = partSize >= fixed + packet ? (partSize - fixed) / packet : layout.recovery;
  const uint64_t volumes = Ceil(layout.recovery, fit);
  for (uint64_t v = 0; v < volumes; ++v)
    layout.perVolume.push_back(static_cast<uint32_t>(layout.recovery / volumes + (v < layout.recovery % volumes)));
  return layout;
}

// The files of `layout`, index first; `count` packets of recovery data go in each volume.
template <typename Each>
void ForEachFile(const Layout& layout, const std::string& base, Each each) {
  each(RecoveryIndexFileName(base), uint32_t{0});
  uint32_t exponent = 0;
  for (uint32_t count : layout.perVolume) {
    each(RecoveryVolumeFileName(base, exponent, count, layout.recovery), count);
    exponent += count;
  }
}

}  // namespace

std::vector<SetFile> PlannedRecoveryFiles(const std::string& base, uint64_t length, uint64_t partSize,
                                          unsigned fragments) {
  std::vector<SetFile> files;
  partSize = std::max<uint64_t>(partSize, 1);
  const uint64_t count = Ceil(length, partSize);
  if (fragments == 0 || count == 0 || count > kMaxInputSlices) return files;
  std::vector<RecoverySource> sources;
  for (uint64_t index = 0; index < count; ++index)
    sources.push_back({FragmentFileName(base, index), -1, index * partSize, std::min(partSize, length - index * partSize), {}});
  const Layout layout = MakeLayout(sources, partSize, fragments);
  if (layout.recovery == 0) return files;
  const uint64_t packet = par2::kHeaderSize + 4 + layout.sliceSize;
  ForEachFile(layout, base, [&](const std::string& name, uint32_t packets) {
    files.push_back({name, layout.metadata + packets * packet + layout.creator});
  });
  return files;
}

bool RemoveRecoveryFiles(const std::string& folder, const std::string& base, int* error, std::string* path) {
  std::vector<std::string> names;
  if (!platform::ListFolder(folder, names)) {
    // Unreadable folder: at least the index file goes.
    names = {RecoveryIndexFileName(base)};
  }
  for (const std::string& name : names) {
    if (!IsRecoveryFileName(name, base)) continue;
    int failure = 0;
    if (!platform::File::Remove(folder + name, &failure) && failure != ENOENT && failure != ENOTDIR) {
      if (error) *error = failure;
      if (path) *path = folder + name;
      return false;
    }
  }
  return true;
}

namespace {

// The writing of one set's recovery files: what its jobs share, and a method for each
// kind of job.
class Writer {
 public:
  Writer(const std::vector<RecoverySource>& fragments, const Layout& sizes, const std::string& destination,
         const RecoveryHooks& given)
      : sources(fragments), layout(sizes), folder(destination), hooks(given), threads(Threads(given.threads)),
        S(sizes.sliceSize), R(sizes.recovery), n(fragments.size()) {}
  RecoveryOutcome ReadIds();
  RecoveryOutcome CreateFiles(const std::string& base, std::vector<PendingRecoveryFile>& files);
  RecoveryOutcome ComputeData();
  RecoveryOutcome WriteHeaders();

 private:
  struct Group {  // fragments of one length hashed side by side
    size_t first, count;
  };
  struct Slice {  // an input slice, in constant order
    size_t file;
    uint64_t start;  // in the file
  };
  // The first pass's jobs, independent of each other: every group's hashes (the longest,
  // given out first so that they start first) and every byte range's recovery data.
  struct Job {
    enum Kind { Hashes, Range } kind;
    uint64_t index;
  };

  void PlanJobs();
  bool HashGroup(const Group& group);
  bool AddRange(uint64_t range, std::vector<uint8_t>& in);
  bool SumPacket(uint32_t e, std::vector<uint8_t>& buffer);
  bool Going();
  void Failure(std::atomic<int>& error, std::string& path, const std::string& what);
  bool Read(const RecoverySource& source, uint8_t* into, size_t want, uint64_t at);
  std::string ReadPath(const RecoverySource& source) const {
    return source.readPath.empty() ? folder + source.name : source.readPath;
  }

  const std::vector<RecoverySource>& sources;
  const Layout& layout;
  const std::string& folder;
  const RecoveryHooks& hooks;
  const unsigned threads;
  const uint64_t S;   // the slice size
  const uint32_t R;   // recovery slices
  const size_t n;     // fragments
  std::vector<PendingRecoveryFile>* files = nullptr;

  // The set: each fragment's description, its order by id, the set id, the input slices.
  std::vector<par2::FileEntry> entries;
  std::vector<size_t> order;
  Hash setId {};
  std::string mainBody;
  std::vector<Slice> slices;
  std::vector<size_t> sliceBase;  // per fragment, the index of its first slice
  std::vector<uint16_t> constants;
  // Where each recovery packet goes.
  std::vector<size_t> fileOf;
  std::vector<uint64_t> packetAt;
  // The jobs' layout.
  std::vector<Group> groups;
  md5::Path md5Path = md5::Path::Portable;
  size_t holders = 1, width = 0;
  uint64_t ranges = 0;
  std::unique_ptr<HolderPool> held;
  // What the jobs found.
  std::vector<Hash> fileMd5;
  std::vector<std::pair<Hash, uint32_t>> sliceSums;
  // The CRC-32 of each slice's bytes without its padding as the hashes read them, and as
  // the ranges read them: what tells a source changed between the two reads.
  std::vector<uint32_t> sliceCrc;
  std::vector<std::atomic<uint32_t>> rangeCrc;
  std::vector<uint32_t> fileCrc;
  std::vector<Hash> packetSums;
  std::atomic<bool> changed{false};
  std::atomic<bool> cancelled{false};
  // The first failure's file, named where the call failed.
  std::atomic<int> readError{0}, writeError{0};
  std::mutex failureMutex;
  std::string readFailed, writeFailed;
};

// Ids from the first 16 KiB of each fragment; the order of ids gives the constants.
RecoveryOutcome Writer::ReadIds() {
  entries.resize(n);
  std::vector<uint8_t> first(static_cast<size_t>(kFirstBytes));
  for (size_t f = 0; f < n; ++f) {
    par2::FileEntry& entry = entries[f];
    entry.name = sources[f].name;
    entry.length = sources[f].length;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kFirstBytes, entry.length));
    if (ReadAt(sources[f].fd, first.data(), want, sources[f].offset) != static_cast<int64_t>(want))
      return Failed(OP_READ_FAILED, CannotText("read", sources[f].readPath.empty() ? sources[f].name : sources[f].readPath,
                                               errno ? errno : EIO));
    platform::Md5 md5;
    md5.Update(first.data(), want);
    entry.md5First = md5.Finish();
    entry.id = par2::FileId(entry.md5First, entry.length, entry.name);
    entry.slices.resize(static_cast<size_t>(Ceil(entry.length, S)));
  }
  order.resize(n);
  for (size_t f = 0; f < n; ++f) order[f] = f;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return par2::IdLess(entries[a].id, entries[b].id); });
  std::vector<Hash> ids;
  for (size_t f : order) ids.push_back(entries[f].id);
  mainBody = par2::MainBody(S, ids);
  platform::Md5 setMd5;
  setMd5.Update(mainBody.data(), mainBody.size());
  setId = setMd5.Finish();
  sliceBase.resize(n);
  for (size_t f : order) {
    sliceBase[f] = slices.size();
    for (uint64_t s = 0; s < entries[f].slices.size(); ++s) slices.push_back({f, s * S});
  }
  constants.resize(slices.size());
  for (size_t g = 0; g < slices.size(); ++g) constants[g] = gf16::InputConstant(static_cast<uint32_t>(g));
  return {};
}

// The files: index first, then the volumes; in each, the description, then the recovery
// packets, then the creator.
RecoveryOutcome Writer::CreateFiles(const std::string& base, std::vector<PendingRecoveryFile>& into) {
  files = &into;
  const uint64_t packetSize = par2::kHeaderSize + 4 + S;
  into.clear();
  fileOf.resize(R);
  packetAt.resize(R);
  uint32_t exponent = 0;
  ForEachFile(layout, base, [&](const std::string& name, uint32_t count) {
    into.push_back({name, std::make_unique<OutputFile>()});
    for (uint32_t k = 0; k < count; ++k, ++exponent) {
      fileOf[exponent] = into.size() - 1;
      packetAt[exponent] = layout.metadata + k * packetSize;
    }
  });
  for (PendingRecoveryFile& file : into) {
    if (int error = file.file->Create(folder, hooks.durability))
      return Failed(OP_WRITE_FAILED, CannotText("create", folder + file.name, error));
  }
  return {};
}

void Writer::PlanJobs() {
  // Holders of every recovery slice's part of a range: as many as the memory allows.
  holders = std::clamp<size_t>(hooks.memory / ((size_t{R} + 1) * 4096), 1, threads);
  width = PassWidth(hooks.memory, holders * (size_t{R} + 1), S);
  ranges = Ceil(S, width);
  held = std::make_unique<HolderPool>(holders);
  // Fragments of one length are hashed side by side, `perJob` at a time: the MD5 of
  // each, and of each of its slices with the slice's CRC-32, in one pass over the bytes.
  // Enough to fill the widest loop's lanes (a fragment's chain and its slice's), as its
  // lanes cost no more wall time than one chain; more where the cores are few.
  md5Path = md5::Best();
  size_t perJob = md5Path == md5::Path::Avx2 ? 4 : md5Path == md5::Path::Sse2 ? 2 : 1;
  while (perJob < 8 && perJob * threads < n) perJob *= 2;
  for (size_t f = 0; f < n; ++f) {
    if (groups.empty() || groups.back().count == perJob || sources[f].length != sources[groups.back().first].length)
      groups.push_back({f, 0});
    ++groups.back().count;
  }
  fileMd5.resize(n);
  sliceSums.resize(slices.size());
  sliceCrc.resize(slices.size());
  rangeCrc = std::vector<std::atomic<uint32_t>>(slices.size());
  fileCrc.resize(n);
  packetSums.resize(R);
}

bool Writer::Going() {
  if ((hooks.stop && hooks.stop->load(std::memory_order_relaxed)) || (hooks.gate && !hooks.gate->Wait())) {
    cancelled = true;
    return false;
  }
  return true;
}

void Writer::Failure(std::atomic<int>& error, std::string& path, const std::string& what) {
  const int code = errno ? errno : EIO;
  std::lock_guard lock(failureMutex);
  if (error) return;
  path = what;
  error = code;
}

bool Writer::Read(const RecoverySource& source, uint8_t* into, size_t want, uint64_t at) {
  if (ReadAt(source.fd, into, want, source.offset + at) == static_cast<int64_t>(want)) return true;
  Failure(readError, readFailed, ReadPath(source));
  return false;
}

// The MD5 of each fragment of `group`, and of each of its slices with the slice's CRC-32,
// in one pass over their bytes.
bool Writer::HashGroup(const Group& group) {
  static const std::vector<uint8_t> zeros(kHashChunk);
  const size_t k = group.count;
  const uint64_t length = sources[group.first].length;
  // The slices' chains beside the fragments' in the same lanes while both stand at
  // whole blocks.
  const bool together = S % 64 == 0;
  md5::Lanes lanes(together ? 2 * k : k, md5Path);
  md5::Lanes sliceLanes(together ? 0 : k, md5Path);
  std::vector<uint8_t> chunk(k * kHashChunk);
  const uint8_t* data[md5::kMaxLanes];
  const uint8_t* padding[md5::kMaxLanes];
  for (size_t l = 0; l < md5::kMaxLanes; ++l) padding[l] = zeros.data();
  uint32_t crc[md5::kMaxLanes] = {};
  uint32_t whole[md5::kMaxLanes] = {};
  uint64_t sliceStart = 0;
  size_t slice = 0;
  for (uint64_t at = 0; at < length;) {
    if (!Going()) return false;
    uint64_t end = std::min({length, at + kHashChunk, sliceStart + S});
    if (at < kFirstBytes) end = std::min(end, kFirstBytes);
    const size_t want = static_cast<size_t>(end - at);
    for (size_t l = 0; l < k; ++l) {
      uint8_t* into = chunk.data() + l * kHashChunk;
      if (!Read(sources[group.first + l], into, want, at)) return false;
      data[l] = into;
      if (together) data[k + l] = into;
      crc[l] = platform::Crc32(crc[l], into, want);
    }
    lanes.Update(data, want);
    if (!together) sliceLanes.Update(data, want);
    at = end;
    if (at == std::min(length, kFirstBytes)) {
      // The ids came from a read of their own: the same bytes, or the source changed.
      for (size_t l = 0; l < k; ++l)
        if (lanes.Digest(l) != entries[group.first + l].md5First) {
          changed = true;
          return false;
        }
    }
    if (at < sliceStart + S && at < length) continue;
    if (at == length)
      for (size_t l = 0; l < k; ++l) fileMd5[group.first + l] = lanes.Digest(l);
    for (size_t l = 0; l < k; ++l) {
      const size_t f = group.first + l;
      sliceCrc[sliceBase[f] + slice] = crc[l];
      whole[l] = slice == 0 ? crc[l] : whole[l];
      if (slice > 0 && !platform::CombineCrc32(whole[l], crc[l], at - sliceStart)) return false;
    }
    // The last slice is taken as padded with zeros.
    for (uint64_t left = sliceStart + S - at; left > 0;) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      (together ? lanes : sliceLanes).Update(padding, step);
      for (size_t l = 0; l < k; ++l) crc[l] = platform::Crc32(crc[l], zeros.data(), step);
      left -= step;
    }
    for (size_t l = 0; l < k; ++l) {
      const size_t f = group.first + l;
      sliceSums[sliceBase[f] + slice] = {together ? lanes.Digest(k + l) : sliceLanes.Digest(l), crc[l]};
      crc[l] = 0;
      if (together) lanes.Restart(k + l);
    }
    if (!together) sliceLanes = md5::Lanes(k, md5Path);
    sliceStart += S;
    ++slice;
  }
  for (size_t l = 0; l < k; ++l) fileCrc[group.first + l] = whole[l];
  return true;
}

// Every recovery slice's part of byte range `range` of the slices, written in place.
bool Writer::AddRange(uint64_t range, std::vector<uint8_t>& in) {
  HolderPool::Lease lease = held->Take();
  HolderPool::Held& acc = lease.Get();
  const uint64_t at = range * width;
  const size_t w = static_cast<size_t>(std::min<uint64_t>(width, S - at));
  acc.resize(R);
  for (auto& a : acc) a.assign(w, 0);
  std::vector<gf16::Factor> factors(R);
  std::vector<uint8_t*> dst(R);
  for (size_t g = 0; g < slices.size(); ++g) {
    if (!Going()) return false;
    const RecoverySource& source = sources[slices[g].file];
    const int64_t got = ReadSliceChunk(source.fd, source.offset, source.length, slices[g].start, at, w, in.data());
    if (got < 0) {
      Failure(readError, readFailed, ReadPath(source));
      return false;
    }
    if (hooks.progress) hooks.progress->fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    if (got == 0) continue;  // padding: zeros add nothing
    {
      // Told apart from the hashes' read of the same bytes by the slice's CRC-32: each
      // range's, moved to its place in the slice, and all of them added up.
      uint32_t crc = platform::Crc32(0, in.data(), static_cast<size_t>(got));
      const uint64_t after = std::min(S, source.length - slices[g].start) - at - static_cast<uint64_t>(got);
      if (!platform::CombineCrc32(crc, 0, after)) return false;
      rangeCrc[g].fetch_xor(crc, std::memory_order_relaxed);
    }
    const size_t bytes = std::min(w, static_cast<size_t>(Pad4(static_cast<uint64_t>(got))));
    if (bytes < kSmall) {
      // Tables would cost more than the few words they serve.
      for (uint32_t e = 0; e < R; ++e)
        gf16::MulAddWords(acc[e].data(), in.data(), bytes, gf16::Pow(constants[g], e));
      continue;
    }
    for (uint32_t e = 0; e < R; ++e) gf16::Prepare(gf16::Pow(constants[g], e), factors[e]);
    // A tile of the input serves every recovery slice while it is in the cache.
    for (size_t tile = 0; tile < bytes; tile += kTile) {
      const size_t length = std::min(kTile, bytes - tile);
      for (uint32_t e = 0; e < R; ++e) dst[e] = acc[e].data() + tile;
      gf16::MulAddMany(dst.data(), factors.data(), R, in.data() + tile, length);
    }
  }
  for (uint32_t e = 0; e < R; ++e) {
    const auto& file = *(*files)[fileOf[e]].file;
    if (!WriteAt(file.Handle(), acc[e].data(), w, packetAt[e] + par2::kHeaderSize + 4 + at)) {
      Failure(writeError, writeFailed, folder + (*files)[fileOf[e]].name);
      return false;
    }
  }
  return true;
}

// Recovery packet `e`'s checksum, through its data as the ranges wrote it.
bool Writer::SumPacket(uint32_t e, std::vector<uint8_t>& buffer) {
  platform::Md5 md5;
  std::string head;
  par2::PutHash(head, setId);
  head.append(par2::kRecoveryType, 16);
  par2::PutU32(head, e);
  md5.Update(head.data(), head.size());
  const int fd = (*files)[fileOf[e]].file->Handle();
  const uint64_t from = packetAt[e] + par2::kHeaderSize + 4;
  for (uint64_t at = 0; at < S;) {
    if (!Going()) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), S - at));
    if (ReadAt(fd, buffer.data(), want, from + at) != static_cast<int64_t>(want)) {
      Failure(writeError, writeFailed, folder + (*files)[fileOf[e]].name);
      return false;
    }
    md5.Update(buffer.data(), want);
    at += want;
  }
  packetSums[e] = md5.Finish();
  return true;
}

// Two passes over a pool of threads, each job reading what it needs from the fragments
// itself (a read from the page cache costs little beside the hashing), so that the cores
// stay busy beside the copy: the hashes and the recovery data's ranges, then each recovery
// packet's checksum once all its data stands.
RecoveryOutcome Writer::ComputeData() {
  PlanJobs();
  std::vector<Job> jobs;
  for (size_t g = 0; g < groups.size(); ++g) jobs.push_back({Job::Hashes, g});
  for (uint64_t r = 0; r < ranges; ++r) jobs.push_back({Job::Range, r});
  std::vector<std::vector<uint8_t>> buffers(threads);
  const size_t bufferSize = std::max<size_t>(width, 256u << 10);
  platform::RunInOrder(jobs.size(), threads, [&](uint64_t k, unsigned slot) {
    buffers[slot].resize(bufferSize);
    const Job& job = jobs[static_cast<size_t>(k)];
    return job.kind == Job::Hashes ? HashGroup(groups[static_cast<size_t>(job.index)]) : AddRange(job.index, buffers[slot]);
  });
  if (!readError && !writeError && !cancelled)
    platform::RunInOrder(R, threads, [&](uint64_t e, unsigned slot) {
      buffers[slot].resize(bufferSize);
      return SumPacket(static_cast<uint32_t>(e), buffers[slot]);
    });
  if (cancelled && !changed) return Failed(OP_CANCELLED, "cancelled");
  if (readError) return Failed(OP_READ_FAILED, CannotText("read", readFailed, readError));
  if (writeError) return Failed(OP_WRITE_FAILED, CannotText("write", writeFailed, writeError));
  held.reset();
  for (size_t g = 0; g < slices.size(); ++g)
    if (rangeCrc[g].load() != sliceCrc[g]) changed = true;
  if (changed) return {OP_FILE_CHANGED, "", ""};
  if (hooks.crcs) *hooks.crcs = fileCrc;
  return {};
}

// The recovery packets' headers, then each file's description and creator.
RecoveryOutcome Writer::WriteHeaders() {
  const uint64_t packetSize = par2::kHeaderSize + 4 + S;
  for (size_t f : order) {
    entries[f].md5 = fileMd5[f];
    for (size_t k = 0; k < entries[f].slices.size(); ++k) entries[f].slices[k] = sliceSums[sliceBase[f] + k];
  }
  std::string metadata = par2::Packet(setId, par2::kMainType, mainBody);
  for (size_t f : order) metadata += par2::Packet(setId, par2::kFileDescType, par2::FileDescBody(entries[f]));
  for (size_t f : order) metadata += par2::Packet(setId, par2::kSliceSumType, par2::SliceSumBody(entries[f]));
  const std::string creator = par2::Packet(setId, par2::kCreatorType, par2::CreatorBody());
  std::vector<uint64_t> endOf(files->size(), layout.metadata);
  for (uint32_t e = 0; e < R; ++e) {
    const auto& file = *(*files)[fileOf[e]].file;
    std::string header = par2::PacketHeader(setId, par2::kRecoveryType, 4 + S);
    par2::PutU32(header, e);
    const Hash& sum = packetSums[e];
    std::memcpy(header.data() + 16, sum.data(), sum.size());
    if (!WriteAt(file.Handle(), header.data(), header.size(), packetAt[e]))
      return Failed(OP_WRITE_FAILED, CannotText("write", folder + (*files)[fileOf[e]].name, errno));
    endOf[fileOf[e]] = std::max(endOf[fileOf[e]], packetAt[e] + packetSize);
  }
  for (size_t k = 0; k < files->size(); ++k) {
    const int fd = (*files)[k].file->Handle();
    if (!WriteAt(fd, metadata.data(), metadata.size(), 0) || !WriteAt(fd, creator.data(), creator.size(), endOf[k]))
      return Failed(OP_WRITE_FAILED, CannotText("write", folder + (*files)[k].name, errno));
  }
  return {};
}

}  // namespace

RecoveryOutcome WriteRecoveryFiles(const std::vector<RecoverySource>& sources, uint64_t partSize,
                                   unsigned fragments, const std::string& folder, const std::string& base,
                                   const RecoveryHooks& hooks, std::vector<PendingRecoveryFile>& files) {
  const Layout layout = MakeLayout(sources, partSize, fragments);
  if (layout.recovery == 0) return {};
  Writer writer(sources, layout, folder, hooks);
  if (RecoveryOutcome outcome = writer.ReadIds(); outcome.code) return outcome;
  if (RecoveryOutcome outcome = writer.CreateFiles(base, files); outcome.code) return outcome;
  if (RecoveryOutcome outcome = writer.ComputeData(); outcome.code) return outcome;
  return writer.WriteHeaders();
}

}  // namespace varo
