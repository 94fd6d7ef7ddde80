// Joins in place: the set used up where it lies, each fragment removed once the joined
// file holds it; what an interrupted one leaves, and the run that goes on from it.
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/naming.h"
#include "engine/plan.h"
#include "tests/engine/engine_fixture.h"

namespace varo {
namespace {

class InPlaceTest : public test::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    op->SetRecovery(1);
  }
  int JoinInPlace(const std::string& chosen, const std::string& folder) {
    op->SetInPlace(true);
    const int code = Build(chosen, folder);
    op->SetInPlace(false);
    return code;
  }
  std::string Work() const { return dir / "parts/report.doc.@joining"; }
  // Every byte of `data` in one complete copy: the work file's first `joined` parts,
  // then the fragments that still stand.
  void ExpectOneCopy(const std::string& data, size_t part, uint64_t count) {
    std::string held;
    size_t joined = 0;
    while (joined < count && !Exists(Part(joined))) ++joined;
    if (joined > 0) held = ReadFile(Work()).substr(0, joined * part);
    for (uint64_t i = joined; i < count; ++i) held += ReadFile(Part(i));
    EXPECT_TRUE(held == data) << joined << " fragments joined: the set and the work file do not hold the data";
  }
};

TEST_F(InPlaceTest, UsesUpTheSetAndLeavesOnlyTheJoinedFile) {
  struct Case {
    const char* what;
    uint64_t length, part;
    bool intoParts;  // joined where the fragments lie, else into out/
  } cases[] = {
      {"one fragment", 3000, 3000, true},
      {"a short last fragment", 4500, 1000, true},
      {"fragments of one length, into another folder", 4000, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = Pattern(c.length, 7);
    SplitReport(data, c.part);
    size_t recoveryFiles = 0;
    for (const std::string& name : List(dir / "parts")) recoveryFiles += IsRecoveryFileName(name, "report.doc");
    const std::string folder = c.intoParts ? test::Folder(dir / "parts") : Out();
    ASSERT_EQ(JoinInPlace(Part(1 % (c.length / c.part)), folder), 0) << op->FailureText();
    EXPECT_TRUE(ReadFile(folder + "report.doc") == data);
    // The list and the recovery data described fragments that are no more.
    EXPECT_EQ(List(dir / "parts"), c.intoParts ? std::vector<std::string>{"report.doc"} : std::vector<std::string>{});
    EXPECT_EQ(op->Note().substr(op->Note().rfind('\n') + 1),
              "Verified " + std::to_string((c.length + c.part - 1) / c.part) +
                  (c.length == c.part ? " fragment" : " fragments") +
                  " against report.doc.@sha256 and joined them in place; removed report.doc.@sha256 and " +
                  std::to_string(recoveryFiles) + " recovery files");
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "out");
    ClearParts();
  }
}

// A fragment that the check before the start finds bad is rebuilt before anything is
// removed; one that cannot be leaves the set as it was.
TEST_F(InPlaceTest, RepairsTheSetBeforeAnyFragmentIsRemoved) {
  const std::string data = Pattern(5000, 3);
  struct Case {
    const char* what;
    std::vector<int> damaged, removed;
    int code;
  } cases[] = {
      {"a damaged fragment", {2}, {}, 0},
      {"a missing fragment", {}, {3}, 0},
      {"more than the recovery data rebuilds", {}, {1, 3}, BUILD_MISSING_LISTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitReport(data, 1000);
    for (int index : c.damaged) FlipByte(Part(index), 10);
    for (int index : c.removed) test::Remove(Part(index));
    const std::vector<std::string> before = List(dir / "parts");
    std::vector<std::string> fragments;
    for (int i = 0; i < 5; ++i) fragments.push_back(Exists(Part(i)) ? ReadFile(Part(i)) : std::string());
    ASSERT_EQ(JoinInPlace(Part(0), Out()), c.code) << op->FailureText();
    if (c.code == 0) {
      EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
      const int bad = c.damaged.empty() ? c.removed.front() : c.damaged.front();
      EXPECT_EQ(op->Note().substr(0, op->Note().find('\n')), "Repaired report.doc.@" + std::to_string(bad) +
                                                                " from recovery data");
      EXPECT_TRUE(List(dir / "parts").empty());
    } else {
      EXPECT_EQ(op->FailureText(),
                "Operation failed: 2 fragments are missing or damaged (report.doc.@1, report.doc.@3); the recovery "
                "data can rebuild 1");
      EXPECT_EQ(List(dir / "parts"), before);
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE((Exists(Part(i)) ? ReadFile(Part(i)) : std::string()) == fragments[static_cast<size_t>(i)]) << i;
      EXPECT_TRUE(List(dir / "out").empty());
    }
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "out");
    ClearParts();
  }
}

