// Recovery files in the PAR 2.0 format. Each slice of the fragments (the input slices,
// in the order of their files' ids) has a constant c; recovery slice e is the sum over
// the input slices of c^e times the slice, word by word in GF(2^16). Missing slices
// are the solution of the linear system that the remaining slices and enough recovery
// slices give.
//
// Memory stays bounded whatever the size: the slices are worked through a range of their
// bytes at a time, every recovery slice's part of that range in memory, and no more
// ranges at once than the bound holds.
#include "engine/recovery/recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/recovery/gf16.h"
#include "engine/recovery/md5_lanes.h"
#include "engine/recovery/packets.h"
#include "engine/recovery/solver.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

using par2::Hash;

constexpr uint64_t kMaxInputSlices = kMaxRecoveredFragments;
// Whatever stands under a set's names is opened so: a FIFO or a device never makes a run wait.
constexpr unsigned kReadMode =
    platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly;
// With this many slices the exponents run from 0 to 65534.
constexpr uint32_t kMaxRecoverySlices = 65535;
constexpr size_t kTile = 16u << 10;      // bytes of each slice worked on while in cache
// Holders of every recovery slice's part of a range, each lent to one range job at a time:
// as many as the memory bound allows, fewer than the threads when it is tight.
class HolderPool {
 public:
  using Held = std::vector<std::vector<uint8_t>>;
  // Starts with `count` empty holders, all free. The count must be at least 1, or Take would wait
  // without end; both callers clamp it so.
  explicit HolderPool(size_t count) : m_held(count) {
    for (size_t h = 0; h < count; ++h) m_free.push_back(h);
  }
  // Ties a holder to a scope, so that a range job which returns early on an error still gives its
  // holder back. Copying is barred because two leases would return the same index twice. Get needs
  // no lock: an index is off the free list while it is lent.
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
    // The condition is tested again after each wake-up, so a spurious one, or a holder already
    // taken by another thread, just leads to more waiting.
    m_freed.wait(lock, [&] { return !m_free.empty(); });
    const size_t h = m_free.back();
    m_free.pop_back();
    // The lease is constructed directly in the caller's variable, which is what lets a type
    // without a copy constructor be returned here.
    return Lease(*this, h);
  }
  // Frees the memory of the holders but leaves their indices on the free list. Call it when no
  // lease is alive and no Take will follow, as both users do once their jobs have run.
  void Clear() { m_held.clear(); }

 private:
  void GiveBack(size_t h) {
    {
      std::lock_guard lock(m_mutex);
      m_free.push_back(h);
    }
    // Notifying after the lock is released spares the woken thread from blocking on the mutex at
    // once. One holder came back, so one waiter is enough.
    m_freed.notify_one();
  }
  std::vector<Held> m_held;
  std::vector<size_t> m_free;
  std::mutex m_mutex;
  std::condition_variable m_freed;
};

constexpr size_t kSmall = 512;
constexpr size_t kHashChunk = 64u << 10;  // bytes of each fragment hashed while in cache           // below this, slices are multiplied word by word
constexpr uint64_t kFirstBytes = 16384;  // the part of a file its id covers

unsigned Threads(unsigned asked) {
  if (asked) return asked;
  return std::clamp(platform::UsableCores(), 1u, 16u);
}

// Reads up to `count` bytes at `offset`; the bytes read (fewer at the end), -1 on error.
int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t got = platform::Sys().pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) {
      // Whatever errno held before is no reason for this.
      errno = platform::kShorterThanItWas;
      break;
    }
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

// Continues after partial writes and interrupted calls, so true means that `count` bytes were
// accepted. As the offset is explicit, jobs can fill one file in whatever order they finish.
bool WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t put = platform::Sys().pwrite(fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// Rounds the quotient up without forming a + b - 1, which could overflow: Ceil(10, 4) is 3 and
// Ceil(0, 4) is 0. `b` must not be zero.
uint64_t Ceil(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }
// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
uint64_t Pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// A range's width: what fits `memory` for `buffers` buffers, a multiple of 64 bytes.
size_t PassWidth(size_t memory, size_t buffers, uint64_t sliceSize) {
  size_t width = memory / std::max<size_t>(1, buffers);
  // 1,000,000 bytes for 11 buffers give 90,909 each, cut to 90,880. The floor of 4096 applies even
  // when the memory is smaller. The slice size is applied last, so a short slice is done in one
  // range. Either way the width is a multiple of 4 when the slice size is, and no 16-bit word is
  // split between ranges.
  width = std::max<size_t>(width & ~size_t{63}, 4096);
  return static_cast<size_t>(std::min<uint64_t>(width, sliceSize));
}

// Reads bytes [at, at + width) of the slice that begins `sliceStart` bytes into a file of
// `length` bytes that starts at `base` in `fd`; past the file's end, zeros. The bytes
// read from the file, or -1.
int64_t ReadSliceChunk(int fd, uint64_t base, uint64_t length, uint64_t sliceStart, uint64_t at, size_t width,
                       uint8_t* buffer) {
  const uint64_t from = sliceStart + at;
  // The test comes before the subtraction because `length - from` would wrap around for a range
  // that lies wholly in the padding.
  const size_t wanted = from >= length ? 0 : static_cast<size_t>(std::min<uint64_t>(width, length - from));
  int64_t got = 0;
  if (wanted > 0) {
    got = fd >= 0 ? ReadAt(fd, buffer, wanted, base + from) : 0;
    if (got < 0) return -1;
  }
  // The buffer still holds bytes of an earlier slice, and the arithmetic counts a short slice as
  // padded with zeros. A negative descriptor gives a buffer of zeros and a count of 0.
  std::memset(buffer + got, 0, width - static_cast<size_t>(got));
  return got;
}

// Sizes of the recovery files for a slice size.
struct Layout {
  uint64_t sliceSize = 0;
  uint32_t recovery = 0;            // recovery slices, exponents 0 .. recovery - 1
  std::vector<uint32_t> perVolume;  // in exponent order
  uint64_t metadata = 0;            // main, descriptions and slice checksums
  uint64_t creator = 0;
};

// Divides the limit on input slices among the files, so that `count` files of at most `partSize`
// bytes stay within it. With 100 slices per part, a part of 1000 bytes gives 10, padded to 12, and
// the part then has 84 slices. The size is a multiple of 4 and at least 4. `count` must not be
// zero, which MakeLayout checks first.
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

RecoveryOutcome Failed(int code, std::string text) { return {code, FailureMessage(text), text}; }

// The files of `layout`, index first; `count` packets of recovery data go in each volume.
template <typename Each>
void ForEachFile(const Layout& layout, const std::string& base, Each each) {
  each(RecoveryIndexFileName(base), uint32_t{0});
  // The first exponent of a volume is the number of slices in the volumes before it. The callback
  // gets the index file first, with a count of 0, and then the volumes in exponent order, so a
  // caller can number the slices simply by counting.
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
    // A file that has already gone counts as removed. Any other failure ends the loop, leaving the
    // names after it in place. `folder` must end in a separator, as the name is simply appended to
    // it.
    if (!platform::File::Remove(folder + name, &failure) && failure != ENOENT && failure != ENOTDIR) {
      if (error) *error = failure;
      if (path) *path = folder + name;
      return false;
    }
  }
  return true;
}

