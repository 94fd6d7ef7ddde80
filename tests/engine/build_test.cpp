#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {


class BuildTest : public test::EngineTest {
 protected:
  // Writes fragments of the given lengths for `base`; returns the whole data.
  std::string MakeFragments(const std::string& base, const std::vector<uint64_t>& lengths) {
    std::string whole;
    for (size_t i = 0; i < lengths.size(); ++i) {
      std::string part = Pattern(lengths[i], static_cast<uint32_t>(i + 7));
      WriteFile(Fragment(base, i), part);
      whole += part;
    }
    return whole;
  }
};

// Fragments of any length (a short last one, one longer than the first, an empty one
// between) join whole.
TEST_F(BuildTest, FragmentsOfAnyLengthJoinWhole) {
  struct Case {
    std::vector<uint64_t> lengths;
  };
  const Case cases[] = {
      {{3, 3, 3, 1}},
      {{10000000, 10000000, 5000000}},
      // A fragment longer than the first is copied whole.
      {{2, 5}},
      // An empty fragment adds nothing and the join goes on.
      {{4, 0, 4}},
  };
  for (const auto& c : cases) {
    test::TempDir parts, out;
    const std::string whole = MakeFragments(parts / "a.bin", c.lengths);
    op->SetParallelism(1);
    EXPECT_EQ(Build(Fragment(parts / "a.bin", c.lengths.size() - 1), out.Folder()), 0) << op->FailureText();
    EXPECT_EQ(ReadFile(out / "a.bin"), whole);
    EXPECT_EQ(List(out.Path()), std::vector<std::string>{"a.bin"});
    platform::ResetSys();
  }
}

TEST_F(BuildTest, AShortFirstFragmentDoesNotShrinkTheCopies) {
  // One-byte requests after a one-byte .@0 made such a join take half a minute.
  test::TempDir parts, out;
  const std::string whole = MakeFragments(parts / "f", {1, 4 << 20});
  op->SetParallelism(1);
  test::RecordCopies();
  ASSERT_EQ(Build(parts / "f.@0", out.Folder()), 0) << op->FailureText();
  EXPECT_LT(test::g_copySizes.size(), 10u);
  EXPECT_EQ(ReadFile(out / "f"), whole);
}

TEST_F(BuildTest, AnyFragmentRebuildsFromItsOwnFolderIntoTheDestination) {
  test::TempDir parts, out;
  const std::string whole = MakeFragments(parts / "photo.jpg", {7, 7, 7, 7, 7, 7, 7, 7, 3});
  for (const char* chosen : {"photo.jpg.@0", "photo.jpg.@7", "photo.jpg.@8"}) {
    ASSERT_EQ(Build(parts / chosen, out.Folder()), 0) << chosen;
    EXPECT_EQ(ReadFile(out / "photo.jpg"), whole);
  }
  // An existing output is replaced by a successful join.
  WriteFile(out / "photo.jpg", "old");
  ASSERT_EQ(Build(parts / "photo.jpg.@2", out.Folder()), 0);
  EXPECT_EQ(ReadFile(out / "photo.jpg"), whole);
}

// The system refuses the rename into place, as Windows does for a target that became
// read-only or was opened by another program after the check.
int RefuseRename(const char*, const char*) {
  errno = EACCES;
  return -1;
}

// The system refuses every new file, as in a folder whose access list forbids writing.
int RefuseCreate(const char* path, int flags, mode_t mode) {
  if (flags & O_CREAT) {
    errno = EACCES;
    return -1;
  }
  return platform::RealSys().open(path, flags, mode);
}

