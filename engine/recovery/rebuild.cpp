// The rebuild of missing slices from the recovery slices: as a Vandermonde system where
// the recovery slices hold a run of consecutive exponents as long as the missing count
// (the format's writers give such runs), else through the inverse of the system's matrix;
// each rebuilt fragment checked against the list before anyone takes it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/recovery/gf16.h"
#include "engine/recovery/repair_data.h"
#include "engine/recovery/solver.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace varo {

using namespace recovery;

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

namespace {

// One rebuild of the missing slices of the chosen version: what its steps share.
class Rebuilder {
 public:
  Rebuilder(Repair::Data& data, const RecoveryHooks& given, std::vector<RebuiltFragment>& into)
      : d(data), hooks(given), rebuilt(into), u(data.missing.size()), S(data.set.sliceSize),
        threads(Threads(given.threads)), going(GoingFor(given)) {}
  RecoveryOutcome Run(const std::string& tempFolder, bool& mismatch);

 private:
  struct Present {  // a slice still there, in constant order
    size_t file;
    uint64_t slice;
    uint32_t constant;
  };

  bool FindRun();
  RecoveryOutcome CreateTemporaries(const std::string& tempFolder);
  RecoveryOutcome OpenWhatIsThere();
  int HandleOf(size_t file, platform::File& local, size_t& localFile);
  bool Fail(int code, const char* verb, const std::string& path, int error);
  bool MakeRunFactors();
  bool SolveRun();
  bool SolveMatrix();
  // A byte range's length for the solves: as much as the memory allows beside
  // `slotBuffers` buffers a thread, in whole 64-byte blocks of the kernels.
  size_t RangeStep(size_t slotBuffers) const;
  // The range [at, at + w) of a recovery slice into `b`, zeros after it to the block.
  bool ReadRecoveryRange(const RecoveryPacket& packet, uint64_t at, size_t w, uint8_t* b);
  RecoveryOutcome CheckAgainstList(bool& mismatch);