RecoveryOutcome WriteRecoveryFiles(const std::vector<RecoverySource>& sources, uint64_t partSize,
                                   unsigned fragments, const std::string& folder, const std::string& base,
                                   const RecoveryHooks& hooks, std::vector<PendingRecoveryFile>& files) {
  const Layout layout = MakeLayout(sources, partSize, fragments);
  if (layout.recovery == 0) return {};
  const unsigned threads = Threads(hooks.threads);
  const uint64_t S = layout.sliceSize;
  const size_t n = sources.size();

  // Ids from the first 16 KiB of each fragment; the order of ids gives the constants.
  std::vector<par2::FileEntry> entries(n);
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
  std::vector<size_t> order(n);
  for (size_t f = 0; f < n; ++f) order[f] = f;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return par2::IdLess(entries[a].id, entries[b].id); });
  std::vector<Hash> ids;
  for (size_t f : order) ids.push_back(entries[f].id);
  const std::string mainBody = par2::MainBody(S, ids);
  platform::Md5 setMd5;
  setMd5.Update(mainBody.data(), mainBody.size());
  const Hash setId = setMd5.Finish();

  // The input slices in constant order.
  struct Slice {
    size_t file;
    uint64_t start;  // in the file
  };
  std::vector<Slice> slices;
  for (size_t f : order)
    for (uint64_t s = 0; s < entries[f].slices.size(); ++s) slices.push_back({f, s * S});

  // The files: index first, then the volumes; in each, the description, then the
  // recovery packets, then the creator.
  const uint64_t packetSize = par2::kHeaderSize + 4 + S;
  files.clear();
  std::vector<size_t> fileOf(layout.recovery);
  std::vector<uint64_t> packetAt(layout.recovery);
  uint32_t exponent = 0;
  ForEachFile(layout, base, [&](const std::string& name, uint32_t count) {
    files.push_back({name, std::make_unique<OutputFile>()});
    for (uint32_t k = 0; k < count; ++k, ++exponent) {
      fileOf[exponent] = files.size() - 1;
      packetAt[exponent] = layout.metadata + k * packetSize;
    }
  });
  for (PendingRecoveryFile& file : files) {
    if (int error = file.file->Create(folder, hooks.durability))
      return Failed(OP_WRITE_FAILED, CannotText("create", folder + file.name, error));
  }

  // One pool of jobs, each reading what it needs from the fragments itself (a read from
  // the page cache costs little beside the hashing), so that the cores stay busy beside
  // the copy: each fragment's MD5 first (the longest, serial in its file), then the
  // recovery data by byte ranges of the slices, then each slice's MD5 and CRC-32.
  std::vector<size_t> sliceBase(n);
  {
    size_t g = 0;
    for (size_t f : order) {
      sliceBase[f] = g;
      g += entries[f].slices.size();
    }
  }
  const uint32_t R = layout.recovery;
  // Holders of every recovery slice's part of a range: as many as the memory allows.
  const size_t holders = std::clamp<size_t>(hooks.memory / ((size_t{R} + 1) * 4096), 1, threads);
  const size_t width = PassWidth(hooks.memory, holders * (size_t{R} + 1), S);
  const uint64_t ranges = Ceil(S, width);
  std::vector<uint16_t> constants(slices.size());
  for (size_t g = 0; g < slices.size(); ++g) constants[g] = gf16::InputConstant(static_cast<uint32_t>(g));
  std::vector<Hash> fileMd5(n);
  std::vector<std::pair<Hash, uint32_t>> sliceSums(slices.size());
  std::vector<std::vector<uint8_t>> buffers(threads);
  HolderPool held(holders);
  std::atomic<int> readError{0};
  std::atomic<int> writeError{0};
  std::atomic<bool> cancelled{false};
  // The first failure's file, named where the call failed.
  std::mutex failureMutex;
  std::string readFailed, writeFailed;
  const auto failed = [&](std::atomic<int>& error, std::string& path, const std::string& what) {
    const int code = errno ? errno : EIO;
    std::lock_guard lock(failureMutex);
    if (error) return;
    path = what;
    error = code;
  };
  const auto readPath = [&](const RecoverySource& source) {
    return source.readPath.empty() ? folder + source.name : source.readPath;
  };
  const auto going = [&] {
    if ((hooks.stop && hooks.stop->load(std::memory_order_relaxed)) || (hooks.gate && !hooks.gate->Wait())) {
      cancelled = true;
      return false;
    }
    return true;
  };
  const auto read = [&](const RecoverySource& source, uint8_t* into, size_t want, uint64_t at) {
    if (ReadAt(source.fd, into, want, source.offset + at) == static_cast<int64_t>(want)) return true;
    failed(readError, readFailed, readPath(source));
    return false;
  };
  static const std::vector<uint8_t> zeros(kHashChunk);
  // Fragments of one length are hashed side by side, `perJob` at a time: the MD5 of
  // each, and of each of its slices with the slice's CRC-32, in one pass over the bytes.
  // Enough to fill the widest loop's lanes (a fragment's chain and its slice's), as its
  // lanes cost no more wall time than one chain; more where the cores are few.
  const md5::Path path = md5::Best();
  size_t perJob = path == md5::Path::Avx2 ? 4 : path == md5::Path::Sse2 ? 2 : 1;
  while (perJob < 8 && perJob * threads < n) perJob *= 2;
  struct Group {
    size_t first, count;
  };
  std::vector<Group> groups;
  for (size_t f = 0; f < n; ++f) {
    if (groups.empty() || groups.back().count == perJob || sources[f].length != sources[groups.back().first].length)
      groups.push_back({f, 0});
    ++groups.back().count;
  }
  // The CRC-32 of each slice's bytes without its padding: what the other reads of the
  // same bytes are checked against.
  std::vector<uint32_t> sliceCrc(slices.size());
  std::vector<uint32_t> fileCrc(n);
  std::atomic<bool> changed{false};
  const auto hashJob = [&](const Group& group) {
    const size_t k = group.count;
    const uint64_t length = sources[group.first].length;
    // The slices' chains beside the fragments' in the same lanes while both stand at
    // whole blocks.
    const bool together = S % 64 == 0;
    md5::Lanes lanes(together ? 2 * k : k, path);
    md5::Lanes sliceLanes(together ? 0 : k, path);
    std::vector<uint8_t> chunk(k * kHashChunk);
    const uint8_t* data[md5::kMaxLanes];
    const uint8_t* padding[md5::kMaxLanes];
    for (size_t l = 0; l < md5::kMaxLanes; ++l) padding[l] = zeros.data();
    uint32_t crc[md5::kMaxLanes] = {};
    uint32_t whole[md5::kMaxLanes] = {};
    uint64_t sliceStart = 0;
    size_t slice = 0;
    for (uint64_t at = 0; at < length;) {
      if (!going()) return false;
      uint64_t end = std::min({length, at + kHashChunk, sliceStart + S});
      if (at < kFirstBytes) end = std::min(end, kFirstBytes);
      const size_t want = static_cast<size_t>(end - at);
      for (size_t l = 0; l < k; ++l) {
        uint8_t* into = chunk.data() + l * kHashChunk;
        if (!read(sources[group.first + l], into, want, at)) return false;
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
      if (!together) sliceLanes = md5::Lanes(k, path);
      sliceStart += S;
      ++slice;
    }
    for (size_t l = 0; l < k; ++l) fileCrc[group.first + l] = whole[l];
    return true;
  };
  std::vector<std::atomic<uint32_t>> rangeCrc(slices.size());
  const auto rangeJob = [&](uint64_t range, std::vector<uint8_t>& in) {
    HolderPool::Lease lease = held.Take();
    HolderPool::Held& acc = lease.Get();
    const uint64_t at = range * width;
    const size_t w = static_cast<size_t>(std::min<uint64_t>(width, S - at));
    acc.resize(R);
    for (auto& a : acc) a.assign(w, 0);
    std::vector<gf16::Factor> factors(R);
    std::vector<uint8_t*> dst(R);
    for (size_t g = 0; g < slices.size(); ++g) {
      if (!going()) return false;
      const RecoverySource& source = sources[slices[g].file];
      const int64_t got = ReadSliceChunk(source.fd, source.offset, source.length, slices[g].start, at, w, in.data());
      if (got < 0) {
        failed(readError, readFailed, readPath(source));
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
      const auto& file = *files[fileOf[e]].file;
      if (!WriteAt(file.Handle(), acc[e].data(), w, packetAt[e] + par2::kHeaderSize + 4 + at)) {
        failed(writeError, writeFailed, folder + files[fileOf[e]].name);
        return false;
      }
    }
    return true;
  };
  // Each recovery packet's checksum, in order through its data once all ranges stand:
  // those jobs come last, when every range job has been taken.
  std::vector<Hash> packetSums(R);
  std::mutex rangeMutex;
  std::condition_variable rangeEnded;
  uint64_t rangesEnded = 0;
  const auto packetJob = [&](size_t e, std::vector<uint8_t>& buffer) {
    {
      std::unique_lock lock(rangeMutex);
      rangeEnded.wait(lock, [&] { return rangesEnded == ranges; });
    }
    if (readError || writeError || cancelled) return false;
    platform::Md5 md5;
    std::string head;
    par2::PutHash(head, setId);
    head.append(par2::kRecoveryType, 16);
    par2::PutU32(head, static_cast<uint32_t>(e));
    md5.Update(head.data(), head.size());
    const int fd = files[fileOf[e]].file->Handle();
    const uint64_t from = packetAt[e] + par2::kHeaderSize + 4;
    for (uint64_t at = 0; at < S;) {
      if (!going()) return false;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), S - at));
      if (ReadAt(fd, buffer.data(), want, from + at) != static_cast<int64_t>(want)) {
        failed(writeError, writeFailed, folder + files[fileOf[e]].name);
        return false;
      }
      md5.Update(buffer.data(), want);
      at += want;
    }
    packetSums[e] = md5.Finish();
    return true;
  };
  const size_t bufferSize = std::max<size_t>(width, 256u << 10);
  const uint64_t jobs = groups.size() + ranges + R;
  platform::RunInOrder(jobs, threads, [&](uint64_t job, unsigned slot) {
    std::vector<uint8_t>& buffer = buffers[slot];
    buffer.resize(bufferSize);
    if (job < groups.size()) return hashJob(groups[static_cast<size_t>(job)]);
    job -= groups.size();
    if (job < ranges) {
      const bool done = rangeJob(job, buffer);
      {
        std::lock_guard lock(rangeMutex);
        ++rangesEnded;
      }
      rangeEnded.notify_all();
      return done;
    }
    return packetJob(static_cast<size_t>(job - ranges), buffer);
  });
  if (cancelled && !changed) return Failed(OP_CANCELLED, "cancelled");
  if (readError) return Failed(OP_READ_FAILED, CannotText("read", readFailed, readError));
  if (writeError) return Failed(OP_WRITE_FAILED, CannotText("write", writeFailed, writeError));
  held.Clear();
  for (size_t g = 0; g < slices.size(); ++g)
    if (rangeCrc[g].load() != sliceCrc[g]) changed = true;
  if (changed) return {OP_FILE_CHANGED, "", ""};
  if (hooks.crcs) *hooks.crcs = fileCrc;

  for (size_t f : order) {
    entries[f].md5 = fileMd5[f];
    for (size_t k = 0; k < entries[f].slices.size(); ++k) entries[f].slices[k] = sliceSums[sliceBase[f] + k];
  }
  std::string metadata = par2::Packet(setId, par2::kMainType, mainBody);
  for (size_t f : order) metadata += par2::Packet(setId, par2::kFileDescType, par2::FileDescBody(entries[f]));
  for (size_t f : order) metadata += par2::Packet(setId, par2::kSliceSumType, par2::SliceSumBody(entries[f]));
  const std::string creator = par2::Packet(setId, par2::kCreatorType, par2::CreatorBody());
  std::vector<uint64_t> endOf(files.size(), layout.metadata);
  for (uint32_t e = 0; e < R; ++e) {
    const auto& file = *files[fileOf[e]].file;
    std::string header = par2::PacketHeader(setId, par2::kRecoveryType, 4 + S);
    par2::PutU32(header, e);
    const Hash& sum = packetSums[e];
    std::memcpy(header.data() + 16, sum.data(), sum.size());
    if (!WriteAt(file.Handle(), header.data(), header.size(), packetAt[e]))
      return Failed(OP_WRITE_FAILED, CannotText("write", folder + files[fileOf[e]].name, errno));
    endOf[fileOf[e]] = std::max(endOf[fileOf[e]], packetAt[e] + packetSize);
  }
  for (size_t k = 0; k < files.size(); ++k) {
    const int fd = files[k].file->Handle();
    if (!WriteAt(fd, metadata.data(), metadata.size(), 0) || !WriteAt(fd, creator.data(), creator.size(), endOf[k]))
      return Failed(OP_WRITE_FAILED, CannotText("write", folder + files[k].name, errno));
  }
  return {};
}

