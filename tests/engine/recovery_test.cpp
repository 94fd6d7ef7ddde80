// Recovery data end to end: the field arithmetic, the files every split writes, what a
// join and --repair rebuild from them, and damaged recovery files.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "engine/checksum_list.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/recovery/gf16.h"
#include "engine/recovery/md5_lanes.h"
#include "engine/recovery/packets.h"
#include "engine/recovery/recovery.h"
#include "engine/recovery/solver.h"
#include "engine/verify.h"
#include "platform/digest.h"
#include "platform/sys.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/recovery_fixture.h"

namespace varo {
namespace {

using test::RecoveryFiles;
using test::RecoveryTest;


// The expected values rest on carry-less arithmetic: bits are powers of x, addition is XOR, and a
// product reaching x^16 is folded back with 0x1100B. The bulk routines in the next test are
// compared with Mul in the end, so these values anchor them too.
TEST(Gf16, KnownProductsPowersAndConstants) {
  // x * x^15 = x^16 = 0x100B under 0x1100B.
  EXPECT_EQ(gf16::Mul(2, 0x8000), 0x100B);
  // x^8 * x^8 is x^16 again, this time with both factors in the high byte, so the reduction is
  // checked from a second side.
  EXPECT_EQ(gf16::Mul(0x100, 0x100), 0x100B);
  // (x + 1)(x + 1) gives x^2 + x + x + 1; the two middle terms cancel under XOR, leaving binary
  // 101, which is 5 and not the integer product 9.
  EXPECT_EQ(gf16::Mul(3, 3), 5);
  EXPECT_EQ(gf16::Mul(0, 0x1234), 0);
  EXPECT_EQ(gf16::Mul(1, 0xBEEF), 0xBEEF);
  // Both sides are x^30: x^15 * x^15 on the left, x^16 already reduced to 0x100B times x^14 on the
  // right. They agree only if reduction works for products well past 16 bits.
  EXPECT_EQ(gf16::Mul(0x8000, 0x8000), gf16::Mul(0x100B, 0x4000));
  EXPECT_EQ(gf16::Pow(2, 16), 0x100B);
  // The field has 65535 non-zero elements, so raising one of them to that power comes back to 1.
  // Exponents of 2 therefore repeat with period 65535, not 65536.
  EXPECT_EQ(gf16::Pow(2, 65535), 1);
  EXPECT_EQ(gf16::Pow(0x1234, 0), 1);
  // Zero has no inverse and so is not in the list.
  for (uint16_t a : std::vector<uint16_t>{1, 2, 3, 0x100B, 0x8000, 0xFFFF, 12345}) EXPECT_EQ(gf16::Mul(a, gf16::Inverse(a)), 1) << a;
  // The first input slice constants as the format lists them.
  const uint16_t constants[] = {2, 4, 16, 128, 256, 2048, 8192, 16384, 4107, 32856, 17132};
  // The constants are powers of 2 whose exponents share no factor with 65535 = 3 * 5 * 17 * 257:
  // 1, 2, 4, 7, 8, 11, 13, 14, 16, 19, 22. The ninth is 2^16 = 4107; 17 and 18 are skipped, so the
  // tenth is 2^19 = 4107 * 8 = 32856. A shifted index would make recovery data that does not fit
  // the format.
  for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(gf16::InputConstant(i), constants[i]) << i;
}

// Each vector path against the portable one, where the processor has it; a path it has
// not is told of as skipped.
class Gf16Path : public testing::TestWithParam<gf16::Path> {};

// One product on `path`, its tables made here.
void MulAddOn(gf16::Path path, uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t factor) {
  gf16::NibbleTables tables;
  gf16::MakeNibbleTables(factor, tables);
  gf16::MulAdd(path, dst, src, bytes, tables, factor);
}

TEST_P(Gf16Path, MatchesThePortableOne) {
  const gf16::Path path = GetParam();
  if (!gf16::Supported(path)) GTEST_SKIP() << "this processor has not got path " << gf16::Info(path).name;
  std::mt19937 random(7);
  if (path != gf16::Path::Gfni) {
    for (size_t bytes : {2u, 30u, 32u, 62u, 64u, 66u, 1000u, 4096u, 65538u}) {
      std::vector<uint8_t> src(bytes), a(bytes), b(bytes);
      for (auto& v : src) v = static_cast<uint8_t>(random());
      for (size_t i = 0; i < bytes; ++i) a[i] = b[i] = static_cast<uint8_t>(random());
      const auto factor = static_cast<uint16_t>(random());
      MulAddOn(gf16::Path::Portable, a.data(), src.data(), bytes, factor);
      MulAddOn(path, b.data(), src.data(), bytes, factor);
      EXPECT_TRUE(a == b) << bytes << " bytes, factor " << factor;
    }
  }
  // Several products of one input at once, each as the portable path makes it alone.
  if (path == gf16::Path::Ssse3) return;
  for (size_t bytes : {2u, 34u, 4096u, 4160u, 16386u}) {
    std::vector<uint8_t> src(bytes);
    for (auto& v : src) v = static_cast<uint8_t>(random());
    std::vector<std::vector<uint8_t>> expected(3, std::vector<uint8_t>(bytes)), got;
    for (auto& e : expected)
      for (auto& v : e) v = static_cast<uint8_t>(random());
    got = expected;
    gf16::Factor factors[3];
    uint8_t* dst[3];
    for (size_t o = 0; o < 3; ++o) {
      const auto factor = static_cast<uint16_t>(o == 1 ? 0 : random());
      gf16::Prepare(factor, factors[o]);
      MulAddOn(gf16::Path::Portable, expected[o].data(), src.data(), bytes, factor);
      dst[o] = got[o].data();
    }
    gf16::MulAddMany(path, dst, factors, 3, src.data(), bytes);
    EXPECT_TRUE(got == expected) << bytes << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Gf16Path, testing::Values(gf16::Path::Portable, gf16::Path::Ssse3, gf16::Path::Avx2,
                                                          gf16::Path::Gfni));

// The bit-matrix instruction as its manual defines it, on one byte: output bit i is the
// parity of the input and byte 7 - i of the matrix.
uint8_t Affine(uint64_t matrix, uint8_t x) {
  uint8_t out = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const auto row = static_cast<uint8_t>(matrix >> (8 * (7 - i)));
    out = static_cast<uint8_t>(out | (__builtin_parity(static_cast<unsigned>(row & x)) << i));
  }
  return out;
}

// The factors the bit-matrix kernel takes, through an emulation of its instruction, on any
// processor: the low bytes by the straight and crossed matrices of the first 64 bits, the
// high bytes by those of the second, the same in both halves of 128 bits.
TEST(Gf16, BitMatricesGiveTheProductUnderEmulation) {
  std::mt19937 random(11);
  for (int n = 0; n < 200; ++n) {
    const auto value = static_cast<uint16_t>(n < 2 ? n : random());
    gf16::Factor factor;
    gf16::Prepare(value, factor);
    EXPECT_EQ(factor.straight[2], factor.straight[0]);
    EXPECT_EQ(factor.straight[3], factor.straight[1]);
    EXPECT_EQ(factor.crossed[2], factor.crossed[0]);
    EXPECT_EQ(factor.crossed[3], factor.crossed[1]);
    for (int k = 0; k < 64; ++k) {
      const auto word = static_cast<uint16_t>(k < 16 ? 1u << k : random());
      const auto lo = static_cast<uint8_t>(word & 0xFF), hi = static_cast<uint8_t>(word >> 8);
      const uint8_t outLo = Affine(factor.straight[0], lo) ^ Affine(factor.crossed[0], hi);
      const uint8_t outHi = Affine(factor.straight[1], hi) ^ Affine(factor.crossed[1], lo);
      ASSERT_EQ(outLo | outHi << 8, gf16::Mul(word, value)) << "factor " << value << ", word " << word;
    }
  }
}

TEST(Gf16, PortableAndWordByWordMatchMul) {
  std::mt19937 random(7);
  std::vector<uint8_t> src(64), dst(64, 0), words(64, 0);
  for (auto& v : src) v = static_cast<uint8_t>(random());
  MulAddOn(gf16::Path::Portable, dst.data(), src.data(), 64, 0x1234);
  gf16::MulAddWords(words.data(), src.data(), 64, 0x1234);
  for (size_t i = 0; i < 64; i += 2) {
    const uint16_t word = static_cast<uint16_t>(src[i] | src[i + 1] << 8);
    EXPECT_EQ(dst[i] | dst[i + 1] << 8, gf16::Mul(word, 0x1234));
    EXPECT_EQ(words[i] | words[i + 1] << 8, gf16::Mul(word, 0x1234));
  }
  // The nibble tables the vector paths take, made by linearity, against Mul.
  for (uint16_t factor : {uint16_t{0}, uint16_t{1}, uint16_t{0x8000}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
    gf16::NibbleTables tables;
    gf16::MakeNibbleTables(factor, tables);
    for (unsigned p = 0; p < 4; ++p)
      for (unsigned v = 0; v < 16; ++v)
        ASSERT_EQ(tables.lo[p][v] | tables.hi[p][v] << 8, gf16::Mul(factor, static_cast<uint16_t>(v << (4 * p))))
            << factor << " " << p << " " << v;
  }
}

// The in-place inversion against the product with the matrix itself: across panel
// edges, with zeros where pivots would be (rows interchanged), and a singular matrix.
TEST(Solver, TheInverseInPlaceTimesTheMatrixIsTheIdentity) {
  struct Case {
    const char* name;
    size_t n;
    bool zeroDiagonal;  // every pivot in place is 0: rows must be interchanged
    bool singular;      // two rows alike
  };
  const Case cases[] = {{"one", 1, false, false},          {"a panel", 32, false, false},
                        {"past a panel", 33, false, false}, {"several panels", 100, false, false},
                        {"zero pivots", 65, true, false},   {"singular", 40, false, true}};
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> m(c.n * c.n);
    for (auto& v : m) v = static_cast<uint16_t>(random());
    if (c.zeroDiagonal)
      for (size_t i = 0; i < c.n; ++i) m[i * c.n + i] = 0;
    if (c.singular) std::copy(m.begin(), m.begin() + static_cast<ptrdiff_t>(c.n), m.begin() + static_cast<ptrdiff_t>(5 * c.n));
    const std::vector<uint16_t> original = m;
    const recovery::Inverted inverted = recovery::InvertInPlace(m, c.n, 3, [] { return true; });
    if (c.singular) {
      EXPECT_EQ(inverted, recovery::Inverted::Singular);
      continue;
    }
    ASSERT_EQ(inverted, recovery::Inverted::Yes);
    for (size_t i = 0; i < c.n; ++i)
      for (size_t j = 0; j < c.n; ++j) {
        uint16_t sum = 0;
        for (size_t k = 0; k < c.n; ++k) sum ^= gf16::Mul(original[i * c.n + k], m[k * c.n + j]);
        ASSERT_EQ(sum, i == j ? 1 : 0) << i << ", " << j;
      }
  }
  std::vector<uint16_t> m(64 * 64, 1);
  EXPECT_EQ(recovery::InvertInPlace(m, 64, 2, [] { return false; }), recovery::Inverted::Stopped);
}

TEST(Md5Lanes, EveryPathGivesTheLibrarysDigests) {
  // Messages of every length class around the blocks and their padding, fed in pieces
  // of random length; a digest taken midway is the prefix's, and the lanes go on.
  std::mt19937 random(11);
  for (md5::Path path : {md5::Path::Portable, md5::Path::Sse2, md5::Path::Avx2}) {
    if (!md5::Supported(path)) {
      std::cout << "[ SKIPPED  ] the processor lacks path " << static_cast<int>(path) << "\n";
      continue;
    }
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 16384u, 16449u, 100003u}) {
      for (size_t count : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u}) {
        std::vector<std::vector<uint8_t>> messages(count, std::vector<uint8_t>(length));
        for (auto& m : messages)
          for (auto& v : m) v = static_cast<uint8_t>(random());
        md5::Lanes lanes(count, path);
        const size_t midway = length / 3;
        std::vector<md5::Raw> early(count);
        for (size_t at = 0; at < length;) {
          size_t step = std::min<size_t>(length - at, random() % 300);
          if (at < midway) step = std::min(step, midway - at);
          std::vector<const uint8_t*> data;
          for (auto& m : messages) data.push_back(m.data() + at);
          lanes.Update(data.data(), step);
          at += step;
          if (at == midway)
            for (size_t l = 0; l < count; ++l) early[l] = lanes.Digest(l);
        }
        for (size_t l = 0; l < count; ++l) {
          platform::Md5 whole, prefix;
          whole.Update(messages[l].data(), length);
          prefix.Update(messages[l].data(), midway);
          const auto trace = "path " + std::to_string(static_cast<int>(path)) + ", " + std::to_string(length) +
                             " bytes, lane " + std::to_string(l) + " of " + std::to_string(count);
          EXPECT_EQ(lanes.Digest(l), whole.Finish()) << trace;
          if (midway) {
            EXPECT_EQ(early[l], prefix.Finish()) << trace;
          }
        }
      }
    }
  }
}