  Repair::Data& d;
  const RecoveryHooks& hooks;
  std::vector<RebuiltFragment>& rebuilt;
  const size_t u;      // missing slices
  const uint64_t S;    // the slice size
  const unsigned threads;
  const Going going;
  std::vector<uint16_t> constants;  // the missing slices'
  // A run of consecutive exponents from `first`, or the chosen ones and the inverse.
  bool run = false;
  uint32_t first = 0;
  std::vector<uint32_t> exponents;
  std::vector<uint16_t> inverse;
  // The run's factors: P's coefficients, and per missing slice 1 / (P'(x) x^first).
  std::vector<uint16_t> poly, scale;
  std::vector<gf16::NibbleTables> coefficient, root, scaled;
  std::map<size_t, size_t> tempOf;  // set file -> index in rebuilt
  std::vector<platform::File> recoveryFiles;
  std::vector<Present> present;
  bool shared = false;  // every file still there open at once
  std::map<size_t, platform::File> open;
  std::mutex mutex;
  int failure = 0;
  RecoveryOutcome failed;
};

// As many consecutive exponents as missing slices make the system a Vandermonde one,
// solved in place slice range by slice range, with no matrix at all; the format's
// writers give such runs unless packets were lost.
bool Rebuilder::FindRun() {
  if (u == 0) return true;
  uint32_t start = 0, length = 0, previous = 0;
  for (const auto& [exponent, packet] : d.set.recovery) {
    if (length && exponent == previous + 1) {
      ++length;
    } else {
      start = exponent;
      length = 1;
    }
    previous = exponent;
    if (length == u) {
      first = start;
      return true;
    }
  }
  return false;
}

// The temporaries, with the slices that survived in a damaged fragment.
RecoveryOutcome Rebuilder::CreateTemporaries(const std::string& tempFolder) {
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

  return {};
}

RecoveryOutcome Rebuilder::OpenWhatIsThere() {
  recoveryFiles = std::vector<platform::File>(d.recoveryPaths.size());
  // One that does not open fails the rebuild only where its packets are needed.
  for (size_t k = 0; k < recoveryFiles.size(); ++k) recoveryFiles[k].Open(d.recoveryPaths[k], kReadMode);
  std::vector<bool> lost(
      d.firstConstant.empty() ? 0 : static_cast<size_t>(d.firstConstant.back() + d.SliceCount(d.set.ids.size() - 1)));
  for (const MissingSlice& m : d.missing) lost[m.constant] = true;
  for (size_t f = 0; f < d.set.ids.size(); ++f)
    for (uint64_t s = 0; s < d.SliceCount(f); ++s)
      if (!lost[static_cast<size_t>(d.firstConstant[f] + s)])
        present.push_back({f, s, d.firstConstant[f] + static_cast<uint32_t>(s)});
  // The files still there, each opened once (Windows opens no file twice at a time):
  // all at once while they are few; otherwise each job opens them in turn.
  constexpr size_t kOpenAtOnce = 256;
  std::vector<size_t> presentFiles;
  for (const Present& p : present)
    if (presentFiles.empty() || presentFiles.back() != p.file) presentFiles.push_back(p.file);
  shared = presentFiles.size() <= kOpenAtOnce;
  if (!shared) return {};
  for (size_t f : presentFiles) {
    platform::File& file = open[f];
    if (!file.Open(d.PathOf(f), kReadMode)) return Failed(OP_READ_FAILED, CannotText("read", d.PathOf(f), file.Error()));
  }
  return {};
}

// What a job reads a file through: the run's handle, else its own, opened again only
// when the file changes; -1 when that open fails (the error stays in `local`).
int Rebuilder::HandleOf(size_t file, platform::File& local, size_t& localFile) {
  if (shared) return open.at(file).Handle();
  if (localFile != file) {
    local.Close();
    localFile = file;
    if (!local.Open(d.PathOf(file), kReadMode)) return -1;
  }
  return local.Handle();
}

// The first failure, kept; false, for the job to end with.
bool Rebuilder::Fail(int code, const char* verb, const std::string& path, int error) {
  std::lock_guard lock(mutex);
  if (!failure) {
    failure = code;
    failed = code == OP_CANCELLED ? Failed(code, "cancelled") : Failed(code, CannotText(verb, path, error ? error : EIO));
  }
  return false;
}

// The Vandermonde path. With P the polynomial whose roots are the missing slices'
// constants x, each missing slice is, up to one factor, the sum over j of P's j-th
// coefficient times H_j, where H_1 = b_0 and H_j+1 = x H_j + b_j over what the recovery
// slices b hold once the slices still there are taken away: no factor to prepare inside
// the loops, every missing slice apart from the others, and memory for the recovery
// slices' part of one range and a few buffers a thread.
bool Rebuilder::MakeRunFactors() {
  poly.assign(u + 1, 0);
  poly[0] = 1;
  for (size_t c = 0; c < u; ++c) {
    if ((c & 255) == 0 && !going()) return Fail(OP_CANCELLED, "", "", 0);
    for (size_t j = c + 1; j > 0; --j) poly[j] = static_cast<uint16_t>(poly[j - 1] ^ gf16::Mul(constants[c], poly[j]));
    poly[0] = gf16::Mul(constants[c], poly[0]);
  }
  // The factor of each missing slice: 1 / (P'(x) x^first), P' holding P's odd terms.
  scale.resize(u);
  coefficient.resize(u + 1);
  root.resize(u);
  scaled.resize(u);
  for (size_t j = 1; j <= u; ++j) gf16::MakeNibbleTables(poly[j], coefficient[j]);
  for (size_t c = 0; c < u; ++c) {
    if ((c & 255) == 0 && !going()) return Fail(OP_CANCELLED, "", "", 0);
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
  return true;
}

size_t Rebuilder::RangeStep(size_t slotBuffers) const {
  const size_t step = hooks.memory / (u + slotBuffers * threads + 1);
  return std::min<size_t>(std::max<size_t>(step & ~size_t{63}, 64), Pad64(S));
}

bool Rebuilder::ReadRecoveryRange(const RecoveryPacket& packet, uint64_t at, size_t w, uint8_t* b) {
  const platform::File& file = recoveryFiles[packet.file];
  if (!file.IsOpen()) return Fail(OP_READ_FAILED, "read", d.recoveryPaths[packet.file], file.Error());
  if (ReadAt(file.Handle(), b, w, packet.data + at) != static_cast<int64_t>(w))
    return Fail(OP_READ_FAILED, "read", d.recoveryPaths[packet.file], errno);
  std::memset(b + w, 0, Pad64(w) - w);
  return true;
}

// The run, range by range: the slices still there taken away from the recovery slices'
// part (shared out among the threads), then each missing slice on its own. One body of
// two parallel steps that share the range's buffers.
bool Rebuilder::SolveRun() {
  if (!MakeRunFactors()) return false;
  const unsigned lanes = threads;
  // Whole multiples of 64 bytes, the kernels' blocks: the tail of a range is zeros.
  constexpr size_t kSlotBuffers = 4;
  const size_t step = RangeStep(kSlotBuffers);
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
      if (!ReadRecoveryRange(d.set.recovery.at(first + static_cast<uint32_t>(r)), at, w, parts.data() + r * step)) return false;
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
        if (!going()) return Fail(OP_CANCELLED, "", "", 0);
        if (stopped()) return false;
        const int fd = HandleOf(p.file, local, localFile);
        if (fd < 0) return Fail(OP_READ_FAILED, "read", d.PathOf(p.file), local.Error());
        const uint64_t length = d.set.descriptions.at(d.set.ids[p.file]).length;
        const int64_t got = ReadSliceChunk(fd, 0, length, p.slice * S, at, w, in);
        if (got < 0) return Fail(OP_READ_FAILED, "read", d.PathOf(p.file), errno);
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
        if ((j & 255) == 0 && (!going() || stopped())) return stopped() ? false : Fail(OP_CANCELLED, "", "", 0);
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
        return Fail(OP_WRITE_FAILED, "write", d.folder + FragmentFileName(d.base, fragment.index), errno);
      return true;
    });
    if (stopped()) return false;
  }
  return true;
}