// ---- Reading recovery files and rebuilding -------------------------------------------

namespace {

struct RecoveryPacket {
  size_t file = 0;  // among the scanned files
  uint64_t data = 0;  // offset of the recovery data
  uint64_t length = 0;  // of the recovery data
};

// What the scan gathered about one set id. Packets may arrive from several files in any order, and
// the maps make repeated copies of the same description harmless. A set is of use once `main` is
// true and its ids have descriptions.
struct ScannedSet {
  bool main = false;
  uint64_t sliceSize = 0;
  std::vector<Hash> ids;  // the main packet's order
  std::map<Hash, par2::FileEntry> descriptions;
  std::map<Hash, std::vector<std::pair<Hash, uint32_t>>> sums;
  std::map<uint32_t, RecoveryPacket> recovery;
};

constexpr uint64_t kLargestOtherPacket = 64u << 20;
// Bytes read between two pause points; a buffer of each of the scan's threads.
constexpr uint64_t kStep = 256u << 10;

using Going = std::function<bool()>;

// MD5 of bytes [from, to) of fd; false when they cannot be read or the work is to end.
bool Md5Range(int fd, uint64_t from, uint64_t to, std::vector<uint8_t>& buffer, Hash& sum, const Going& going) {
  platform::Md5 md5;
  for (uint64_t at = from; at < to;) {
    if (!going()) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
    if (ReadAt(fd, buffer.data(), want, at) != static_cast<int64_t>(want)) return false;
    md5.Update(buffer.data(), want);
    at += want;
  }
  sum = md5.Finish();
  return true;
}

// The MD5 of slice `s` (zero-padded to `sliceSize`) of a file of `length` bytes.
bool SliceMd5(int fd, uint64_t length, uint64_t s, uint64_t sliceSize, std::vector<uint8_t>& buffer, Hash& sum,
              const Going& going) {
  const uint64_t from = s * sliceSize, end = std::min(length, from + sliceSize);
  platform::Md5 md5;
  for (uint64_t pos = from; pos < end;) {
    if (!going()) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - pos));
    if (ReadAt(fd, buffer.data(), want, pos) != static_cast<int64_t>(want)) return false;
    md5.Update(buffer.data(), want);
    pos += want;
  }
  md5.UpdateZeros(from + sliceSize - end);
  sum = md5.Finish();
  return true;
}

