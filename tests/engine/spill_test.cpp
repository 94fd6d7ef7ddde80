#include <cerrno>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {


class SpillTest : public test::EngineTest {
 protected:
  // Fragment lengths found in `folder` for `name`, from .@0 up to the first missing.
  std::vector<uint64_t> FragmentLengths(const std::string& base) {
    std::vector<uint64_t> lengths;
    for (uint64_t i = 0; Exists(Fragment(base, i)); ++i) lengths.push_back(ReadFile(Fragment(base, i)).size());
    return lengths;
  }
};

// A short last part, an exact fit, a single part, one-byte parts, sources too short or
// empty: fragment names and lengths, and the list beside them.
TEST_F(SpillTest, NamesAndLengthsOfTypicalSets) {
  struct Case {
    uint64_t length, part;
    int code;
    std::vector<uint64_t> fragments;
  };
  const Case cases[] = {
      {10, 3, 0, {3, 3, 3, 1}},
      {12, 3, 0, {3, 3, 3, 3}},
      {5, 5, 0, {5}},
      {4, 5, SPILL_SHORT_SOURCE, {}},
      {20, 0, 0, std::vector<uint64_t>(20, 1)},
      // An empty source is refused: nothing could be rebuilt from no fragment.
      {0, 0, SPILL_EMPTY_SOURCE, {}},
      {0, 1, SPILL_EMPTY_SOURCE, {}},
      {25000000, 10000000, 0, {10000000, 10000000, 5000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "L=" << c.length << " P=" << c.part);
    test::TempDir in, out;
    const std::string data = Pattern(c.length);
    WriteFile(in / "a.bin", data);
    op->SetParallelism(1);
    EXPECT_EQ(Spill(in / "a.bin", out.Folder(), c.part), c.code);
    EXPECT_EQ(FragmentLengths(out / "a.bin"), c.fragments);
    std::string joined;
    for (size_t i = 0; i < c.fragments.size(); ++i) joined += ReadFile(Fragment(out / "a.bin", i));
    if (c.code == 0) {
      EXPECT_EQ(joined, data);
      EXPECT_TRUE(Exists(out / "a.bin.@sha256"));
    }
    EXPECT_EQ(List(out.Path()).size(), c.fragments.size() + (c.code == 0)) << "nothing else is left";
    platform::ResetSys();
  }
  test::TempDir out;
  WriteFile(dir / "a.bin", Pattern(20));
  ASSERT_EQ(Spill(dir / "a.bin", out.Folder(), 0), 0);
  EXPECT_EQ(ReadFile(out / "a.bin.@13"), Pattern(20).substr(19));
  EXPECT_EQ(op->FailureText(), "");
  WriteFile(dir / "empty", "");
  ASSERT_EQ(Spill(dir / "a.bin", out.Folder(), 5), 0);
  // An older set of the empty file's name.
  test::CopyFile(out / "a.bin.@0", out / "empty.@0");
  test::CopyFile(out / "a.bin.@sha256", out / "empty.@sha256");
  const std::vector<std::string> older = List(out.Path());
  EXPECT_EQ(Spill(dir / "empty", out.Folder(), 0), SPILL_EMPTY_SOURCE);
  EXPECT_EQ(op->FailureText(), "Operation failed: empty is empty: nothing to split");
  EXPECT_EQ(List(out.Path()), older) << "the older set of that name stays";
}

TEST_F(SpillTest, FragmentsGoToTheDestinationUnderTheBareName) {
  WriteFile(dir / "a.bin", Pattern(2500));
  ASSERT_EQ(Spill(dir / "a.bin", dir.Folder(), 1000), 0);
  EXPECT_EQ(List(dir.Path()),
            (std::vector<std::string>{"a.bin", "a.bin.@0", "a.bin.@1", "a.bin.@2", "a.bin.@sha256"}));
  // An empty destination means the current folder; relative names work.
  test::TempDir cwd;
  const std::string old = test::CurrentFolder();
  test::ChangeFolder(cwd.Path());
  EXPECT_EQ(Spill(dir / "a.bin", "", 1000), 0);
  test::ChangeFolder(old);
  EXPECT_EQ(List(cwd.Path()), (std::vector<std::string>{"a.bin.@0", "a.bin.@1", "a.bin.@2", "a.bin.@sha256"}));
}

TEST_F(SpillTest, AFailedSplitLeavesNothingOfItsSet) {
  const std::string data = Pattern(5000);
  struct Case {
    const char* name;
    void (*arrange)(const test::TempDir& out);
    int code;
  };
  const Case cases[] = {
      // Names in the way are found before anything is written or removed.
      {"fragment 2 is a directory", [](const test::TempDir& out) { test::MakeFolder(out / "s.@2"); },
       SPILL_CANNOT_CREATE},
      {"fragment 1 is a read-only file",
       [](const test::TempDir& out) {
         WriteFile(out / "s.@1", "keep me");
         test::SetReadOnly(out / "s.@1");
       },
       SPILL_CANNOT_CREATE},
      // Fragments 1 and 2 stood under their names when these failed; they go again.
      {"read fails in fragment 3", [](const test::TempDir&) { test::FailReadAfter(3); }, OP_READ_FAILED},
      {"write fails in fragment 2", [](const test::TempDir&) { test::FailWriteAfter(2); }, OP_WRITE_FAILED},
      {"no buffer", [](const test::TempDir&) { test::FailBuffer(); }, SPILL_NO_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir out;
    WriteFile(dir / "s", data);
    c.arrange(out);
    const std::vector<std::string> before = List(out.Path());
    op->SetParallelism(1);
    EXPECT_EQ(Spill(dir / "s", out.Folder(), 1000), c.code) << op->FailureText();
    platform::ResetSys();
    EXPECT_EQ(ReadFile(dir / "s"), data) << "the source is never touched";
    EXPECT_EQ(List(out.Path()), before) << "no fragment, list or temporary file is left";
  }
  // What stood under a taken name is untouched, and named.
  test::TempDir out;
  WriteFile(out / "s.@1", "keep me");
  test::SetReadOnly(out / "s.@1");
  EXPECT_EQ(Spill(dir / "s", out.Folder(), 1000), SPILL_CANNOT_CREATE);
  EXPECT_EQ(ReadFile(out / "s.@1"), "keep me");
  EXPECT_EQ(op->FailureText(),
            "Operation failed: s.@1 is read-only and may not be replaced; remove it or choose another folder");
}

TEST_F(SpillTest, SourceAndFolderProblems) {
  EXPECT_EQ(Spill(dir / "missing", dir.Folder(), 10), SPILL_NO_SOURCE);
  EXPECT_EQ(op->FailureText(), "Operation failed: cannot open missing: No such file or directory");
  EXPECT_EQ(Spill(dir.Path(), dir.Folder(), 10), SPILL_NO_SOURCE) << "a directory is no source";
  WriteFile(dir / "s", Pattern(100));
  EXPECT_EQ(Spill(dir / "s", test::Folder(dir / "nowhere"), 10), SPILL_CANNOT_CREATE);
  EXPECT_EQ(op->FailureText(), "Operation failed: folder " + dir / "nowhere" + " not found");
  EXPECT_EQ(Spill(dir / "s", test::Folder(dir / "s"), 10), SPILL_CANNOT_CREATE) << "a file is no folder";
  EXPECT_EQ(op->FailureText(), "Operation failed: folder " + dir / "s" + " not found");
  EXPECT_EQ(Spill(dir / "s", dir.Folder(), 101), SPILL_SHORT_SOURCE);
  EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"s"});
  // A source that carries a fragment name would be overwritten by its own first fragment.
  WriteFile(dir / "x.@0", "abc");
  EXPECT_EQ(Spill(dir / "x.@0", dir.Folder(), 1), SPILL_CANNOT_CREATE);
  EXPECT_EQ(ReadFile(dir / "x.@0"), "abc");
}

