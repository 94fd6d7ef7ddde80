// A split stopped midway and started again the same way goes on where it stopped, and
// ends with the set an uninterrupted split makes; what cannot be trusted starts over.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/failure.h"
#include "engine/journal.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {

using test::List;
using test::Pattern;
using test::ReadFile;
using test::WriteFile;

constexpr uint64_t kPart = 1000;

// Interrupts the run once the n-th fragment (from 0) has taken its name: fragments take
// them in order, so that at least n + 1 of them are then done.
std::atomic<int> g_renamesBefore{-1};
int RenameThenInterrupt(const char* from, const char* to) {
  const int result = platform::RealSys().rename(from, to);
  const std::string target = to;
  const bool bookkeeping = target.find(".@journal") != std::string::npos || target.find(".@pending") != std::string::npos;
  if (!bookkeeping && g_renamesBefore-- == 0) g_pOperation->Interrupt();
  return result;
}

class ResumeTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    op->SetRecovery(1);
    WriteFile(source, data);
    test::MakeFolder(dir / "ref");
    test::MakeFolder(dir / "out");
    ASSERT_EQ(Spill(source, test::Folder(dir / "ref"), kPart), 0) << op->FailureText();
  }
  void TearDown() override { platform::ResetSys(); }

  // A split into out/ stopped as closing the window or a kill would: once the n-th
  // fragment took its name, or in the middle of the n-th copy.
  void Interrupted(int at, bool inCopy = false) {
    if (inCopy) {
      test::CallAt(at, [] { g_pOperation->Interrupt(); });
    } else {
      g_renamesBefore = at;
      platform::Sys().rename = RenameThenInterrupt;
    }
    EXPECT_EQ(Spill(source, Out(), kPart), OP_CANCELLED);
    platform::ResetSys();
    EXPECT_FALSE(test::Exists(dir / "out/src.@0")) << "a set a join takes";
    EXPECT_FALSE(test::Exists(dir / "out/src.@sha256"));
  }
  // The set in out/ is, file for file and byte for byte, the one in ref/.
  void ExpectAsUninterrupted(const std::string& ref = "ref") {
    ASSERT_EQ(List(dir / "out"), List(dir / ref));
    for (const std::string& name : List(dir / ref))
      EXPECT_TRUE(ReadFile(dir / ("out/" + name)) == ReadFile(dir / (ref + "/" + name))) << name;
  }
  std::string Out() const { return test::Folder(dir / "out"); }
  std::string Journal() const { return dir / "out/src.@journal"; }

  const std::string source = dir / "src";
  const std::string data = Pattern(40 * kPart + 7, 3);
};

TEST_F(ResumeTest, StoppedAnywhereItGoesOnAndEndsAsAnUninterruptedSplit) {
  for (const unsigned width : {1u, 3u}) {
    for (const int at : {-1, 0, 3, 20, 39}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", stopped at " + std::to_string(at));
      op->SetParallelism(width);
      if (at < 0) {
        Interrupted(3, true);
      } else {
        Interrupted(at);
      }
      const bool kept = test::Exists(Journal());
      ASSERT_EQ(Spill(source, Out(), kPart), 0) << op->FailureText();
      if (kept) {
        EXPECT_EQ(op->ResumeNote().rfind("Resuming: ", 0), 0u) << op->ResumeNote();
        EXPECT_NE(op->ResumeNote().find(" of 41 fragments were written"), std::string::npos) << op->ResumeNote();
      } else {
        EXPECT_EQ(op->ResumeNote(), "") << "nothing was kept, nothing to resume";
        EXPECT_LT(at, 0) << "what was named is kept";
      }
      ExpectAsUninterrupted();
      test::RemoveAll(dir / "out");
      test::MakeFolder(dir / "out");
    }
  }
  // Stopped again while it resumes, it still ends right.
  op->SetParallelism(2);
  Interrupted(10);
  Interrupted(10);
  ASSERT_EQ(Spill(source, Out(), kPart), 0) << op->FailureText();
  ExpectAsUninterrupted();
}