TEST(RecoveryTextTest, TheResultLineCountsTheRecoveryFiles) {
  // Only the last component of the path is shown, and without a third argument recovery files are
  // not mentioned.
  EXPECT_EQ(WrittenText(3, "/p/s.bin.@sha256"), "Wrote 3 fragments and s.bin.@sha256");
  EXPECT_EQ(WrittenText(3, "/p/s.bin.@sha256", 1), "Wrote 3 fragments, 1 recovery file and s.bin.@sha256");
  // An empty list path drops the list from the sentence, and the "and" moves to the last item that
  // remains. Each count picks its own singular or plural.
  EXPECT_EQ(WrittenText(1, "", 2), "Wrote 1 fragment and 2 recovery files");
}

TEST_F(RecoveryTest, EverySplitWritesRecoveryFilesEachAtMostAPart) {
  SplitReport(100000, 10000);
  const auto names = RecoveryFiles(dir / "parts");
  ASSERT_GE(names.size(), 2u);
  // In sorted order the index file comes before the volumes, since ".par2" sorts ahead of ".vol".
  // It is counted among the recovery files in the note below.
  EXPECT_EQ(names.front(), "report.doc.@.par2");
  EXPECT_EQ(op->Note(), "Wrote 10 fragments, " + std::to_string(names.size()) + " recovery files and report.doc.@sha256");
  for (const auto& name : names) {
    EXPECT_LE(test::FileSize(dir / ("parts/" + name)), 10000u) << name;
    EXPECT_TRUE(ParseFragmentName(name).recovery) << name;
  }
  // The list stays last and names only the fragments.
  EXPECT_EQ(ReadFile(dir / "parts/report.doc.@sha256").find("par2"), std::string::npos);
  // No recovery data asked for: none, and an older set's goes with it.
  op->SetRecovery(0);
  // This split goes into the same folder, where the first split's recovery files still lie. Left
  // there, they would describe a set that no longer asked for them.
  ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 10000), 0);
  EXPECT_TRUE(RecoveryFiles(dir / "parts").empty());
  // Fragment names such as report.doc.@3 hold no ".part", so a match would be some other file left
  // behind.
  for (const auto& name : List(dir / "parts")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// The default amount: one fragment's worth where that is at most about a third of the
// set, less for a set of one or two fragments, which still mends scattered damage. What
// the plan counts is what lands on the disk.
TEST_F(RecoveryTest, TheDefaultNeverTakesMoreThanAThirdOfTheSet) {
  constexpr uint64_t P = 256 << 10;
  const struct {
    uint64_t length, part;
  } cases[] = {{P, P}, {2 * P, P}, {2 * P + 1, P}, {3 * P, P}, {10 * P, P}, {4 * P, P * 8 / 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes in parts of " + std::to_string(c.part));
    SplitReport(c.length, c.part, kDefaultRecovery);
    uint64_t written = 0;
    for (const auto& name : RecoveryFiles(dir / "parts")) written += test::FileSize(dir / ("parts/" + name));
    uint64_t planned = 0;
    for (const SetFile& file : PlannedRecoveryFiles("report.doc", c.length, c.part, kDefaultRecovery))
      planned += file.length;
    EXPECT_EQ(written, planned);
    // Besides the slices, each file describes the set: a few hundred bytes a fragment.
    EXPECT_LE(written, c.length / 3 + c.length / 32);
    if (c.length >= 3 * c.part) {
      EXPECT_GE(written, c.part) << "one whole fragment's worth";
    }
    FlipByte(Part(0), 10);
    FlipByte(Part(0), static_cast<size_t>(c.part / 2));
    ASSERT_EQ(Join(), 0) << op->FailureText();
    EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
    EXPECT_EQ(op->Note().rfind("Repaired report.doc.@0 from recovery data\n", 0), 0u) << op->Note();
    test::RemoveAll(dir / "parts");
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "parts");
    test::MakeFolder(dir / "out");
  }
}

TEST_F(RecoveryTest, AJoinRebuildsLostAndDamagedFragments) {
  struct Case {
    const char* name;
    std::vector<uint64_t> lost;     // deleted
    std::vector<uint64_t> damaged;  // a few bytes changed in each
    uint64_t length, part;
    unsigned fragments;
  };
  // Lost fragments need recovery data for their whole length. Two damaged ones can still be
  // rebuilt with data for one, because a few changed bytes spoil only a portion of each.
  const Case cases[] = {
      {"the first fragment lost", {0}, {}, 10000, 1000, 1},
      {"a middle fragment lost", {4}, {}, 10000, 1000, 1},
      {"the last, short fragment lost", {9}, {}, 9500, 1000, 1},
      {"damage in two fragments at once", {}, {2, 7}, 10000, 1000, 1},
      {"a set of two fragments, one lost", {1}, {}, 2000, 1000, 1},
      {"two lost with data for two", {3, 8}, {}, 10000, 1000, 2},
      {"one lost and one damaged with data for two", {0}, {5}, 10000, 1000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitReport(c.length, c.part, c.fragments);
    for (uint64_t index : c.lost) test::Remove(Part(index));
    for (uint64_t index : c.damaged) {
      // Both offsets lie inside the 1000-byte fragments, and being far apart they harm two
      // separate places in each.
      FlipByte(Part(index), 10);
      FlipByte(Part(index), 500);
    }
    ASSERT_EQ(Join(), 0) << op->FailureText();
    EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
    std::string expected;
    std::vector<uint64_t> bad = c.lost;
    bad.insert(bad.end(), c.damaged.begin(), c.damaged.end());
    // Repairs are reported in index order, whether the fragment was lost or damaged: lost 0 and
    // damaged 5 give the line for 0 first.
    std::sort(bad.begin(), bad.end());
    for (uint64_t index : bad) expected += "Repaired " + FragmentFileName("report.doc", index) + " from recovery data\n";
    // Rounds up for a short last fragment: (9500 + 999) / 1000 = 10.
    const uint64_t count = (c.length + c.part - 1) / c.part;
    EXPECT_EQ(op->Note(), expected + "Verified " + std::to_string(count) + " fragments against report.doc.@sha256");
    // Nothing rebuilt is left beside the output or the set; the set itself is untouched.
    EXPECT_EQ(List(dir / "out"), std::vector<std::string>{"report.doc"});
    // A join rebuilds only for its output and does not put the fragment back into the set; that is
    // left to RepairSet.
    for (uint64_t index : c.lost) EXPECT_FALSE(Exists(Part(index)));
    for (const auto& name : List(dir / "parts")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    // SplitReport does not empty or create the folders. Without a fresh start, fragments and
    // damage from one case would reach the next, and an old output could pass for a new one.
    test::RemoveAll(dir / "parts");
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "parts");
    test::MakeFolder(dir / "out");
  }
}

TEST_F(RecoveryTest, MoreLossThanCoveredFailsAndWritesNothing) {
  SplitReport();
  test::Remove(Part(1));
  test::Remove(Part(8));
  EXPECT_EQ(Join(), BUILD_MISSING_LISTED);
  EXPECT_EQ(op->FailureText(),
            "Operation failed: 2 fragments are missing or damaged (report.doc.@1, report.doc.@8); the recovery "
            "data can rebuild 1");
  EXPECT_TRUE(List(dir / "out").empty());
  std::vector<std::string> lines;
  EXPECT_EQ(VerifySet(Part(0), 0, test::Collect(lines)), VERIFY_DAMAGED);
  EXPECT_EQ(lines.back(),
            "The set cannot be repaired: 2 fragments are missing or damaged (report.doc.@1, report.doc.@8); the "
            "recovery data can rebuild 1");
  lines.clear();
  EXPECT_EQ(RepairSet(Part(0), test::Collect(lines)), REPAIR_FAILED);
  EXPECT_FALSE(Exists(Part(1)));
  for (const auto& name : List(dir / "parts")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// A read of the source that fails while the recovery data is made, at fragment 3: the
// failure names the file that could not be read, and nothing of the new set stays.
ssize_t PreadFailingFrom3000(int fd, void* buffer, size_t count, off_t offset) {
  if (offset >= 3000) {
    errno = EIO;
    return -1;
  }
  return platform::RealSys().pread(fd, buffer, count, offset);
}

TEST_F(RecoveryTest, AReadThatFailsWhileTheRecoveryDataIsMadeNamesItsFile) {
  WriteFile(dir / "src/report.doc", Pattern(5000, 3));
  op->SetRecovery(2);
  op->SetParallelism(1);
  platform::Sys().pread = PreadFailingFrom3000;
  EXPECT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1000), OP_READ_FAILED);
  platform::ResetSys();
  EXPECT_EQ(op->FailureText(), "Operation failed: cannot read report.doc: Input/output error");
  EXPECT_TRUE(List(dir / "parts").empty());
}

// A recovery file cut short between the assessment and the rebuild: the failure says so
// of that file, rather than an errno left from an earlier call.
TEST_F(RecoveryTest, ARecoveryFileCutShortBeforeTheRebuildIsNamedWithWhatHappened) {
  SplitReport(5000, 1000, 1);
  test::Remove(Part(2));
  ChecksumList list = ReadChecksumList(dir / "parts/report.doc.@sha256", "report.doc");
  ASSERT_EQ(list.status, ChecksumList::Ok);
  Repair repair(test::Folder(dir / "parts"), "report.doc", list.digests);
  ASSERT_TRUE(repair.Assess({2}).possible);
  std::string volume;
  for (const std::string& name : test::RecoveryFiles(dir / "parts"))
    if (name.find(".vol") != std::string::npos) volume = name;
  ASSERT_FALSE(volume.empty());
  test::Resize(dir / ("parts/" + volume), 100);
  std::vector<RebuiltFragment> rebuilt;
  const RecoveryOutcome outcome = repair.Rebuild(test::Folder(dir / "out"), RecoveryHooks(), rebuilt);
  EXPECT_EQ(outcome.code, OP_READ_FAILED);
  EXPECT_EQ(outcome.text, "Operation failed: cannot read " + volume + ": the file is shorter than it was");
  rebuilt.clear();
  EXPECT_TRUE(List(dir / "out").empty()) << "the temporaries go with the rebuild";
}

TEST_F(RecoveryTest, VerifyTellsAndRepairRebuildsInPlace) {
  SplitReport(10000, 1000, 2);
  // Split again from a source only its owner reads: so are the fragments it rebuilds.
  test::fs::permissions(test::FsPath(dir / "src/report.doc"), test::fs::perms::owner_read | test::fs::perms::owner_write);
  ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1000), 0) << op->FailureText();
  const std::string original = ReadFile(Part(3)), original6 = ReadFile(Part(6));
  test::Remove(Part(3));
  FlipByte(Part(6), 999);
  std::vector<std::string> lines;
  EXPECT_EQ(VerifySet(Part(0), 0, test::Collect(lines)), VERIFY_DAMAGED);
  EXPECT_EQ(lines.back(), "The set can be repaired from recovery data");
  lines.clear();
  EXPECT_EQ(RepairSet(Part(0), test::Collect(lines)), REPAIR_WHOLE);
  EXPECT_EQ(lines, (std::vector<std::string>{"report.doc.@3 is missing (report.doc.@sha256 lists 10 fragments)",
                                             "report.doc.@6 is damaged: its checksum does not match report.doc.@sha256",
                                             "Repaired report.doc.@3 from recovery data",
                                             "Repaired report.doc.@6 from recovery data",
                                             "Verified 10 fragments against report.doc.@sha256"}));
  EXPECT_TRUE(ReadFile(Part(3)) == original);
  EXPECT_TRUE(ReadFile(Part(6)) == original6);
  // With the bits of the fragments that stayed (where the system keeps bits of their own).
  const auto bits = [](const std::string& path) { return test::fs::status(test::FsPath(path)).permissions(); };
  for (uint64_t index : {3, 6}) EXPECT_EQ(bits(Part(index)), bits(Part(0))) << index;
  lines.clear();
  EXPECT_EQ(VerifySet(Part(0), 0, test::Collect(lines)), VERIFY_INTACT);
  // Without any recovery data --repair says so.
  for (const auto& name : RecoveryFiles(dir / "parts")) test::Remove(dir / ("parts/" + name));
  test::Remove(Part(2));
  lines.clear();
  EXPECT_EQ(RepairSet(Part(0), test::Collect(lines)), REPAIR_NO_DATA);
}