// The matrix path: per byte range, the recovery slices' part with the slices still there
// taken away (the recovery slices shared out among the threads), then each missing slice
// as its row of the inverse times them (the missing slices shared out).
bool Rebuilder::SolveMatrix() {
  const unsigned lanes = threads;
  constexpr size_t kSlotBuffers = 2;
  const size_t step = RangeStep(kSlotBuffers);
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
      if (!ReadRecoveryRange(d.set.recovery.at(exponents[r]), at, w, parts.data() + r * step)) return false;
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
        if (!going()) return Fail(OP_CANCELLED, "", "", 0);
        if (stopped()) return false;
        const int fd = HandleOf(p.file, local, localFile);
        if (fd < 0) return Fail(OP_READ_FAILED, "read", d.PathOf(p.file), local.Error());
        const uint64_t length = d.set.descriptions.at(d.set.ids[p.file]).length;
        const int64_t got = ReadSliceChunk(fd, 0, length, p.slice * S, at, w, in);
        if (got < 0) return Fail(OP_READ_FAILED, "read", d.PathOf(p.file), errno);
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
        if ((r & 255) == 0 && (!going() || stopped())) return stopped() ? false : Fail(OP_CANCELLED, "", "", 0);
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
        return Fail(OP_WRITE_FAILED, "write", d.folder + FragmentFileName(d.base, fragment.index), errno);
      return true;
    });
    if (stopped()) return false;
  }
  return true;
}

// Nothing rebuilt is taken unless the list says it is the fragment; it is read back
// through the handle it was written with.
RecoveryOutcome Rebuilder::CheckAgainstList(bool& mismatch) {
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

RecoveryOutcome Rebuilder::Run(const std::string& tempFolder, bool& mismatch) {
  rebuilt.clear();
  constants.resize(u);
  for (size_t c = 0; c < u; ++c) constants[c] = gf16::InputConstant(d.missing[c].constant);
  run = FindRun();
  // Otherwise as many recovery slices as missing ones, and the inverse of their matrix.
  if (!run)
    if (RecoveryOutcome system = d.InvertSystem(constants, threads, going, exponents, inverse); system.code) return system;
  if (RecoveryOutcome made = CreateTemporaries(tempFolder); made.code) return made;
  if (RecoveryOutcome opened = OpenWhatIsThere(); opened.code) return opened;
  if (run ? !SolveRun() : !SolveMatrix()) return failed;
  if (failure) return failed;
  return CheckAgainstList(mismatch);
}

}  // namespace

RecoveryOutcome Repair::Data::RebuildChosen(const std::string& tempFolder, const RecoveryHooks& hooks,
                                            std::vector<RebuiltFragment>& rebuilt, bool& mismatch) {
  return Rebuilder(*this, hooks, rebuilt).Run(tempFolder, mismatch);
}

std::string RepairedText(const std::string& fragment) { return "Repaired " + DisplayName(fragment) + " from recovery data"; }
std::string RepairedText(const std::vector<std::string>& lines) {
  if (lines.size() == 1) return lines.front();
  return "Repaired " + std::to_string(lines.size()) + " fragments from recovery data";
}

}  // namespace varo