TEST_F(ResumeTest, ASourceChangedSinceStartsOverSayingSo) {
  op->SetParallelism(1);
  const auto when = std::filesystem::last_write_time(test::FsPath(source));
  struct Case {
    const char* what;
    std::string changed;
    bool sameTime;  // its modification time put back: only the hash of the done range tells
  };
  std::string inDone = data;
  inDone[1500] ^= 1;
  const Case cases[] = {
      {"a byte in what was written, the time put back", inDone, true},
      {"a byte in what was written", inDone, false},
      {"longer", data + "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(source, data);
    std::filesystem::last_write_time(test::FsPath(source), when);
    Interrupted(20);
    ASSERT_TRUE(test::Exists(Journal()));
    WriteFile(source, c.changed);
    if (c.sameTime) std::filesystem::last_write_time(test::FsPath(source), when);
    ASSERT_EQ(Spill(source, Out(), kPart), 0) << op->FailureText();
    EXPECT_EQ(op->ResumeNote(), StartingOverText("src changed since the interrupted split"));
    // As a split of the file as it is now.
    test::RemoveAll(dir / "fresh");
    test::MakeFolder(dir / "fresh");
    ASSERT_EQ(Spill(source, test::Folder(dir / "fresh"), kPart), 0);
    ExpectAsUninterrupted("fresh");
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "out");
  }
}

TEST_F(ResumeTest, AJournalThatCannotBeTrustedIsIgnoredWithALine) {
  op->SetParallelism(1);
  struct Case {
    const char* what;
    void (*spoil)(const std::string& journal);
    std::string line;  // the resume note; "" for a resume
  };
  const Case cases[] = {
      {"damaged",
       [](const std::string& j) {
         std::string text = ReadFile(j);
         text[text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 2] ^= 1;
         WriteFile(j, text);
       },
       JournalIgnoredText("src.@journal", "it is damaged")},
      {"from another version", [](const std::string& j) { WriteFile(j, "varo-journal 9\nsplit\n"); },
       JournalIgnoredText("src.@journal", "it is from another version of the program")},
      {"hand-written", [](const std::string& j) { WriteFile(j, "varo-journal 1\nsplit 40007 0 1000 41 1 1\n"); },
       JournalIgnoredText("src.@journal", "it is damaged")},
      {"empty", [](const std::string& j) { WriteFile(j, ""); },
       JournalIgnoredText("src.@journal", "it is not a journal of this program")},
      // A last line cut short is what a crash leaves: the rest is gone on with.
      {"cut inside its last line", [](const std::string& j) { test::Resize(j, test::FileSize(j) - 5); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Interrupted(20);
    ASSERT_TRUE(test::Exists(Journal()));
    c.spoil(Journal());
    ASSERT_EQ(Spill(source, Out(), kPart), 0) << op->FailureText();
    if (c.line.empty()) {
      EXPECT_EQ(op->ResumeNote().rfind("Resuming: ", 0), 0u) << op->ResumeNote();
    } else {
      EXPECT_EQ(op->ResumeNote(), c.line);
    }
    ExpectAsUninterrupted();
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "out");
  }
  // A folder by that name is no journal, and not the split's to remove.
  Interrupted(20);
  const std::vector<std::string> kept = List(dir / "out");
  test::Remove(Journal());
  test::MakeFolder(Journal());
  EXPECT_EQ(Spill(source, Out(), kPart), SPILL_CANNOT_CREATE);
  EXPECT_EQ(op->ResumeNote(), JournalIgnoredText("src.@journal", "it is not a regular file"));
  EXPECT_EQ(op->FailureText(), CannotMessage("remove", Journal(), EISDIR));
  EXPECT_EQ(List(dir / "out"), kept);
}

TEST_F(ResumeTest, OtherSizesAndNoResumeStartOver) {
  op->SetParallelism(1);
  Interrupted(20);
  // Another part size is another split: the interrupted one goes, as any older set.
  test::RemoveAll(dir / "ref");
  test::MakeFolder(dir / "ref");
  ASSERT_EQ(Spill(source, test::Folder(dir / "ref"), 2 * kPart), 0);
  ASSERT_EQ(Spill(source, Out(), 2 * kPart), 0) << op->FailureText();
  EXPECT_EQ(op->ResumeNote(), StartingOverText("the interrupted split was into parts of 1,000 bytes"));
  ExpectAsUninterrupted();

  test::RemoveAll(dir / "out");
  test::MakeFolder(dir / "out");
  test::RemoveAll(dir / "ref");
  test::MakeFolder(dir / "ref");
  ASSERT_EQ(Spill(source, test::Folder(dir / "ref"), kPart), 0);
  Interrupted(20);
  op->SetResume(false);
  ASSERT_EQ(Spill(source, Out(), kPart), 0) << op->FailureText();
  EXPECT_EQ(op->ResumeNote(), "");
  ExpectAsUninterrupted();
  // A cancel (rather than an interruption) leaves nothing, as before.
  op->SetResume(true);
  test::RemoveAll(dir / "out");
  test::MakeFolder(dir / "out");
  test::CallAt(20, [] { g_pOperation->Cancel(); });
  EXPECT_EQ(Spill(source, Out(), kPart), OP_CANCELLED);
  platform::ResetSys();
  EXPECT_TRUE(List(dir / "out").empty());
}

}  // namespace
}  // namespace varo