// A fragment beyond the list fails the join: --repair says so, whatever else it finds,
// and rebuilds nothing.
TEST_F(RecoveryTest, RepairFailsOnAFragmentBeyondTheList) {
  SplitReport(5000, 1000);
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "and a damaged one" : "alone");
    test::CopyFile(Part(1), Part(7));
    if (damaged) FlipByte(Part(2), 10);
    const std::vector<std::string> before = List(dir / "parts");
    std::vector<std::string> lines;
    EXPECT_EQ(RepairSet(Part(0), test::Collect(lines)), REPAIR_FAILED);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Operation failed: report.doc.@7 is not in report.doc.@sha256");
    EXPECT_EQ(List(dir / "parts"), before);
    EXPECT_EQ(Join(), BUILD_UNLISTED);
    test::Remove(Part(7));
  }
}

// Recovery files of another split of the name, of fragments of the same lengths, promise
// nothing: --verify does not say the set can be repaired, and the join rebuilds nothing.
TEST_F(RecoveryTest, RecoveryFilesOfAnotherSplitPromiseNoRepair) {
  SplitReport(10000, 1000);
  const std::vector<std::string> names = RecoveryFiles(dir / "parts");
  test::MakeFolder(dir / "older");
  for (const std::string& name : names) test::CopyFile(dir / ("parts/" + name), dir / ("older/" + name));
  WriteFile(dir / "src/report.doc", Pattern(10000, 4));
  ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1000), 0) << op->FailureText();
  for (const std::string& name : names) {
    test::Remove(dir / ("parts/" + name));
    test::CopyFile(dir / ("older/" + name), dir / ("parts/" + name));
  }
  test::Remove(Part(3));
  std::vector<std::string> lines;
  EXPECT_EQ(VerifySet(Part(0), 0, test::Collect(lines)), VERIFY_DAMAGED);
  EXPECT_EQ(lines.back().rfind("The set cannot be repaired: ", 0), 0u) << lines.back();
  // They are there: what is true of them is that they do not fit.
  const std::string unfit =
      "1 fragment is missing or damaged (report.doc.@3); the recovery files beside it do not fit the set";
  EXPECT_EQ(lines.back(), "The set cannot be repaired: " + unfit);
  lines.clear();
  EXPECT_EQ(RepairSet(Part(0), test::Collect(lines)), REPAIR_NO_DATA);
  EXPECT_EQ(lines.back(), "Operation failed: " + unfit);
  EXPECT_NE(Join(), 0);
  EXPECT_TRUE(test::IsEmptyFolder(dir / "out"));
}

