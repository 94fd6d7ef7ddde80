// Faults from around a run: lists that do not describe their set, allocations that
// fail, cancels that meet two sets in one folder.
#include <atomic>
#include <new>

#include <gtest/gtest.h>

#include "engine/naming.h"
#include "engine/verify.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {


class FaultsTest : public test::ReportTest {};

// A list that lost lines at its end verifies a short file while the rest of the set
// stands beside it; a fragment beyond the list's last entry must fail both the join
// and the check.
TEST_F(FaultsTest, AFragmentBeyondTheListFailsTheJoinAndTheCheck) {
  struct Case {
    const char* what;
    int keptLines;                  // of the list's five
    std::vector<int> removed;       // fragments taken away
    const char* unlisted;           // the fragment reported
  } cases[] = {
      {"the last line dropped", 4, {}, "report.doc.@4"},
      {"two lines dropped", 3, {}, "report.doc.@3"},
      {"the last line dropped, a gap before the next fragment", 3, {3}, "report.doc.@4"},
  };
  const std::string data = Pattern(4500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitReport(data, 1000);
    std::string list = ReadFile(ListPath());
    size_t end = 0;
    for (int i = 0; i < c.keptLines; ++i) end = list.find('\n', end) + 1;
    WriteFile(ListPath(), list.substr(0, end));
    for (int index : c.removed) test::Remove(Part(index));
    const std::string text = std::string(c.unlisted) + " is not in report.doc.@sha256";
    std::vector<std::string> lines;
    EXPECT_EQ(VerifySet(Part(0), 2, test::Collect(lines)), VERIFY_DAMAGED);
    EXPECT_EQ(lines, std::vector<std::string>{text});
    WriteFile(dir / "out/report.doc", "precious");
    EXPECT_EQ(Build(Part(1), Out()), BUILD_UNLISTED);
    EXPECT_EQ(op->FailureText(), "Operation failed: " + text);
    EXPECT_EQ(ReadFile(dir / "out/report.doc"), "precious");
    EXPECT_EQ(List(dir / "out"), std::vector<std::string>{"report.doc"});
    ClearParts();
  }
}

// Memory that runs out (thrown as by an allocation) at an awkward moment: in a copy on
// a helper stream, or while the names are looked at. It ends the run with its text and
// leaves nothing, never the program.
std::atomic<int> g_throwAt{-1};
void MaybeThrow() {
  if (g_throwAt-- == 0) throw std::bad_alloc();
}
ssize_t ThrowingCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  MaybeThrow();
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
ssize_t ThrowingWrite(int fd, const void* buf, size_t n, off_t offset) {
  MaybeThrow();
  return platform::RealSys().pwrite(fd, buf, n, offset);
}
int ThrowingStat(const char* path, platform::Stat* st) {
  if (ParseFragmentName(path).indexed) MaybeThrow();
  return platform::RealSys().stat(path, st);
}
TEST_F(FaultsTest, MemoryThatRunsOutEndsTheRunNotTheProgram) {
  struct Case {
    const char* what;
    bool split;
    bool inCopy;  // else while the names are looked at
    int at;
  } cases[] = {
      {"split, on a helper stream", true, true, 6},
      {"split, looking at the names", true, false, 5},
      {"join, on a helper stream", false, true, 6},
      {"join, measuring the fragments", false, false, 3},
  };
  const std::string data = Pattern(20 * 1000);
  WriteFile(dir / "src/report.doc", data);
  ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1000), 0) << op->FailureText();
  const std::vector<std::string> older = List(dir / "parts");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    op->SetParallelism(4);
    g_throwAt = c.at;
    if (c.inCopy) {
      platform::Sys().copy_file_range = ThrowingCopy;
      platform::Sys().pwrite = ThrowingWrite;
    } else {
      platform::Sys().stat = ThrowingStat;
    }
    if (c.split) {
      // Over the older set, in other parts.
      EXPECT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 700), OP_NO_MEMORY);
    } else {
      WriteFile(dir / "out/report.doc", "precious");
      EXPECT_EQ(Build(Part(0), Out()), OP_NO_MEMORY);
      EXPECT_TRUE(ReadFile(dir / "out/report.doc") == "precious");
      EXPECT_EQ(List(dir / "out"), std::vector<std::string>{"report.doc"});
    }
    platform::ResetSys();
    EXPECT_LT(g_throwAt, 0) << "nothing was thrown";
    EXPECT_EQ(op->FailureText(), "Operation failed: not enough memory");
    if (c.split && c.inCopy) {
      EXPECT_EQ(List(dir / "parts"), std::vector<std::string>{}) << "neither set may stay in part";
    } else {
      EXPECT_EQ(List(dir / "parts"), older) << "the older set stays whole";
    }
    if (List(dir / "parts") != older) {
      ClearParts();
      ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 1000), 0) << op->FailureText();
    }
  }
}

// A split stopped over an older set: the streams leave gaps in both sets (each older
// fragment goes just before its successor is written), and every fragment of either
// must go, as neither set can be joined any more.
TEST_F(FaultsTest, AStoppedSplitOverAnOlderSetLeavesNoFragmentOfEither) {
  const std::string data = Pattern(3000);
  WriteFile(dir / "src/report.doc", data);
  for (uint64_t newPart : {7u, 2u}) {
    SCOPED_TRACE(newPart);
    ASSERT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 3), 0) << op->FailureText();
    ASSERT_EQ(List(dir / "parts").size(), 1001u);
    op->SetParallelism(4);
    test::CallAt(100, [] { g_pOperation->Cancel(); });
    EXPECT_EQ(Spill(dir / "src/report.doc", test::Folder(dir / "parts"), newPart), OP_CANCELLED);
    platform::ResetSys();
    EXPECT_LT(test::g_callsBefore, 0) << "the split ended before the cancel";
    EXPECT_EQ(List(dir / "parts"), std::vector<std::string>{});
    EXPECT_TRUE(ReadFile(dir / "src/report.doc") == data);
  }
}

}  // namespace
}  // namespace varo