// What an interrupted join in place can leave, made by hand, and what the next run makes
// of it: it goes on (checking what it goes on from), or refuses and changes nothing.
TEST_F(InPlaceTest, GoesOnFromWhatAnInterruptedRunLeft) {
  const std::string data = Pattern(4500, 5);
  struct Case {
    const char* what;
    uint64_t removed;  // fragments 0 .. removed - 1 gone
    size_t held;       // bytes of the data the work file holds
    int code;          // of the next run
    const char* failure;
    bool committed = false;  // the work file renamed to the joined file
  } cases[] = {
      {"fragment 0 renamed, nothing appended", 1, 1000, 0, nullptr},
      {"fragment 2 appended, not yet removed", 2, 3000, 0, nullptr},
      {"fragment 2 partly appended", 2, 2300, 0, nullptr},
      {"only the last left, not yet appended", 4, 4000, 0, nullptr},
      {"only the last left, appended", 4, 4500, 0, nullptr},
      {"all appended, the last not yet removed", 4, 4500, 0, nullptr},
      {"renamed to the joined file, the last not yet removed", 4, 4500, 0, nullptr, true},
      {"renamed to the joined file, the last removed, the list not yet", 5, 4500, 0, nullptr, true},
      {"the work file shorter than what was removed", 3, 2500, BUILD_DAMAGED,
       "Operation failed: report.doc.@joining holds 2 KB, less than the 3 fragments taken in; the join in place "
       "stopped with 3 of 5 fragments in report.doc.@joining: start it again to go on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitReport(data, 1000);
    for (uint64_t i = 0; i < c.removed; ++i) test::Remove(Part(i));
    WriteFile(c.committed ? dir / "out/report.doc" : Work(), data.substr(0, c.held));
    // Only a join in place goes on with it.
    if (!c.committed) {
      ASSERT_EQ(Build(Part(4), Out()), BUILD_NOT_IN_PLACE);
      EXPECT_EQ(op->FailureText(), "Operation failed: report.doc.@joining holds what an interrupted join in place "
                                   "took in: join in place again to go on");
    }
    const std::vector<std::string> before = List(dir / "parts");
    ASSERT_EQ(JoinInPlace(Part(0), Out()), c.code) << op->FailureText();
    if (c.code == 0) {
      EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
      EXPECT_EQ(op->Note().substr(0, op->Note().find('\n')),
                "Resuming: " + std::to_string(c.removed) + " of 5 fragments were joined in place");
      EXPECT_TRUE(List(dir / "parts").empty());
    } else {
      EXPECT_EQ(op->FailureText(), c.failure);
      EXPECT_EQ(List(dir / "parts"), before);
      EXPECT_EQ(ReadFile(Work()), data.substr(0, c.held));
    }
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "out");
    ClearParts();
  }
}

// A set of one fragment: its work file is the whole file from the start.
TEST_F(InPlaceTest, ASetOfOneFragmentGoesOnFromEitherName) {
  const std::string data = Pattern(3000, 4);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "the joined file named, the list still there" : "fragment 0 made the work file");
    SplitReport(data, 3000);
    test::Rename(Part(0), named ? dir / "out/report.doc" : Work());
    ASSERT_EQ(JoinInPlace(Part(0), Out()), 0) << op->FailureText();
    EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
    EXPECT_TRUE(List(dir / "parts").empty());
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "out");
    ClearParts();
  }
}