// The reserve of the output's space finds the disk full.
int NoSpace(int, int, off_t, off_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(BuildTest, FailuresLeaveAnExistingOutputUntouched) {
  struct Case {
    const char* name;
    std::vector<uint64_t> lengths;  // fragments written
    std::vector<int> removed;       // then taken away again
    void (*arrange)();
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"no first fragment", {5, 5, 5}, {0}, nullptr, BUILD_NO_FIRST,
       "Operation failed: first fragment f.@0 not found"},
      {"a gap before a higher fragment", {5, 5, 5, 5}, {2}, nullptr, BUILD_GAP,
       "Operation failed: fragment f.@2 is missing, but f.@3 exists"},
      {"read fails", {5000, 5000, 5000}, {}, [] { test::FailReadAfter(1); }, OP_READ_FAILED,
       "Operation failed: cannot read f.@1: Input/output error"},
      {"write fails", {5000, 5000, 5000}, {}, [] { test::FailWriteAfter(2); }, OP_WRITE_FAILED,
       "Operation failed: cannot write f: No space left on device"},
      {"no buffer", {5000, 5000}, {}, [] { test::FailBuffer(); }, BUILD_NO_BUFFER,
       "Operation failed: not enough memory for the copy buffer"},
      {"disk full at the reserve", {5000, 5000, 5000}, {}, [] { platform::Sys().fallocate = NoSpace; },
       OP_WRITE_FAILED, "Operation failed: cannot write f: No space left on device"},
      {"new files refused", {5000, 5000, 5000}, {}, [] { platform::Sys().open = RefuseCreate; },
       BUILD_CANNOT_CREATE, "Operation failed: cannot create f: Permission denied"},
      {"rename refused", {5000, 5000, 5000}, {}, [] { platform::Sys().rename = RefuseRename; }, OP_WRITE_FAILED,
       "Operation failed: cannot write f: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir parts, out;
    MakeFragments(parts / "f", c.lengths);
    for (int i : c.removed) test::Remove(Fragment(parts / "f", i));
    WriteFile(out / "f", "precious");
    op->SetParallelism(1);
    if (c.arrange) c.arrange();
    EXPECT_EQ(Build(parts / "f.@1", out.Folder()), c.code);
    EXPECT_EQ(op->FailureText(), c.text);
    platform::ResetSys();
    EXPECT_EQ(ReadFile(out / "f"), "precious");
    EXPECT_EQ(List(out.Path()), std::vector<std::string>{"f"}) << "no temporary file is left";
  }
}

// Cuts a fragment short just as the join opens it, after it was measured.
std::string g_shrinkPath;
int ShrinkingOpen(const char* path, int flags, mode_t mode) {
  if (g_shrinkPath == path) test::Resize(path, 2);
  return platform::RealSys().open(path, flags, mode);
}

TEST_F(BuildTest, AFragmentThatChangesDuringTheJoinFailsIt) {
  test::TempDir parts, out;
  MakeFragments(parts / "f", {10, 10, 10});
  g_shrinkPath = Fragment(parts / "f", 1);
  platform::Sys().open = ShrinkingOpen;
  EXPECT_EQ(Build(parts / "f.@0", out.Folder()), OP_FILE_CHANGED);
  EXPECT_EQ(op->FailureText(), "Operation failed: f.@1 changed during the join");
  EXPECT_TRUE(List(out.Path()).empty());
}

TEST_F(BuildTest, OutputNamesThatMayNotBeReplaced) {
  test::TempDir parts, out;
  MakeFragments(parts / "f", {3, 3});
  // A directory where the output should go.
  test::MakeFolder(out / "f");
  EXPECT_EQ(Build(parts / "f.@0", out.Folder()), BUILD_CANNOT_CREATE);
  EXPECT_TRUE(test::IsEmptyFolder(out / "f"));
  test::Remove(out / "f");
  // A read-only file.
  WriteFile(out / "f", "read only");
  test::SetReadOnly(out / "f");
  EXPECT_EQ(Build(parts / "f.@0", out.Folder()), BUILD_CANNOT_CREATE);
  EXPECT_EQ(op->FailureText(),
            "Operation failed: f is read-only and may not be replaced; remove it or choose another folder");
  EXPECT_EQ(ReadFile(out / "f"), "read only");
  // A destination that does not exist, or is a file.
  EXPECT_EQ(Build(parts / "f.@0", test::Folder(out / "missing")), BUILD_CANNOT_CREATE);
  EXPECT_EQ(op->FailureText(), "Operation failed: folder " + out / "missing" + " not found");
  EXPECT_EQ(Build(parts / "f.@0", test::Folder(out / "f")), BUILD_CANNOT_CREATE);
  EXPECT_EQ(op->FailureText(), "Operation failed: folder " + out / "f" + " not found");
  EXPECT_EQ(List(out.Path()), std::vector<std::string>{"f"});
}

TEST_F(BuildTest, TheChosenFileIsNeverItsOwnOutput) {
  // ".@" that is no suffix: the output name would be the chosen file itself.
  WriteFile(dir / "a.@1.txt", "chosen");
  WriteFile(dir / "a.@1.txt.@0", "fragment");
  EXPECT_EQ(Build(dir / "a.@1.txt", dir.Folder()), BUILD_CANNOT_CREATE);
  EXPECT_EQ(ReadFile(dir / "a.@1.txt"), "chosen");
  // The same file reached through another path.
  test::MakeFolder(dir / "x.@y");
  WriteFile(dir / "x.@y/file", "data");
  WriteFile(dir / "x.@0", "fragment");
  EXPECT_EQ(Build(dir / "x.@y/file", dir / "x.@y/../x.@y/"), BUILD_CANNOT_CREATE);
  EXPECT_EQ(ReadFile(dir / "x.@y/file"), "data");
  // Into another folder the same choice is an ordinary join.
  test::TempDir out;
  EXPECT_EQ(Build(dir / "a.@1.txt", out.Folder()), 0);
  EXPECT_EQ(ReadFile(out / "a.@1.txt"), "fragment");
}

}  // namespace
}  // namespace varo