// Volumes of an earlier split of the name with fragments of the same lengths and the same
// first 16 KiB have the same set id: their packets are not mixed with the set's own, and
// no repair is promised that only they would make.
TEST_F(RecoveryTest, StaleVolumesWithTheSameSetIdAreKeptApart) {
  struct Case {
    const char* name;
    std::vector<uint64_t> lost;
    std::vector<size_t> changed;  // fragments the later split differs in, past 16 KiB
    int repair;
    const char* verify;  // the start of --verify's last line
  };
  const Case cases[] = {
      {"one lost: rebuilt from the set's own volume", {2}, {0, 1, 2, 3, 4}, REPAIR_WHOLE, "The set can be repaired"},
      // The stale volumes fit every intact fragment and have more recovery data: their
      // rebuild is tried first, fails the list, and the set's own volume is tried next.
      {"the stale volumes differ only in the one lost", {2}, {2}, REPAIR_WHOLE, "The set can be repaired"},
      {"two lost: only the stale volumes would cover them", {1, 3}, {0, 1, 2, 3, 4}, REPAIR_FAILED,
       "The set cannot be repaired: 2 fragments are missing or damaged (report.doc.@1, report.doc.@3); the recovery "
       "data can rebuild 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier split, with recovery data for two fragments; the later one differs from
    // it past the first 16 KiB of each fragment, and has data for one.
    SplitReport(100000, 20000, 2);
    test::MakeFolder(dir / "older");
    for (const std::string& name : RecoveryFiles(dir / "parts"))
      if (name != "report.doc.@.par2") test::CopyFile(dir / ("parts/" + name), dir / ("older/" + name));
    std::string later = data;
    for (size_t i : c.changed) later[i * 20000 + 18000] ^= 1;
    WriteFile(dir / "src/report.doc", later);
    op->SetRecovery(1);
    ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 20000), 0) << op->FailureText();
    int stale = 0;
    for (const std::string& name : List(dir / "older"))
      test::CopyFile(dir / ("older/" + name), dir / ("parts/report.doc.@.vol9" + std::to_string(stale++) + "+16.par2"));
    std::vector<std::string> kept;
    for (uint64_t index : c.lost) {
      kept.push_back(ReadFile(Part(index)));
      test::Remove(Part(index));
    }
    std::vector<std::string> lines;
    EXPECT_EQ(VerifySet(Part(0), 0, test::Collect(lines)), VERIFY_DAMAGED);
    EXPECT_EQ(lines.back().rfind(c.verify, 0), 0u) << lines.back();
    lines.clear();
    EXPECT_EQ(RepairSet(Part(0), test::Collect(lines)), c.repair) << lines.back();
    for (size_t k = 0; k < c.lost.size(); ++k) {
      if (c.repair == REPAIR_WHOLE) {
        EXPECT_TRUE(Exists(Part(c.lost[k])) && ReadFile(Part(c.lost[k])) == kept[k]);
      } else {
        EXPECT_FALSE(Exists(Part(c.lost[k])));
      }
    }
    for (const auto& name : List(dir / "parts")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    for (const char* folder : {"parts", "older"}) test::RemoveAll(dir / folder);
    test::MakeFolder(dir / "parts");
  }
}

