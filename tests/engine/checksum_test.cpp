// The checksum list end to end: what a split writes, what a join and --verify make of a
// damaged set.
#include <algorithm>
#include <cctype>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/verify.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/temp_file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/platform_cases.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {




// Re-exposes the protected helpers of ReportTest as public, because the damage functions in the
// table below reach the set through a ChecksumTest reference, where protected members would be out
// of reach. The default data gives five fragments, .@0 to .@3 of 1000 bytes and .@4 of the
// remaining 500.
class ChecksumTest : public test::ReportTest {
 public:
  // report.doc of 4500 bytes in parts of 1000 bytes.
  void SplitReport(const std::string& data = Pattern(4500)) { ReportTest::SplitReport(data, 1000); }
  std::string Part(uint64_t index) const { return ReportTest::Part(index); }
  std::string ListPath() const { return ReportTest::ListPath(); }
  std::vector<std::string> Parts() const { return List(dir / "parts"); }
};

// Each case splits afresh, proves the set intact, damages it, then runs the check and the join on
// the same damaged files. The two differ in how much they tell: the check names each bad fragment
// and adds a count, while the join fails with a single text, as the swapped case shows with .@1
// against .@1 and .@3.
TEST_F(ChecksumTest, DamagedSetsFailTheJoinAndAreFoundByVerify) {
  const char* kDamaged = " is damaged: its checksum does not match report.doc.@sha256";
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and get at the set only through
    // `t`.
    void (*damage)(ChecksumTest& t);
    int code;                          // of the join
    std::string text;                  // its failure text
    std::vector<std::string> verify;   // what --verify prints
    int verifyCode;
  };
  // The flips cover the first byte of the set, the middle of a fragment and the very last byte:
  // 499 is the final offset of .@4, which holds 4500 - 4 * 1000 = 500 bytes.
  const Case cases[] = {
      {"a byte flipped in the first fragment", [](ChecksumTest& t) { FlipByte(t.Part(0), 0); }, BUILD_DAMAGED,
       std::string("report.doc.@0") + kDamaged,
       {std::string("report.doc.@0") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"a byte flipped in a middle fragment", [](ChecksumTest& t) { FlipByte(t.Part(2), 500); }, BUILD_DAMAGED,
       std::string("report.doc.@2") + kDamaged,
       {std::string("report.doc.@2") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"a byte flipped in the last fragment", [](ChecksumTest& t) { FlipByte(t.Part(4), 499); }, BUILD_DAMAGED,
       std::string("report.doc.@4") + kDamaged,
       {std::string("report.doc.@4") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"a fragment truncated", [](ChecksumTest& t) { test::Resize(t.Part(1), 999); }, BUILD_DAMAGED,
       std::string("report.doc.@1") + kDamaged,
       {std::string("report.doc.@1") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"the last fragment removed", [](ChecksumTest& t) { test::Remove(t.Part(4)); }, BUILD_MISSING_LISTED,
       "report.doc.@4 is missing (report.doc.@sha256 lists 5 fragments)",
       {"report.doc.@4 is missing (report.doc.@sha256 lists 5 fragments)",
        "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"a fragment of another file of the same length", [](ChecksumTest& t) { WriteFile(t.Part(2), Pattern(1000, 99)); },
       BUILD_DAMAGED, std::string("report.doc.@2") + kDamaged,
       {std::string("report.doc.@2") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"two fragments swapped",
       [](ChecksumTest& t) {
         // The swap goes through a spare name so that neither rename lands on the other fragment.
         // Both files are 1000 bytes long, so sizes and names still fit and only the digests give
         // the swap away.
         test::Rename(t.Part(1), t.Part(1) + "x");
         test::Rename(t.Part(3), t.Part(1));
         test::Rename(t.Part(1) + "x", t.Part(3));
       },
       BUILD_DAMAGED, std::string("report.doc.@1") + kDamaged,
       {std::string("report.doc.@1") + kDamaged, std::string("report.doc.@3") + kDamaged,
        "2 of 5 fragments listed in report.doc.@sha256 are missing or damaged"},
       VERIFY_DAMAGED},
      {"a malformed line",
       [](ChecksumTest& t) {
         std::string list = ReadFile(t.ListPath());
         const size_t third = list.find('\n', list.find('\n') + 1) + 1;
         list[third + 3] = 'x';  // not a hexadecimal digit
         WriteFile(t.ListPath(), list);
       },
       BUILD_BAD_LIST, "report.doc.@sha256 line 3 is malformed", {"report.doc.@sha256 line 3 is malformed"},
       VERIFY_NO_LIST},
      {"a list that cannot be read",
       [](ChecksumTest& t) {
         // A folder under the list's name makes the list present but unreadable, which must fail
         // the join; a list that is absent, as in the next case, lets it go through unverified.
         test::Remove(t.ListPath());
         test::MakeFolder(t.ListPath());
       },
       BUILD_BAD_LIST, "cannot read report.doc.@sha256: Is a directory",
       {"cannot read report.doc.@sha256: Is a directory"}, VERIFY_NO_LIST},
      {"the list removed", [](ChecksumTest& t) { test::Remove(t.ListPath()); }, 0, "",
       {"Not verified: no checksum list"}, VERIFY_NO_LIST},
  };
  const std::string data = Pattern(4500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitReport(data);
    std::vector<std::string> lines;
    // Without this baseline a set that was bad from the start would pass for one the case had
    // damaged.
    ASSERT_EQ(VerifySet(Part(0), 2, test::Collect(lines)), VERIFY_INTACT);
    ASSERT_EQ(lines, std::vector<std::string>{"Verified 5 fragments against report.doc.@sha256"});
    c.damage(*this);
    // Taken after the damage, so the comparison at the end of the loop shows only what the check
    // and the join did.
    const std::vector<std::string> parts = Parts();
    // Collect appends, so the line from the intact check has to go first.
    lines.clear();
    // Starts from .@3 where the baseline started from .@0: a fragment other than the first leads
    // to the whole set too. No case removes .@3, so the path exists in each of them.
    EXPECT_EQ(VerifySet(Part(3), 2, test::Collect(lines)), c.verifyCode);
    EXPECT_EQ(lines, c.verify);
    test::TempDir out;
    // An older output stands in the way on purpose: a join that fails must leave it, and one that
    // succeeds must replace it.
    WriteFile(out / "report.doc", "precious");
    EXPECT_EQ(Build(ListPath(), out.Folder()), c.code);
    // Only the case with the list removed gets here: the join succeeds and its note says that
    // nothing was verified.
    if (c.code == 0) {
      EXPECT_EQ(op->Note(), "Not verified: no checksum list");
      EXPECT_EQ(ReadFile(out / "report.doc"), data);
    } else {
      EXPECT_EQ(op->FailureText(), "Operation failed: " + c.text);
      EXPECT_EQ(ReadFile(out / "report.doc"), "precious") << "an existing output stays as it was";
    }
    // The output's name alone also shows that a failed join leaves no temporary beside it.
    EXPECT_EQ(List(out.Path()), std::vector<std::string>{"report.doc"});
    EXPECT_EQ(Parts(), parts) << "neither the join nor the check changes the set";
    // The whole folder goes, or a folder left under the list's name would block the next split;
    // SplitReport makes parts/ again.
    test::RemoveAll(dir / "parts");
  }
}

// Covers both directions with checksums off: a split drops the list of the older set, and a join
// accepts a fragment that the list would have refused.
TEST_F(ChecksumTest, NoChecksumWritesNoListAndDoesNotVerify) {
  SplitReport();
  op->SetChecksums(false);
  ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1500), 0);
  EXPECT_FALSE(Exists(ListPath())) << "the older list would no longer match";
  // 4500 bytes at 1500 make three fragments, so a count of three also means that .@3 and .@4 of
  // the older five-part set are gone.
  EXPECT_EQ(List(dir / "parts").size(), 3u);
  op->SetChecksums(true);
  SplitReport();
  // The list is there and no longer matches, so success below can only come from not looking at
  // it.
  FlipByte(Part(1), 1);
  op->SetChecksums(false);
  test::TempDir out;
  ASSERT_EQ(Build(Part(0), out.Folder()), 0);
  EXPECT_EQ(op->Note(), "Not verified: --no-checksum");
}

// The new split would make six fragments of up to 1400 bytes over the older eight of 1000, and .@2
// is in the way. The refusal has to come before any older fragment is removed or replaced.
TEST_F(ChecksumTest, AReadOnlyOlderFragmentStopsTheSplitBeforeAnythingGoes) {
  const std::string v1 = Pattern(8000, 1), v2 = Pattern(8000, 2);
  SplitReport(v1);
  test::SetReadOnly(Part(2));
  // These are names only; that the contents are still those of v1 is shown by the verified join
  // further down.
  const std::vector<std::string> before = Parts();
  WriteFile(dir / "src/report.doc", v2);
  EXPECT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1400), SPILL_CANNOT_CREATE);
  EXPECT_EQ(op->FailureText(),
            "Operation failed: report.doc.@2 is read-only and may not be replaced; remove it or choose another folder");
  EXPECT_EQ(Parts(), before);
  test::TempDir out;
  ASSERT_EQ(Build(Part(5), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified 8 fragments against report.doc.@sha256");
  EXPECT_TRUE(ReadFile(out / "report.doc") == v1);
}

// Pins the list byte by byte, so a change of spacing, line ends, case or name encoding fails here.
// The 43 bytes of text split at 20 give fragments of 20, 20 and 3 bytes.
TEST_F(ChecksumTest, TheListIsInSha256sumFormatSoSetsMoveBetweenSystems) {
  // "фильм о лете.mkv", and the digests of the three fragments as sha256sum gives them.
  const std::string name = "\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c\xd0\xbc \xd0\xbe \xd0\xbb\xd0\xb5\xd1\x82\xd0\xb5.mkv";
  const std::string expected =
      "b29d66e56ed90cce9b0165c43fedec612b60a071974d8be4513e18580d55b5bd  " + name + ".@0\n"
      "43444366fa33df011349665e65015740af2e5a0f1015d4ad0f2c0e5131662f19  " + name + ".@1\n"
      "cd6357efdd966de8c0cb2f876cc89ec74ce35f0968e11743987084bd42fb8944  " + name + ".@2\n";
  const std::string data = "The quick brown fox jumps over the lazy dog";
  WriteFile(dir / name, data);
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / name, parts.Folder(), 20), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(parts / (name + ".@sha256")), expected) << "UTF-8 names, LF line ends, no path";
  ASSERT_EQ(Build(parts / (name + ".@sha256"), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified 3 fragments against " + name + ".@sha256");
  EXPECT_EQ(ReadFile(out / name), data);

  // A list written elsewhere, in upper case and binary mode, is read as well.
  std::string foreign = expected;
  // Steps from line start to line start. The text ends in a newline, so the last step lands on
  // size() and ends the loop; without that newline find would return npos, and adding 1 would wrap
  // to 0 and start over for ever.
  for (size_t line = 0; line < foreign.size(); line = foreign.find('\n', line) + 1) {
    for (size_t i = line; i < line + 64; ++i) foreign[i] = static_cast<char>(std::toupper(foreign[i]));
    // Offsets 0 to 63 hold the digest and 64 a space; the second space, at 65, becomes the star
    // that marks binary mode.
    foreign[line + 65] = '*';
  }
  WriteFile(parts / (name + ".@sha256"), foreign);
  // With the first output gone, the final comparison can only see what the second join wrote.
  ASSERT_TRUE(test::Remove(out / name));
  ASSERT_EQ(Build(Fragment(parts / name, 1), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified 3 fragments against " + name + ".@sha256");
  EXPECT_EQ(ReadFile(out / name), data);
}

// A volume that holds `g_room` bytes in all: writes past it fail as on a full disk.
std::string g_volume;
// Read by both write hooks through the check against Used(); set it with LimitRoom, after g_volume
// names the folder.
uint64_t g_room = 0;
// Counts the folder anew on each call instead of keeping a tally, so renames and removals by the
// workers are reflected without being hooked.
uint64_t Used() {
  uint64_t used = 0;
  for (const auto& name : List(g_volume)) {
    std::error_code error;  // files come and go meanwhile
    const auto status = test::fs::status(test::FsPath(g_volume + platform::kPathSeparator + name), error);
    if (!error && test::fs::is_regular_file(status)) {
      const uintmax_t size = test::fs::file_size(test::FsPath(g_volume + platform::kPathSeparator + name), error);
      // On an error file_size returns the largest uintmax_t, which would wrap the sum, so a file
      // that vanished since the listing counts as nothing.
      if (!error) used += size;
    }
  }
  return used;
}
// Held over both the count and the write. Otherwise two workers could each see 1000 free bytes and
// both write 1000.
std::mutex g_volumeMutex;
// A request that does not fit is refused whole, never shortened: with 8100 bytes of room and 7500
// used, a copy of 1000 fails with ENOSPC and writes nothing.
ssize_t CopyWithinRoom(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  std::lock_guard lock(g_volumeMutex);
  if (Used() + n > g_room) {
    errno = ENOSPC;
    return -1;
  }
  // Calls the real table; going through Sys() would come back to this function and lock the mutex
  // a second time.
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
// The same limit for plain writes, under the same mutex, so that copies and writes draw on one
// count.
ssize_t WriteWithinRoom(int fd, const void* buf, size_t n, off_t off) {
  std::lock_guard lock(g_volumeMutex);
  if (Used() + n > g_room) {
    errno = ENOSPC;
    return -1;
  }
  return platform::RealSys().pwrite(fd, buf, n, off);
}
// Stays in force until platform::ResetSys(); g_room is set first, so the hooks never run with an
// older limit.
void LimitRoom(uint64_t room) {
  g_room = room;
  platform::Sys().copy_file_range = CopyWithinRoom;
  platform::Sys().pwrite = WriteWithinRoom;
}

// Old and new sets are the same size and only about 100 bytes are spare, so a 1000-byte fragment
// fits only once an older one has made way. Four workers make that harder, as they compete for the
// freed room.
TEST_F(ChecksumTest, ASplitInPlaceNeedsNoMoreRoomThanTheOlderSet) {
  const std::string v1 = Pattern(8000, 1), v2 = Pattern(8000, 2);
  SplitReport(v1);
  g_volume = dir / "parts";
  LimitRoom(Used() + 100);  // room for the older set, and hardly more
  WriteFile(dir / "src/report.doc", v2);
  op->SetParallelism(4);
  ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1000), 0) << op->FailureText();
  // The hooks do not look at which folder a descriptor belongs to, so the join into `out` would be
  // refused as well.
  platform::ResetSys();
  test::TempDir out;
  ASSERT_EQ(Build(Part(0), out.Folder()), 0);
  EXPECT_EQ(op->Note(), "Verified 8 fragments against report.doc.@sha256");
  EXPECT_TRUE(ReadFile(out / "report.doc") == v2);
  // With less room than that the split fails, and a join refuses what is left.
  WriteFile(dir / "src/report.doc", v1);
  // The set now starts 2500 bytes over the limit: three older fragments of 1000 must go before 500
  // bytes are free, and a fourth before a whole new one fits.
  LimitRoom(Used() - 2500);
  EXPECT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1000), OP_WRITE_FAILED);
  platform::ResetSys();
  // rfind from position 0 tests for a prefix. The fragment number is left out because it depends
  // on which worker runs out first.
  EXPECT_EQ(op->FailureText().rfind("Operation failed: cannot write report.doc.@", 0), 0u) << op->FailureText();
  EXPECT_NE(Build(Part(0), out.Folder()), 0);
  EXPECT_TRUE(ReadFile(out / "report.doc") == v2) << "the last good join stays";
}

TEST(TemporaryTest, TemporariesThatNoRunHoldsAreRemoved) {
  // Whose process id it is tells nothing: another container or machine may have one
  // of its own; a run holds a lock on its temporary.
  test::TempDir dir;
  // Both stand for temporaries of another run; the first is still held and must survive, the
  // second has been let go and must be removed.
  const test::OtherRunsTemporary alive(dir.Folder(), false), gone(dir.Folder(), true);
  ASSERT_FALSE(alive.Name().empty());
  ASSERT_FALSE(gone.Name().empty());
  ASSERT_TRUE(Exists(dir / gone.Name()));
  // As an older version named them, and a folder check's write probe that a killed
  // window left.
  const std::string older = ".varo-" + std::to_string(platform::CurrentProcessId()) + "-00000000002a.part";
  const std::string probe = ".varo-probe-00c0ffee00c0ffee.part";
  // A probe being made now is held like any temporary; names only alike are not ours.
  platform::TempFile held;
  ASSERT_EQ(held.Create(dir.Folder(), platform::Durability::Cached, "probe-"), 0);
  const std::string heldName = platform::FileNameOf(held.Path());
  ASSERT_EQ(heldName.rfind(".varo-probe-", 0), 0u) << heldName;
  const std::vector<std::string> alike = {".varo-notes.part", ".varo-probe-.part", ".varo-probe-zz.part",
                                          ".varo-probe-probe-00c0ffee.part"};
  // All that may remain besides the split's own output. Sorted because the comparison with the
  // listing goes by order.
  std::vector<std::string> kept = {alive.Name(), "s", heldName};
  kept.insert(kept.end(), alike.begin(), alike.end());
  std::sort(kept.begin(), kept.end());
  WriteFile(dir / "s", Pattern(10));
  WriteFile(dir / older, "x");
  WriteFile(dir / probe, "");
  for (const auto& name : alike) WriteFile(dir / name, "x");
  COperation op;
  op.SetRecovery(0);
  // The split itself is incidental; starting a run in the folder is what clears the leftovers.
  ASSERT_TRUE(op.StartSpill(dir / "s", dir.Folder(), 0));
  op.Wait();
  ASSERT_EQ(op.ExitCode(), 0) << op.FailureText();
  std::vector<std::string> left;
  // Leaves out the set the split has just written, so only the source and the temporaries are
  // compared.
  for (const auto& name : List(dir.Path()))
    if (name.rfind("s.@", 0) != 0) left.push_back(name);
  EXPECT_EQ(left, kept) << "only the temporaries that nobody holds go";
}

}  // namespace
}  // namespace varo