// Finds the sound packets of one file, wherever they are (damage may have shifted them),
// by set id.
void ScanFile(size_t index, int fd, uint64_t length, std::map<Hash, ScannedSet>& sets, const Going& going) {
  std::vector<uint8_t> buffer(kStep);
  std::vector<uint8_t> work(kStep);
  uint64_t at = 0;
  while (at + par2::kHeaderSize <= length) {
    if (!going()) return;
    const int64_t got = ReadAt(fd, buffer.data(), buffer.size(), at);
    if (got < static_cast<int64_t>(sizeof par2::kMagic)) return;
    const auto* begin = buffer.data();
    const auto* end = begin + got;
    const auto* hit = std::search(begin, end, std::begin(par2::kMagic), std::end(par2::kMagic));
    if (hit == end) {
      at += static_cast<uint64_t>(got) - (sizeof par2::kMagic - 1);
      continue;
    }
    const uint64_t packet = at + static_cast<uint64_t>(hit - begin);
    unsigned char header[par2::kHeaderSize + 4];
    const int64_t headerRead = ReadAt(fd, header, sizeof header, packet);
    uint64_t size = headerRead >= static_cast<int64_t>(par2::kHeaderSize) ? par2::GetU64(header + 8) : 0;
    bool sound = size >= par2::kHeaderSize && size % 4 == 0 && size <= length - packet;
    const bool isRecovery = sound && std::memcmp(header + 48, par2::kRecoveryType, 16) == 0;
    if (sound && !isRecovery && size > kLargestOtherPacket) sound = false;
    if (sound && isRecovery && size < par2::kHeaderSize + 4) sound = false;
    Hash sum {};
    std::vector<uint8_t> body;
    if (sound && isRecovery) {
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

struct MissingSlice {
  size_t file;        // among the set's files (main packet order)
  uint64_t slice;     // within the file
  uint32_t constant;  // its index among all input slices
};

// A set of consistent packets that may describe these fragments.
struct Candidate {
  ScannedSet set;
  std::vector<uint64_t> fragmentOf;  // per file of the set, the fragment index
};

}  // namespace

struct Repair::Data {
  std::string folder;
  std::string base;
  const std::vector<Digest>* digests = nullptr;
  std::vector<std::string> recoveryPaths;
  bool scanned = false;
  bool cancelled = false;
  std::vector<Candidate> candidates;  // the most recovery slices first
  Findings findings;  // the bad fragments of the last assessment
  // The set that describes these fragments.
  bool found = false;
  size_t chosen = 0;  // among the candidates
  ScannedSet set;
  std::vector<uint64_t> fragmentOf;       // per file of the set, the fragment index
  std::vector<uint32_t> firstConstant;    // per file, its first slice's constant index
  std::vector<uint64_t> bad;              // the bad fragments the set describes
  std::vector<std::vector<bool>> goodSlices;  // per one of `bad`
  std::vector<MissingSlice> missing;

  void Scan(const Going& going);
  // Whether the fragments not among the findings are the ones `c` describes, slice by slice.
  bool Describes(const Candidate& c, const Going& going);
  // The assessment with the first candidate from `from` on that describes the set.
  RepairAssessment AssessFrom(size_t from, const Going& going);
  // Which slices of file `f` of the set still match their checksums.
  std::vector<bool> IntactSlices(size_t f, const Going& going);
  RecoveryOutcome RebuildChosen(const std::string& tempFolder, const RecoveryHooks& hooks,
                                std::vector<RebuiltFragment>& rebuilt, bool& mismatch);
  // Chooses as many recovery slices as the missing slices' `constants` and inverts the
  // matrix of their system into `inverse` (row c: missing slice c's factors).
  RecoveryOutcome InvertSystem(const std::vector<uint16_t>& constants, unsigned threads, const Going& going,
                               std::vector<uint32_t>& exponents, std::vector<uint16_t>& inverse);
  uint64_t SliceCount(size_t file) const { return Ceil(set.descriptions.at(set.ids[file]).length, set.sliceSize); }
  std::string PathOf(size_t file) const { return folder + set.descriptions.at(set.ids[file]).name; }
};

void Repair::Data::Scan(const Going& going) {
  if (scanned) return;
  scanned = true;
  std::vector<std::string> names;
  if (platform::ListFolder(folder, names)) {
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      if (IsRecoveryFileName(name, base)) recoveryPaths.push_back(folder + name);
  }
  // Each file's packets apart: a volume of an earlier split of the same fragments' lengths
  // and first bytes has the same set id, and its packets are not to mix with these.
  std::vector<std::map<Hash, ScannedSet>> perFile(recoveryPaths.size());
  platform::RunInOrder(recoveryPaths.size(), Threads(0), [&](uint64_t k, unsigned) {
    platform::File file;
    uint64_t length = 0;
    if (file.Open(recoveryPaths[static_cast<size_t>(k)], kReadMode) && file.GetLength(length))
      ScanFile(static_cast<size_t>(k), file.Handle(), length, perFile[static_cast<size_t>(k)], going);
    return going();
  });
  if (!going()) {
    cancelled = true;
    return;
  }
  std::map<Hash, std::vector<size_t>> filesOf;
  for (size_t k = 0; k < perFile.size(); ++k)
    for (const auto& [id, part] : perFile[k]) filesOf[id].push_back(k);
  for (const auto& [id, files] : filesOf) {
    const ScannedSet* main = nullptr;
    std::vector<ScannedSet> versions;
    std::vector<size_t> bare;  // files with recovery data but no description: of no known version
    for (size_t k : files) {
      const ScannedSet& part = perFile[k].at(id);
      if (part.main) main = &part;
      if (part.descriptions.empty() && part.sums.empty()) {
        bare.push_back(k);
        continue;
      }
      auto version = std::find_if(versions.begin(), versions.end(), [&](const ScannedSet& v) { return Compatible(v, part); });
      if (version == versions.end()) version = versions.insert(versions.end(), ScannedSet());
      version->descriptions.insert(part.descriptions.begin(), part.descriptions.end());
      version->sums.insert(part.sums.begin(), part.sums.end());
      version->recovery.insert(part.recovery.begin(), part.recovery.end());
    }
    if (!main) continue;
    if (versions.size() == 1)
      for (size_t k : bare) versions[0].recovery.insert(perFile[k].at(id).recovery.begin(), perFile[k].at(id).recovery.end());
    for (ScannedSet& version : versions) {
      version.main = true;
      version.sliceSize = main->sliceSize;
      version.ids = main->ids;
      const uint64_t S = version.sliceSize;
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
        if (!name.indexed || name.base != base || name.folder.size() || name.index >= digests->size() ||
            std::find(candidate.fragmentOf.begin(), candidate.fragmentOf.end(), name.index) !=
                candidate.fragmentOf.end()) {
          usable = false;
          break;
        }
        candidate.fragmentOf.push_back(name.index);
        slices += Ceil(it->second.length, S);
        longest = std::max(longest, it->second.length);
        if (slices > kMaxInputSlices) break;
      }
      // A slice larger than every file would be mostly padding: the format's writers make none.
      if (!usable || slices > kMaxInputSlices || S > Pad4(longest)) continue;
      candidate.set = std::move(version);
      candidates.push_back(std::move(candidate));
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.set.recovery.size() > b.set.recovery.size();
  });
}

bool Repair::Data::Describes(const Candidate& c, const Going& going) {
  const uint64_t S = c.set.sliceSize;
  std::vector<size_t> intact;
  for (size_t f = 0; f < c.set.ids.size(); ++f)
    if (!findings.Contains(c.fragmentOf[f])) intact.push_back(f);
  std::atomic<bool> fits{true};
  std::vector<std::vector<uint8_t>> buffers(Threads(0));
  platform::RunInOrder(intact.size(), Threads(0), [&](uint64_t k, unsigned slot) {
    const par2::FileEntry& described = c.set.descriptions.at(c.set.ids[intact[static_cast<size_t>(k)]]);
    auto sums = c.set.sums.find(described.id);
    platform::File file;
    uint64_t length = 0;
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
      if (!fits) return false;
      Hash sum {};
      same = SliceMd5(file.Handle(), length, s, S, buffer, sum, going) && sum == sums->second[static_cast<size_t>(s)].first;
    }
    if (!same) fits = false;
    return same && going();
  });
  return fits && going();
}