// A recovery packet whose data was changed and whose checksum was made to fit it: the
// rebuild it gives does not match the list, --verify promises no repair, and nothing is
// committed or joined.
TEST_F(RecoveryTest, AlteredButSoundRecoveryPacketsCommitNothing) {
  SplitReport(10000, 1000);
  const std::string volume = dir / ("parts/" + RecoveryFiles(dir / "parts").back());
  std::string bytes = ReadFile(volume);
  for (size_t at = 0; at + 68 <= bytes.size();) {
    const auto length = static_cast<size_t>(par2::GetU64(reinterpret_cast<const unsigned char*>(bytes.data() + at + 8)));
    if (bytes.compare(at + 48, 16, par2::kRecoveryType, 16) == 0) {
      bytes[at + 68 + 10] ^= 0x5A;
      platform::Md5 md5;
      md5.Update(bytes.data() + at + 32, length - 32);
      const par2::Hash sum = md5.Finish();
      std::copy(sum.begin(), sum.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 16));
    }
    at += length;
  }
  WriteFile(volume, bytes);
  test::Remove(Part(2));
  std::vector<std::string> lines;
  EXPECT_EQ(VerifySet(Part(0), 0, test::Collect(lines)), VERIFY_DAMAGED);
  EXPECT_EQ(lines.back(),
            "The set cannot be repaired: report.doc.@2 rebuilt from recovery data does not match report.doc.@sha256");
  for (const auto& name : List(dir / "parts")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  lines.clear();
  EXPECT_EQ(RepairSet(Part(0), test::Collect(lines)), REPAIR_FAILED);
  EXPECT_EQ(lines.back(), "Operation failed: report.doc.@2 rebuilt from recovery data does not match report.doc.@sha256");
  EXPECT_FALSE(Exists(Part(2)));
  for (const auto& name : List(dir / "parts")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  EXPECT_NE(Join(), 0);
  EXPECT_TRUE(List(dir / "out").empty());
}

// Makes the recovery packets of `exponents` in the recovery files of `folder` unsound.
void BreakRecoveryPackets(const std::string& folder, const std::vector<uint32_t>& exponents) {
  for (const std::string& name : RecoveryFiles(folder)) {
    const std::string path = folder + name;
    std::string bytes = ReadFile(path);
    for (size_t at = 0; at + 68 <= bytes.size();) {
      const auto length = static_cast<size_t>(par2::GetU64(reinterpret_cast<const unsigned char*>(bytes.data() + at + 8)));
      const uint32_t exponent = par2::GetU32(reinterpret_cast<const unsigned char*>(bytes.data() + at + 64));
      if (bytes.compare(at + 48, 16, par2::kRecoveryType, 16) == 0 &&
          std::find(exponents.begin(), exponents.end(), exponent) != exponents.end())
        bytes[at + 70] ^= 1;
      at += length;
    }
    WriteFile(path, bytes);
  }
}

// Unsound recovery packets here and there leave no run of consecutive ones as long as
// the slices missing: the rebuild takes the others, and the result is the same.
TEST_F(RecoveryTest, ScatteredRecoverySlicesRebuildAsWell) {
  SplitReport(10000, 1000, 2);
  BreakRecoveryPackets(dir / "parts/", {5, 12, 25});
  const std::string lost = ReadFile(Part(6));
  test::Remove(Part(6));
  std::vector<std::string> lines;
  ASSERT_EQ(RepairSet(Part(0), test::Collect(lines)), REPAIR_WHOLE) << lines.back();
  EXPECT_TRUE(ReadFile(Part(6)) == lost);
}

// Under a small memory bound the writer and the rebuild go through the slices by many
// byte ranges: the files are the same bytes, and the fragments rebuilt pass the list.
TEST_F(RecoveryTest, ManyByteRangesUnderASmallBoundGiveTheSameResult) {
  SplitReport(2000000, 200000, 2);
  RecoveryHooks small;
  small.memory = 4096;
  small.durability = platform::Durability::Cached;
  {
    std::vector<platform::File> open(10);
    std::vector<RecoverySource> sources;
    for (size_t i = 0; i < 10; ++i) {
      ASSERT_TRUE(open[i].Open(Part(i), platform::File::modeRead | platform::File::typeBinary));
      sources.push_back({FragmentFileName("report.doc", i), open[i].Handle(), 0, test::FileSize(Part(i)), {}});
    }
    test::MakeFolder(dir / "again");
    std::vector<PendingRecoveryFile> files;
    const RecoveryOutcome written = WriteRecoveryFiles(sources, 200000, 2, dir / "again/", "report.doc", small, files);
    ASSERT_EQ(written.code, 0) << written.text;
    for (PendingRecoveryFile& file : files) ASSERT_EQ(file.file->Commit(dir / ("again/" + file.name), 0644), 0);
    ASSERT_EQ(RecoveryFiles(dir / "again"), RecoveryFiles(dir / "parts"));
    for (const std::string& name : RecoveryFiles(dir / "parts"))
      EXPECT_TRUE(ReadFile(dir / ("again/" + name)) == ReadFile(dir / ("parts/" + name))) << name;
  }
  struct Case {
    const char* name;
    std::vector<uint64_t> lost;
    std::vector<uint32_t> broken;  // recovery packets made unsound
  };
  const Case cases[] = {
      {"a run of consecutive recovery slices", {3, 7}, {}},
      {"scattered recovery slices", {3}, {5, 12, 25}},
  };
  const ChecksumList list = ReadChecksumList(dir / "parts/report.doc.@sha256", "report.doc");
  ASSERT_EQ(list.status, ChecksumList::Ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BreakRecoveryPackets(dir / "parts/", c.broken);
    for (uint64_t index : c.lost) test::Remove(Part(index));
    Repair repair(dir / "parts/", "report.doc", list.digests);
    ASSERT_TRUE(repair.Assess(Findings(c.lost)).possible);
    std::vector<RebuiltFragment> rebuilt;
    const RecoveryOutcome outcome = repair.Rebuild(dir / "out/", small, rebuilt);
    ASSERT_EQ(outcome.code, 0) << outcome.text;
    ASSERT_EQ(rebuilt.size(), c.lost.size());
    for (RebuiltFragment& piece : rebuilt) {
      ASSERT_EQ(piece.file->Commit(Part(piece.index), 0644), 0);
      EXPECT_TRUE(ReadFile(Part(piece.index)) == data.substr(static_cast<size_t>(piece.index) * 200000, 200000));
    }
  }
}

// A read that fails while the recovery data is made, wherever it falls, fails the split
// and leaves nothing of the set.
std::atomic<int64_t> g_preads{0};
std::atomic<int64_t> g_failPread{-1};
ssize_t CountingOrFailingPread(int fd, void* buffer, size_t count, off_t offset) {
  if (g_preads++ == g_failPread) {
    errno = EIO;
    return -1;
  }
  return platform::RealSys().pread(fd, buffer, count, offset);
}

TEST_F(RecoveryTest, AReadErrorWhileWritingRecoveryDataLeavesNoSet) {
  WriteFile(dir / "src/report.doc", Pattern(200000, 5));
  test::MakeFolder(dir / "count");
  g_preads = 0;
  platform::Sys().pread = CountingOrFailingPread;
  ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "count"), 20000), 0) << op->FailureText();
  platform::Sys().pread = platform::RealSys().pread;
  const int64_t total = g_preads;
  ASSERT_GT(total, 2) << "the recovery data is read through the positioned reads";
  for (int64_t at : {int64_t{0}, total / 2, total - 1}) {
    SCOPED_TRACE("the read that fails: " + std::to_string(at) + " of " + std::to_string(total));
    g_preads = 0;
    g_failPread = at;
    platform::Sys().pread = CountingOrFailingPread;
    const int code = Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 20000);
    platform::Sys().pread = platform::RealSys().pread;
    g_failPread = -1;
    EXPECT_TRUE(code == OP_READ_FAILED || code == OP_WRITE_FAILED) << code << " " << op->FailureText();
    if (code == OP_WRITE_FAILED && Exists(dir / "parts/report.doc.@journal")) {
      // What failed read back what was written: that much stays for a resume, and the
      // same split then ends with the set an uninterrupted one makes.
      EXPECT_FALSE(Exists(dir / "parts/report.doc.@0"));
      ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 20000), 0) << op->FailureText();
      EXPECT_EQ(List(dir / "parts"), List(dir / "count"));
      for (const std::string& name : List(dir / "count"))
        EXPECT_TRUE(ReadFile(dir / ("parts/" + name)) == ReadFile(dir / ("count/" + name))) << name;
      test::RemoveAll(dir / "parts");
      continue;
    }
    EXPECT_EQ(List(dir / "parts"), std::vector<std::string>{});
  }
}