TEST_F(SpillTest, SurplusFragmentsOfAnEarlierSplitAreRemoved) {
  WriteFile(dir / "s", Pattern(10));
  ASSERT_EQ(Spill(dir / "s", dir.Folder(), 2), 0);  // .@0 .. .@4
  // A gap, as a lost fragment or a killed run leaves, and fragments beyond it.
  test::Remove(dir / "s.@3");
  WriteFile(dir / "s.@6", "stray");
  ASSERT_EQ(Spill(dir / "s", dir.Folder(), 4), 0);  // .@0 .. .@2
  EXPECT_EQ(List(dir.Path()), (std::vector<std::string>{"s", "s.@0", "s.@1", "s.@2", "s.@sha256"}));
  test::TempDir out;
  ASSERT_EQ(Build(dir / "s.@1", out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(out / "s"), Pattern(10));
  // A failed split removes nothing.
  ASSERT_EQ(Spill(dir / "s", dir.Folder(), 2), 0);
  ASSERT_EQ(Spill(dir / "s", dir.Folder(), 11), SPILL_SHORT_SOURCE);
  EXPECT_TRUE(Exists(dir / "s.@4"));
}

// Every name a split would remove or replace, and may not, is found before anything
// goes: the older set, its recovery data included, stays whole and joins.
TEST_F(SpillTest, ANameInTheWayLeavesTheOlderSetWhole) {
  struct Case {
    const char* name;
    bool folder;  // a folder of that name, else the older set's own file made read-only
    std::string text;
  } cases[] = {
      {"s.@4", false, "s.@4 is read-only and may not be replaced; remove it or choose another folder"},
      {"s.@7", true, "cannot remove s.@7: " + platform::ErrorText(EISDIR)},
      {"s.@.vol99+01.par2", true, "cannot remove s.@.vol99+01.par2: " + platform::ErrorText(EISDIR)},
      {"s.@.par2", false, "s.@.par2 is read-only and may not be replaced; remove it or choose another folder"},
      {"s.@sha256", false, "s.@sha256 is read-only and may not be replaced; remove it or choose another folder"},
      {"s.@1", false, "s.@1 is read-only and may not be replaced; remove it or choose another folder"},
  };
  const std::string data = Pattern(5000);
  WriteFile(dir / "s", data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir out, joined;
    op->SetRecovery(1);
    ASSERT_EQ(Spill(dir / "s", out.Folder(), 1000), 0) << op->FailureText();  // .@0 .. .@4
    if (c.folder) {
      test::MakeFolder(out / c.name);
    } else {
      test::SetReadOnly(out / c.name);
    }
    const std::vector<std::string> before = List(out.Path());
    EXPECT_EQ(Spill(dir / "s", out.Folder(), 2000), SPILL_CANNOT_CREATE);  // .@0 .. .@2
    EXPECT_EQ(op->FailureText(), "Operation failed: " + c.text);
    EXPECT_EQ(List(out.Path()), before);
    // Once what was in the way is gone, the older set joins as before.
    if (c.folder) {
      test::RemoveAll(out / c.name);
    } else {
      test::SetReadOnly(out / c.name, false);
    }
    ASSERT_EQ(Build(out / "s.@0", joined.Folder()), 0) << op->FailureText();
    EXPECT_EQ(ReadFile(joined / "s"), data);
  }
}

}  // namespace
}  // namespace varo