Repair::Repair(std::string folder, std::string base, const std::vector<Digest>& digests)
    : m_data(std::make_unique<Data>()) {
  m_data->folder = std::move(folder);
  m_data->base = std::move(base);
  m_data->digests = &digests;
}

Repair::~Repair() = default;

// Goes by file names alone and reads no packets, so true does not mean that the files are usable.
bool Repair::HasFiles() const {
  std::vector<std::string> names;
  if (!platform::ListFolder(m_data->folder, names)) return false;
  for (const std::string& name : names)
    if (IsRecoveryFileName(name, m_data->base)) return true;
  return false;
}

// Gives 0 until Assess has found a set that fits the fragments.
uint64_t Repair::SetLength() const {
  uint64_t total = 0;
  if (m_data->found)
    for (const auto& [id, entry] : m_data->set.descriptions) total += entry.length;
  return total;
}

Going GoingFor(const RecoveryHooks& hooks) {
  return [&hooks] {
    return !(hooks.stop && hooks.stop->load(std::memory_order_relaxed)) && (!hooks.gate || hooks.gate->Wait());
  };
}

RepairAssessment Repair::Assess(const Findings& bad, const RecoveryHooks& hooks) {
  Data& d = *m_data;
  const Going going = GoingFor(hooks);
  d.Scan(going);
  d.findings = bad;
  return d.AssessFrom(0, going);
}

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
  std::sort(badFiles.begin(), badFiles.end(), [&](size_t a, size_t b) { return fragmentOf[a] < fragmentOf[b]; });
  std::vector<uint64_t> needed;
  for (size_t f : badFiles) {
    bad.push_back(fragmentOf[f]);
    goodSlices.push_back(IntactSlices(f, going));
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
  std::sort(needed.begin(), needed.end());
  uint64_t left = set.recovery.size();
  for (uint64_t n : needed) {
    if (n > left) break;
    left -= n;
    ++assessment.rebuildable;
  }
  assessment.possible = assessment.rebuildable == findings.Total();
  return assessment;
}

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
    if (end > length) break;
    Hash sum {};
    if (SliceMd5(file.Handle(), entry.length, s, S, buffer, sum, going) &&
        sum == sums->second[static_cast<size_t>(s)].first)
      good[static_cast<size_t>(s)] = true;
  }
  return good;
}