TEST_F(RecoveryTest, DamagedOrTruncatedRecoveryFilesNeverGiveAWrongFile) {
  SplitReport(20000, 2000);
  const auto names = RecoveryFiles(dir / "parts");
  ASSERT_GE(names.size(), 2u);
  // The intact set joins whatever happened to its recovery files.
  const std::string volume = dir / ("parts/" + names[1]);
  test::Resize(volume, test::FileSize(volume) / 2);
  // Changing one byte in every 97 spreads the damage over the whole index file, while the first
  // volume has just lost its second half.
  for (size_t at = 0; at < test::FileSize(dir / ("parts/" + names[0])); at += 97) FlipByte(dir / ("parts/" + names[0]), at);
  ASSERT_EQ(Join(), 0) << op->FailureText();
  EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
  // The good output has to go, or the checks for an empty folder below would fail on it.
  test::Remove(dir / "out/report.doc");
  // A lost fragment with half the recovery slices gone: the rest cannot rebuild it.
  test::Remove(Part(5));
  EXPECT_NE(Join(), 0);
  EXPECT_NE(op->FailureText().find("the recovery data can rebuild 0"), std::string::npos) << op->FailureText();
  EXPECT_TRUE(List(dir / "out").empty());
  // Garbage under a recovery file's name, and recovery data of another split: never a
  // wrong output.
  const std::string other = Pattern(20000, 9);
  WriteFile(dir / "src/report.doc", other);
  test::TempDir elsewhere;
  // Same name, length and part size but other bytes, so these recovery files look right for the
  // set in parts/ without belonging to it.
  ASSERT_EQ(Spill(dir / "src/report.doc", elsewhere.Folder(), 2000), 0);
  for (const auto& name : names) test::Remove(dir / ("parts/" + name));
  for (const auto& name : RecoveryFiles(elsewhere.Folder()))
    test::CopyFile(elsewhere / name, dir / ("parts/" + name));
  WriteFile(dir / "parts/report.doc.@.vol99+01.par2", std::string(5000, 'P'));
  // Fragment 5 is still missing from the earlier step, so the join needs recovery data and finds
  // only foreign files and garbage.
  EXPECT_NE(Join(), 0);
  EXPECT_TRUE(List(dir / "out").empty());
}