// The work file holding other bytes than the list names for what it took in: nothing is
// removed on its account, whatever length it has.
TEST_F(InPlaceTest, RefusesAWorkFileThatHoldsOtherBytes) {
  const std::string data = Pattern(4500, 5);
  for (size_t removed : {size_t{2}, size_t{4}}) {
    SCOPED_TRACE(removed);
    SplitReport(data, 1000);
    for (size_t i = 0; i < removed; ++i) test::Remove(Part(i));
    std::string held = data.substr(0, removed * 1000);
    held[999] ^= 1;
    WriteFile(Work(), held);
    EXPECT_EQ(JoinInPlace(Part(0), Out()), BUILD_DAMAGED);
    EXPECT_NE(op->FailureText().find("report.doc.@joining does not "), std::string::npos) << op->FailureText();
    EXPECT_TRUE(ReadFile(Work()) == held);
    for (size_t i = removed; i < 5; ++i) EXPECT_TRUE(Exists(Part(i))) << i;
    EXPECT_TRUE(List(dir / "out").empty());
    ClearParts();
  }
}

// A write that fails midway (the disk full) stops the join with every byte still in one
// copy; once there is room the same join goes on and ends whole.
std::mutex g_seamMutex;
uint64_t g_failFrom = UINT64_MAX;  // output offsets from here on fail
ssize_t FullAfterCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  if (outOff && static_cast<uint64_t>(*outOff) + n > g_failFrom) {
    errno = ENOSPC;
    return -1;
  }
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
ssize_t FullAfterWrite(int fd, const void* buffer, size_t n, off_t offset) {
  if (static_cast<uint64_t>(offset) + n > g_failFrom) {
    errno = ENOSPC;
    return -1;
  }
  return platform::RealSys().pwrite(fd, buffer, n, offset);
}

TEST_F(InPlaceTest, AFullDiskMidwayStopsItAndARunWithRoomGoesOn) {
  const std::string data = Pattern(4500, 9);
  SplitReport(data, 1000);
  g_failFrom = 2500;
  platform::Sys().copy_file_range = FullAfterCopy;
  platform::Sys().pwrite = FullAfterWrite;
  ASSERT_EQ(JoinInPlace(Part(3), Out()), OP_NO_ROOM) << op->FailureText();
  EXPECT_EQ(op->FailureText().substr(op->FailureText().find("; the join")),
            "; the join in place stopped with 2 of 5 fragments in report.doc.@joining: start it again to go on");
  EXPECT_EQ(test::FileSize(Work()), 2000u) << "cut back to what it held";
  ExpectOneCopy(data, 1000, 5);
  EXPECT_TRUE(Exists(ListPath()));
  EXPECT_TRUE(List(dir / "out").empty());
  platform::ResetSys();
  ASSERT_EQ(JoinInPlace(Part(3), Out()), 0) << op->FailureText();
  EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
  EXPECT_TRUE(List(dir / "parts").empty());
}

TEST_F(InPlaceTest, RefusesWhatItCannotCheckOrRemoveAndTouchesNothing) {
  const std::string data = Pattern(4500, 2);
  SplitReport(data, 1000);
  test::Remove(ListPath());
  const std::vector<std::string> before = List(dir / "parts");
  EXPECT_EQ(JoinInPlace(Part(0), Out()), BUILD_NOT_IN_PLACE);
  EXPECT_EQ(op->FailureText(), "Operation failed: a join in place removes the fragments, so it needs their checksum "
                               "list to check each first");
  EXPECT_EQ(List(dir / "parts"), before);
  EXPECT_TRUE(List(dir / "out").empty());
}

}  // namespace
}  // namespace varo