namespace {

// Memory the system of a matrix rebuild may take: half of what the machine has free, and
// no more than the address space of a 32-bit process can surely give at once.
uint64_t SystemMemoryBound() {
  const uint64_t cap = sizeof(void*) < 8 ? uint64_t{512} << 20 : uint64_t{2} << 30;
  return std::min(platform::AvailablePhysicalMemory() / 2, cap);
}

std::string MegabytesText(uint64_t bytes) { return CountText((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// Tries this many choices of recovery slices before it gives up on a singular system.
constexpr unsigned kSystemAttempts = 8;

void Xor(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dst[i] ^= src[i];
}

size_t Pad64(uint64_t n) { return static_cast<size_t>((n + 63) & ~uint64_t{63}); }

}  // namespace

RecoveryOutcome Repair::Data::InvertSystem(const std::vector<uint16_t>& constants, unsigned threads, const Going& going,
                                           std::vector<uint32_t>& exponents, std::vector<uint16_t>& inverse) {
  const size_t u = constants.size();
  std::vector<uint32_t> all;
  for (const auto& [exponent, packet] : set.recovery) all.push_back(exponent);
  const RecoveryOutcome unsolvable = Failed(BUILD_DAMAGED, "the recovery data cannot rebuild the missing slices");
  if (all.size() < u) return unsolvable;
  const uint64_t needed = recovery::SystemBytes(u), bound = SystemMemoryBound();
  if (needed > bound)
    return Failed(OP_NO_MEMORY, "rebuilding " + CountText(u) +
                                    " slices from recovery slices that are not one run takes " + MegabytesText(needed) +
                                    " of memory, and " + MegabytesText(bound) + " can be had");
  // The first recovery slices; a singular choice gives its last one up for the next unused.
  exponents.assign(all.begin(), all.begin() + static_cast<ptrdiff_t>(u));
  size_t unused = u;
  for (unsigned attempt = 0; attempt < kSystemAttempts; ++attempt) {
    inverse.assign(u * u, 0);
    for (size_t r = 0; r < u; ++r) {
      if ((r & 255) == 0 && !going()) return Failed(OP_CANCELLED, "cancelled");
      for (size_t c = 0; c < u; ++c) inverse[r * u + c] = gf16::Pow(constants[c], exponents[r]);
    }
    switch (recovery::InvertInPlace(inverse, u, threads, going)) {
      case recovery::Inverted::Yes:
        return {};
      case recovery::Inverted::Stopped:
        return Failed(OP_CANCELLED, "cancelled");
      case recovery::Inverted::Singular:
        break;
    }
    if (unused == all.size()) break;
    exponents.back() = all[unused++];
  }
  return unsolvable;
}

RecoveryOutcome Repair::Rebuild(const std::string& tempFolder, const RecoveryHooks& hooks,
                                std::vector<RebuiltFragment>& rebuilt) {
  Data& d = *m_data;
  bool mismatch = false;
  const RecoveryOutcome first = d.RebuildChosen(tempFolder, hooks, rebuilt, mismatch);
  // Another version whose slices also fit what is intact: it may hold what was there.
  for (RecoveryOutcome again = first; mismatch && d.chosen + 1 < d.candidates.size();) {
    rebuilt.clear();
    if (!d.AssessFrom(d.chosen + 1, GoingFor(hooks)).possible) break;
    mismatch = false;
    again = d.RebuildChosen(tempFolder, hooks, rebuilt, mismatch);
    if (again.code == 0) return again;
  }
  if (first.code) rebuilt.clear();
  return first;
}

RecoveryOutcome Repair::Data::RebuildChosen(const std::string& tempFolder, const RecoveryHooks& hooks,
                                            std::vector<RebuiltFragment>& rebuilt, bool& mismatch) {
  Data& d = *this;
  rebuilt.clear();
  const size_t u = d.missing.size();
  const uint64_t S = d.set.sliceSize;
  const unsigned threads = Threads(hooks.threads);
  std::vector<uint16_t> constants(u);
  for (size_t c = 0; c < u; ++c) constants[c] = gf16::InputConstant(d.missing[c].constant);

  const Going going = GoingFor(hooks);
  // As many consecutive exponents as missing slices make the system a Vandermonde one,
  // solved in place slice range by slice range, with no matrix at all; the format's
  // writers give such runs unless packets were lost.
  bool run = u == 0;
  uint32_t first = 0;
  {
    uint32_t start = 0, length = 0, previous = 0;
    for (const auto& [exponent, packet] : d.set.recovery) {
      if (run) break;
      if (length && exponent == previous + 1) {
        ++length;
      } else {
        start = exponent;
        length = 1;
      }
      previous = exponent;
      if (length == u) {
        run = true;
        first = start;
      }
    }
  }
  // Otherwise as many recovery slices as missing ones, and the inverse of their matrix.
  std::vector<uint32_t> exponents;
  std::vector<uint16_t> inverse;
  if (!run) {
    const RecoveryOutcome system = d.InvertSystem(constants, threads, going, exponents, inverse);
    if (system.code) return system;
  }

  // The temporaries, with the slices that survived in a damaged fragment.
  std::map<size_t, size_t> tempOf;  // set file -> index in rebuilt
  std::vector<uint8_t> copy(1u << 20);
  for (size_t k = 0; k < d.bad.size(); ++k) {
    const size_t f = static_cast<size_t>(std::find(d.fragmentOf.begin(), d.fragmentOf.end(), d.bad[k]) - d.fragmentOf.begin());
    const uint64_t length = d.set.descriptions.at(d.set.ids[f]).length;
    RebuiltFragment fragment;
    fragment.index = d.bad[k];
    fragment.file = std::make_unique<OutputFile>();
    const std::string path = d.folder + FragmentFileName(d.base, d.bad[k]);
    if (int error = fragment.file->Create(tempFolder, hooks.durability))
      return Failed(OP_WRITE_FAILED, CannotText("create", path, error));
    if (!platform::ExtendTo(fragment.file->Handle(), length))
      return Failed(OP_WRITE_FAILED, CannotText("write", path, errno));
    platform::File damaged;
    const std::vector<bool>& good = d.goodSlices[k];
    if (std::find(good.begin(), good.end(), true) != good.end() &&
        damaged.Open(d.PathOf(f), kReadMode)) {
      for (uint64_t s = 0; s < good.size(); ++s) {
        if (!good[static_cast<size_t>(s)]) continue;
        for (uint64_t pos = s * S, end = std::min(length, (s + 1) * S); pos < end;) {
          const size_t want = static_cast<size_t>(std::min<uint64_t>(copy.size(), end - pos));
          if (ReadAt(damaged.Handle(), copy.data(), want, pos) != static_cast<int64_t>(want))
            return Failed(OP_READ_FAILED, CannotText("read", d.PathOf(f), errno ? errno : EIO));
          if (!WriteAt(fragment.file->Handle(), copy.data(), want, pos))
            return Failed(OP_WRITE_FAILED, CannotText("write", path, errno));
          pos += want;
        }
      }
    }
    tempOf[f] = rebuilt.size();
    rebuilt.push_back(std::move(fragment));
  }

  std::vector<platform::File> recoveryFiles(d.recoveryPaths.size());
  // One that does not open fails the rebuild only where its packets are needed.
  for (size_t k = 0; k < recoveryFiles.size(); ++k)
    recoveryFiles[k].Open(d.recoveryPaths[k], kReadMode);

  // The slices still there, in constant order.
  struct Present {
    size_t file;
    uint64_t slice;
    uint32_t constant;
  };
  std::vector<Present> present;
  {
    std::vector<bool> lost(
        d.firstConstant.empty() ? 0 : static_cast<size_t>(d.firstConstant.back() + d.SliceCount(d.set.ids.size() - 1)));
    for (const MissingSlice& m : d.missing) lost[m.constant] = true;
    for (size_t f = 0; f < d.set.ids.size(); ++f)
      for (uint64_t s = 0; s < d.SliceCount(f); ++s)
        if (!lost[static_cast<size_t>(d.firstConstant[f] + s)]) present.push_back({f, s, d.firstConstant[f] + static_cast<uint32_t>(s)});
  }

  // The files still there, each opened once (Windows opens no file twice at a time):
  // all at once while they are few; otherwise one job at a time, each opening them in turn.
  constexpr size_t kOpenAtOnce = 256;
  std::vector<size_t> presentFiles;
  for (const Present& p : present)
    if (presentFiles.empty() || presentFiles.back() != p.file) presentFiles.push_back(p.file);
  const bool shared = presentFiles.size() <= kOpenAtOnce;
  std::map<size_t, platform::File> open;
  if (shared) {
    for (size_t f : presentFiles) {
      platform::File& file = open[f];
      if (!file.Open(d.PathOf(f), kReadMode))
        return Failed(OP_READ_FAILED, CannotText("read", d.PathOf(f), file.Error()));
    }
  }
  // What a job reads a file through: the run's handle, else its own, opened again only
  // when the file changes; -1 when that open fails (the error stays in `local`).
  const auto HandleOf = [&](size_t file, platform::File& local, size_t& localFile) {
    if (shared) return open.at(file).Handle();
    if (localFile != file) {
      local.Close();
      localFile = file;
      if (!local.Open(d.PathOf(file), kReadMode)) return -1;
    }
    return local.Handle();
  };
  std::mutex mutex;
  int failure = 0;
  RecoveryOutcome failed;
  const auto fail = [&](int code, const char* verb, const std::string& path, int error) {
    std::lock_guard lock(mutex);
    if (!failure) {
      failure = code;
      failed = code == OP_CANCELLED ? Failed(code, "cancelled") : Failed(code, CannotText(verb, path, error ? error : EIO));
    }
    return false;
  };
  // The Vandermonde path. With P the polynomial whose roots are the missing slices'
  // constants x, each missing slice is, up to one factor, the sum over j of P's j-th
  // coefficient times H_j, where H_1 = b_0 and H_j+1 = x H_j + b_j over what the recovery
  // slices b hold once the slices still there are taken away: no factor to prepare inside
  // the loops, every missing slice apart from the others, and memory for the recovery
  // slices' part of one range and a few buffers a thread.
  const auto solveRun = [&] {
    // Each job opens what it reads where the files are too many to stay open.
    const unsigned lanes = threads;
    std::vector<uint16_t> poly(u + 1, 0);
    poly[0] = 1;
    for (size_t c = 0; c < u; ++c) {
      if ((c & 255) == 0 && !going()) return fail(OP_CANCELLED, "", "", 0);
      for (size_t j = c + 1; j > 0; --j) poly[j] = static_cast<uint16_t>(poly[j - 1] ^ gf16::Mul(constants[c], poly[j]));
      poly[0] = gf16::Mul(constants[c], poly[0]);
    }
    // The factor of each missing slice: 1 / (P'(x) x^first), P' holding P's odd terms.
    std::vector<uint16_t> scale(u);
    std::vector<gf16::NibbleTables> coefficient(u + 1), root(u), scaled(u);
    for (size_t j = 1; j <= u; ++j) gf16::MakeNibbleTables(poly[j], coefficient[j]);
    for (size_t c = 0; c < u; ++c) {
      if ((c & 255) == 0 && !going()) return fail(OP_CANCELLED, "", "", 0);
      const uint16_t x = constants[c], square = gf16::Mul(x, x);
      uint16_t derivative = 0;
      for (size_t j = (u % 2 ? u : u - 1); j >= 1; j -= 2) {
        derivative = static_cast<uint16_t>(gf16::Mul(derivative, square) ^ poly[j]);
        if (j == 1) break;
      }
      scale[c] = gf16::Inverse(gf16::Mul(derivative, gf16::Pow(x, first)));
      gf16::MakeNibbleTables(x, root[c]);
      gf16::MakeNibbleTables(scale[c], scaled[c]);
    }
    // Whole multiples of 64 bytes, the kernels' blocks: the tail of a range is zeros.
    constexpr size_t kSlotBuffers = 4;
    size_t step = hooks.memory / (u + kSlotBuffers * lanes + 1);
    step = std::min<size_t>(std::max<size_t>(step & ~size_t{63}, 64), Pad64(S));
    std::vector<uint8_t> parts(u * step);
    std::vector<std::vector<uint8_t>> slots(lanes, std::vector<uint8_t>(kSlotBuffers * step));
    const auto stopped = [&] {
      std::lock_guard lock(mutex);
      return failure != 0;
    };
    for (uint64_t at = 0; at < S; at += step) {
      const size_t w = static_cast<size_t>(std::min<uint64_t>(step, S - at));
      const size_t padded = Pad64(w);
      for (size_t r = 0; r < u; ++r) {
        uint8_t* b = parts.data() + r * step;
        const RecoveryPacket& packet = d.set.recovery.at(first + static_cast<uint32_t>(r));
        const platform::File& file = recoveryFiles[packet.file];
        if (!file.IsOpen()) return fail(OP_READ_FAILED, "read", d.recoveryPaths[packet.file], file.Error());
        if (ReadAt(file.Handle(), b, w, packet.data + at) != static_cast<int64_t>(w))
          return fail(OP_READ_FAILED, "read", d.recoveryPaths[packet.file], errno);
        std::memset(b + w, 0, padded - w);
      }
      // The slices still there taken away, the recovery slices shared out among the threads:
      // x^(first + r) times a slice, by one multiplication from the row before.
      const size_t blocks = std::min<size_t>(lanes, u);
      platform::RunInOrder(blocks, lanes, [&](uint64_t block, unsigned slot) {
        const auto r0 = static_cast<size_t>(u * block / blocks), r1 = static_cast<size_t>(u * (block + 1) / blocks);
        uint8_t* in = slots[slot].data();
        uint8_t* power = in + step;
        uint8_t* next = power + step;
        platform::File local;
        size_t localFile = SIZE_MAX;
        for (const Present& p : present) {
          if (!going()) return fail(OP_CANCELLED, "", "", 0);
          if (stopped()) return false;
          const int fd = HandleOf(p.file, local, localFile);
          if (fd < 0) return fail(OP_READ_FAILED, "read", d.PathOf(p.file), local.Error());
          const uint64_t length = d.set.descriptions.at(d.set.ids[p.file]).length;
          const int64_t got = ReadSliceChunk(fd, 0, length, p.slice * S, at, w, in);
          if (got < 0) return fail(OP_READ_FAILED, "read", d.PathOf(p.file), errno);
          if (hooks.progress && block == 0) hooks.progress->fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
          if (got == 0) continue;  // padding: zeros take nothing away
          std::memset(in + w, 0, padded - w);
          const uint16_t x = gf16::InputConstant(p.constant);
          const uint16_t start = gf16::Pow(x, first + static_cast<uint32_t>(r0));
          gf16::NibbleTables byX, byStart;
          gf16::MakeNibbleTables(x, byX);
          gf16::MakeNibbleTables(start, byStart);
          std::memset(power, 0, padded);
          gf16::MulAdd(power, in, padded, byStart, start);
          for (size_t r = r0; r < r1; ++r) {
            Xor(parts.data() + r * step, power, padded);
            if (r + 1 == r1) break;
            std::memset(next, 0, padded);
            gf16::MulAdd(next, power, padded, byX, x);
            std::swap(power, next);
          }
        }
        return true;
      });
      if (stopped()) return false;
      platform::RunInOrder(u, lanes, [&](uint64_t job, unsigned slot) {
        const size_t c = static_cast<size_t>(job);
        uint8_t* h = slots[slot].data();
        uint8_t* next = h + step;
        uint8_t* sum = next + step;
        uint8_t* out = sum + step;
        std::memcpy(h, parts.data(), padded);
        std::memset(sum, 0, padded);
        for (size_t j = 1; j <= u; ++j) {
          if ((j & 255) == 0 && (!going() || stopped())) return stopped() ? false : fail(OP_CANCELLED, "", "", 0);
          gf16::MulAdd(sum, h, padded, coefficient[j], poly[j]);
          if (j == u) break;
          std::memcpy(next, parts.data() + j * step, padded);
          gf16::MulAdd(next, h, padded, root[c], constants[c]);
          std::swap(h, next);
        }
        std::memset(out, 0, padded);
        gf16::MulAdd(out, sum, padded, scaled[c], scale[c]);
        const MissingSlice& m = d.missing[c];
        const uint64_t length = d.set.descriptions.at(d.set.ids[m.file]).length;
        const uint64_t from = m.slice * S + at;
        if (from >= length) return true;
        const size_t put = static_cast<size_t>(std::min<uint64_t>(w, length - from));
        RebuiltFragment& fragment = rebuilt[tempOf.at(m.file)];
        if (!WriteAt(fragment.file->Handle(), out, put, from))
          return fail(OP_WRITE_FAILED, "write", d.folder + FragmentFileName(d.base, fragment.index), errno);
        return true;
      });
      if (stopped()) return false;
    }
    return true;
  };
  // The matrix path: per byte range, the recovery slices' part with the slices still
  // there taken away (the recovery slices shared out among the threads), then each
  // missing slice as its row of the inverse times them (the missing slices shared out).
  const auto solveMatrix = [&] {
    const unsigned lanes = threads;
    constexpr size_t kSlotBuffers = 2;
    size_t step = hooks.memory / (u + kSlotBuffers * lanes + 1);
    step = std::min<size_t>(std::max<size_t>(step & ~size_t{63}, 64), Pad64(S));
    std::vector<uint8_t> parts(u * step);
    std::vector<std::vector<uint8_t>> slots(lanes, std::vector<uint8_t>(kSlotBuffers * step));
    const auto stopped = [&] {
      std::lock_guard lock(mutex);
      return failure != 0;
    };
    for (uint64_t at = 0; at < S; at += step) {
      const size_t w = static_cast<size_t>(std::min<uint64_t>(step, S - at));
      const size_t padded = Pad64(w);
      for (size_t r = 0; r < u; ++r) {
        uint8_t* b = parts.data() + r * step;
        const RecoveryPacket& packet = d.set.recovery.at(exponents[r]);
        const platform::File& file = recoveryFiles[packet.file];
        if (!file.IsOpen()) return fail(OP_READ_FAILED, "read", d.recoveryPaths[packet.file], file.Error());
        if (ReadAt(file.Handle(), b, w, packet.data + at) != static_cast<int64_t>(w))
          return fail(OP_READ_FAILED, "read", d.recoveryPaths[packet.file], errno);
        std::memset(b + w, 0, padded - w);
      }
      const size_t blocks = std::min<size_t>(lanes, u);
      platform::RunInOrder(blocks, lanes, [&](uint64_t block, unsigned slot) {
        const auto r0 = static_cast<size_t>(u * block / blocks), r1 = static_cast<size_t>(u * (block + 1) / blocks);
        uint8_t* in = slots[slot].data();
        std::vector<gf16::Factor> factors(r1 - r0);
        std::vector<uint8_t*> dst(r1 - r0);
        for (size_t r = r0; r < r1; ++r) dst[r - r0] = parts.data() + r * step;
        platform::File local;
        size_t localFile = SIZE_MAX;
        for (const Present& p : present) {
          if (!going()) return fail(OP_CANCELLED, "", "", 0);
          if (stopped()) return false;
          const int fd = HandleOf(p.file, local, localFile);
          if (fd < 0) return fail(OP_READ_FAILED, "read", d.PathOf(p.file), local.Error());
          const uint64_t length = d.set.descriptions.at(d.set.ids[p.file]).length;
          const int64_t got = ReadSliceChunk(fd, 0, length, p.slice * S, at, w, in);
          if (got < 0) return fail(OP_READ_FAILED, "read", d.PathOf(p.file), errno);
          if (hooks.progress && block == 0) hooks.progress->fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
          if (got == 0) continue;  // padding: zeros take nothing away
          const uint16_t x = gf16::InputConstant(p.constant);
          for (size_t r = r0; r < r1; ++r) gf16::Prepare(gf16::Pow(x, exponents[r]), factors[r - r0]);
          gf16::MulAddMany(dst.data(), factors.data(), r1 - r0, in, std::min(w, static_cast<size_t>(Pad4(static_cast<uint64_t>(got)))));
        }
        return true;
      });
      if (stopped()) return false;
      platform::RunInOrder(u, lanes, [&](uint64_t job, unsigned slot) {
        const size_t c = static_cast<size_t>(job);
        uint8_t* out = slots[slot].data() + step;
        std::memset(out, 0, padded);
        const uint16_t* row = inverse.data() + c * u;
        for (size_t r = 0; r < u; ++r) {
          if ((r & 255) == 0 && (!going() || stopped())) return stopped() ? false : fail(OP_CANCELLED, "", "", 0);
          if (row[r] == 0) continue;
          gf16::NibbleTables tables;
          gf16::MakeNibbleTables(row[r], tables);
          gf16::MulAdd(out, parts.data() + r * step, padded, tables, row[r]);
        }
        const MissingSlice& m = d.missing[c];
        const uint64_t length = d.set.descriptions.at(d.set.ids[m.file]).length;
        const uint64_t from = m.slice * S + at;
        if (from >= length) return true;
        const size_t put = static_cast<size_t>(std::min<uint64_t>(w, length - from));
        RebuiltFragment& fragment = rebuilt[tempOf.at(m.file)];
        if (!WriteAt(fragment.file->Handle(), out, put, from))
          return fail(OP_WRITE_FAILED, "write", d.folder + FragmentFileName(d.base, fragment.index), errno);
        return true;
      });
      if (stopped()) return false;
    }
    return true;
  };
  if (run) {
    solveRun();
  } else {
    solveMatrix();
  }
  if (failure) return failed;
  // Nothing rebuilt is taken unless the list says it is the fragment; it is read back
  // through the handle it was written with.
  std::vector<uint8_t> buffer(1u << 20);
  for (RebuiltFragment& fragment : rebuilt) {
    platform::Sha256 sha;
    uint64_t length = 0;
    platform::File& file = fragment.file->Stream();
    if (!file.GetLength(length)) return Failed(OP_READ_FAILED, CannotText("read", fragment.file->Path(), file.Error()));
    for (uint64_t pos = 0; pos < length;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - pos));
      if (ReadAt(file.Handle(), buffer.data(), want, pos) != static_cast<int64_t>(want))
        return Failed(OP_READ_FAILED, CannotText("read", fragment.file->Path(), errno ? errno : EIO));
      sha.Update(buffer.data(), want);
      pos += want;
    }
    const std::string path = d.folder + FragmentFileName(d.base, fragment.index);
    mismatch = sha.Finish() != DigestText((*d.digests)[static_cast<size_t>(fragment.index)]);
    if (mismatch)
      return Failed(BUILD_DAMAGED, DisplayName(path) + " rebuilt from recovery data does not match " +
                                       DisplayName(d.folder + ListFileName(d.base)));
  }
  return {};
}

std::string RepairedText(const std::string& fragment) { return "Repaired " + DisplayName(fragment) + " from recovery data"; }
std::string RepairedText(const std::vector<std::string>& lines) {
  // A single line is already a complete message that names its fragment, so it is passed on
  // unchanged.
  if (lines.size() == 1) return lines.front();
  return "Repaired " + std::to_string(lines.size()) + " fragments from recovery data";
}

std::string UnrepairableText(const Findings& bad, const std::function<std::string(uint64_t)>& memberPath,
                             uint64_t rebuildable, bool data, bool files) {
  std::string text = CountText(bad.Total()) + (bad.Total() == 1 ? " fragment is" : " fragments are") +
                     " missing or damaged (" + NamesText(bad.Total(), [&](uint64_t k) { return memberPath(bad.At(k)); }) +
                     ")";
  if (!data && files) return text + "; the recovery files beside it do not fit the set";
  if (!data) return text + "; there is no recovery data for the set";
  return text + "; the recovery data can rebuild " + CountText(rebuildable);
}

}  // namespace varo