TEST_F(RecoveryTest, RecoveryFilesAreTheSameOnEverySystem) {
  // The same digests on every system: a set made on one is repaired on the other.
  WriteFile(dir / "src/fox.txt", "The quick brown fox jumps over the lazy dog");
  // 43 bytes in parts of 20 make fragments of 20, 20 and 3 bytes. SplitReport is not used here, so
  // recovery data for one fragment comes from SetUp.
  ASSERT_EQ(Spill(dir / "src/fox.txt", test::Folder(dir / "parts"), 20), 0) << op->FailureText();
  EXPECT_EQ(RecoveryFiles(dir / "parts"), (std::vector<std::string>{"fox.txt.@.par2", "fox.txt.@.vol00+05.par2"}));
  platform::Sha256 index, volume;
  const std::string a = ReadFile(dir / "parts/fox.txt.@.par2"), b = ReadFile(dir / "parts/fox.txt.@.vol00+05.par2");
  index.Update(a.data(), a.size());
  volume.Update(b.data(), b.size());
  // The digests pin the recovery files byte for byte. A change to slice size, packet order or any
  // text stored in them fails here, even if the files would still repair a set.
  EXPECT_EQ(index.Finish(), "d82552b03a904eb1719d9e3c6db758fd3c64a90a309bba8afc0698e86903e3ba");
  EXPECT_EQ(volume.Finish(), "cb5e92f1219a48642e39777c557236fa0b5dea582dad8e74a842f77b5ae66117");
  ASSERT_TRUE(test::Remove(dir / "parts/fox.txt.@1"));
  // The join starts from a fragment instead of the checksum list, and bytes 20 to 39 have to come
  // from the recovery data.
  ASSERT_EQ(Build(dir / "parts/fox.txt.@0", test::Folder(dir / "out")), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(dir / "out/fox.txt"), "The quick brown fox jumps over the lazy dog");
}

// The packets of recovery files one after the other, a line a type: how many there are
// and a digest of them, so that a change says which kind of packet it is in.
std::string PacketDigests(const std::vector<std::string>& files) {
  std::map<std::string, std::pair<unsigned, platform::Sha256>> types;
  for (const std::string& bytes : files) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t at = 0; at + par2::kHeaderSize <= bytes.size();) {
      const uint64_t length = par2::GetU64(p + at + 8);
      if (bytes.compare(at, 8, par2::kMagic, 8) != 0 || length < par2::kHeaderSize || length > bytes.size() - at)
        return "no packet at " + std::to_string(at);
      std::string type(bytes, at + 56, 8);
      type.erase(type.find_last_not_of('\0') + 1);
      auto& [count, digest] = types[type];
      ++count;
      digest.Update(bytes.data() + at, static_cast<size_t>(length));  // within the file: checked above
      at += static_cast<size_t>(length);
    }
  }
  std::string lines;
  for (auto& [type, seen] : types)
    lines += type + " " + std::to_string(seen.first) + " " + seen.second.Finish().substr(0, 16) + "\n";
  return lines;
}

TEST_F(RecoveryTest, RecoveryFilesStayByteForByteWhatTheyWere) {
  // Sets of several equal fragments and a short one, slices that are and are not whole
  // 64-byte blocks, fragments shorter and longer than the 16 KiB their ids cover.
  struct Case {
    uint64_t length, part;
    unsigned fragments;
    const char* sha256;  // of the recovery files one after the other, by name
    const char* packets;  // PacketDigests of them
  };
  const Case cases[] = {
      {330001, 32768, 1, "53867e5bd580038b983f1ebfbfcee7f531b451878b02ce448805d3cd08867c3e",
       "Creator 3 4ab2c38f66560244\nFileDesc 33 89593a1ee5d643b8\nIFSC 33 0417c68eb7fc9aa5\nMain 3 8bea56cb4e8a4092\nRecvSlic 16 37a1c4020cb65dc9\n"},
      {200003, 20000, 2, "c4215850825aafa273e33b3964101c0a49d2c4c95f6874385d371ed4905fce76",
       "Creator 5 06e26f2d4ceb6bac\nFileDesc 55 dd270fa058e8f4ef\nIFSC 55 d5633c52f85d09e2\nMain 5 b134161f21214100\nRecvSlic 32 2ecad170dfddbdf3\n"},
      {90000, 9000, 1, "dd60e2d0bd0b0f8546239142b92298abfa1fcdf3594fafb5b9c943d3d65f57dd",
       "Creator 5 3d937817fdfc6cd8\nFileDesc 50 99571e0eac0419b6\nIFSC 50 6173e1c2b87051f4\nMain 5 e65443dfc1395109\nRecvSlic 16 95ba86f7d547ca36\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes in parts of " + std::to_string(c.part));
    for (const auto& name : List(dir / "parts")) test::Remove(dir / ("parts/" + name));
    SplitReport(c.length, c.part, c.fragments);
    platform::Sha256 all;
    std::vector<std::string> files;
    for (const auto& name : RecoveryFiles(dir / "parts")) {
      files.push_back(ReadFile(dir / ("parts/" + name)));
      all.Update(files.back().data(), files.back().size());
    }
    EXPECT_EQ(PacketDigests(files), c.packets);
    EXPECT_EQ(all.Finish(), c.sha256);
  }
}

// A recovery file that cannot take its name fails the split, and leaves no set behind
// that a join would take unverified.
int RefuseRecoveryNames(const char* from, const char* to) {
  const std::string name = to;
  // The size test comes first because size() - 5 is unsigned and would wrap round for a shorter
  // name.
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".par2") == 0) {
    errno = EIO;
    return -1;
  }
  // Goes to RealSys() and not Sys(), whose rename is this very function while the test runs;
  // calling that would recurse without end.
  return platform::RealSys().rename(from, to);
}

TEST_F(RecoveryTest, ARecoveryFileThatCannotBeNamedLeavesNoSet) {
  WriteFile(dir / "src/report.doc", Pattern(5000, 3));
  platform::Sys().rename = RefuseRecoveryNames;
  // EXPECT and not ASSERT: a failed ASSERT would return at once, and the refusing rename would
  // stay in place for later tests.
  EXPECT_NE(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1000), 0);
  platform::Sys().rename = platform::RealSys().rename;
  EXPECT_NE(op->FailureText().find("report.doc.@.par2"), std::string::npos) << op->FailureText();
  // The fragments and the checksum list are gone as well, not just the recovery files, which
  // leaves the join below nothing to start from.
  EXPECT_EQ(List(dir / "parts"), std::vector<std::string>{});
  EXPECT_NE(Join(), 0);
  EXPECT_TRUE(List(dir / "out").empty());
}

// Sets cut by other tools carry no recovery data: ours of the same name beside them is
// not theirs, and nothing is rebuilt or promised.
TEST_F(RecoveryTest, ForeignSetsHaveNoRecoveryData) {
  SplitReport(10000, 1000);
  std::string sums;
  std::vector<std::string> volumes;
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "report.doc.00" + std::to_string(i);
    const std::string bytes = data.substr(static_cast<size_t>(i - 1) * 1000, 1000);
    WriteFile(dir / ("parts/" + name), bytes);
    platform::Digest md5(platform::DigestKind::Md5);
    md5.Update(bytes.data(), bytes.size());
    sums += md5.Finish() + "  " + name + "\n";
  }
  WriteFile(dir / "parts/report.doc.md5", sums);
  FlipByte(dir / "parts/report.doc.002", 10);
  std::vector<std::string> lines;
  EXPECT_EQ(VerifySet(dir / "parts/report.doc.001", 0, test::Collect(lines)), VERIFY_DAMAGED);
  for (const std::string& line : lines) {
    EXPECT_NE(line, kRepairableText);
    EXPECT_EQ(line.find("repaired"), std::string::npos) << line;
  }
  EXPECT_EQ(Build(dir / "parts/report.doc.001", test::Folder(dir / "out")), BUILD_DAMAGED) << op->FailureText();
  EXPECT_EQ(op->FailureText().find("recovery"), std::string::npos) << op->FailureText();
  EXPECT_TRUE(List(dir / "out").empty());
}

}  // namespace
}  // namespace varo
