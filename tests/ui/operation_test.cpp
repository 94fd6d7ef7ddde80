// The action button through start, pause, resume and completion; closing; outputs on disk.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>

#include "engine/failure.h"
#include "platform/lock_file.h"
#include "tests/ui/operation_fixture.h"
#include "ui/figures.h"
#include "ui/resource.h"
#include "ui/texts.h"
#include "window/task.h"

namespace varo::test {
namespace {
TEST_F(Operation, ASecondPressRightAfterTheStartPausesTheNewWorker) {
  const std::string base = PrepareSpill();
  // Both presses before the started notice is handled.
  driver::PressButton(dlg, IDC_START);
  driver::PressButton(dlg, IDC_START);
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_SUSPENDED);
  EXPECT_EQ(Text(IDC_START), "Continue");
  EXPECT_EQ(Status(), "Spill suspended");
  // The started notice then shows the real state.
  Idle(50);
  EXPECT_EQ(Text(IDC_START), "Continue");
  EXPECT_EQ(Status(), "Spill suspended");
  EXPECT_EQ(dlg.m_nCompleted, 0);
  Click(IDC_START);
  EXPECT_EQ(Text(IDC_START), "Stop");
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(dlg.m_nCompleted, 1);
  EXPECT_EQ(Status(), "Operation complete");
  ExpectFragments(base, kPart, 3);
}

// A split and a join through start, pause, resume and completion: the button and the
// status line say where each one is, and what only one of them shows is checked beside.
TEST_F(Operation, SpillAndBuildThroughPauseResumeAndCompletion) {
  std::string base;
  int mask = 0;
  struct Case {
    std::string verb;
    std::function<void()> prepare;
    uint64_t holdAfter;
    // While it runs held; paused and held; paused and let go; once complete.
    std::function<void()> running, paused, released, done;
  } cases[] = {
      {"Spill",
       [&] {
         base = PrepareSpill();
         mask = MaskOf(dlg);
       },
       kPart,
       [&] {
         // The locked fields look locked: the window's grey behind them, not a field's white.
         for (int id : {IDC_SOURCE, IDC_SIZE}) {
           EXPECT_TRUE(dlg.IsItemReadOnly(id)) << id;
           EXPECT_TRUE(driver::LooksLocked(dlg, id)) << id;
         }
         // Fragment 0 is done: the progress bar shows it, with its text, and so does the title.
         EXPECT_TRUE(WaitFor([&] { return dlg.ProgressPermyriad(IDC_PROGRESS) > 0; }, 5000));
         EXPECT_LT(dlg.ProgressPermyriad(IDC_PROGRESS), 10000);
         const std::string bar = dlg.ProgressText(IDC_PROGRESS);
         std::smatch m;
         ASSERT_TRUE(std::regex_match(bar, m, std::regex(R"((\d+)%  \d+\.\d [KMG]?i?B/s  \d+:\d\d left)"))) << bar;
         EXPECT_EQ(std::stoi(m[1]), dlg.ProgressPermyriad(IDC_PROGRESS) / 100) << bar;
         EXPECT_EQ(dlg.GetWindowText(), m[1].str() + "% - Varo v 2.1");
         EXPECT_EQ(driver::Caption(dlg), m[1].str() + "% - Varo v 2.1");
       },
       [] {},
       [&] {
         const int paused = dlg.ProgressPermyriad(IDC_PROGRESS);
         EXPECT_GT(paused, 0);
         // Paused, the bar no longer claims a speed or a time left, however long it waits:
         // not once the worker sits at its pause point and all it said before is shown.
         const std::string pausedBar = std::to_string(paused / 100) + "%  paused";
         EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), pausedBar);
         EXPECT_TRUE(WaitFor([&] { return dlg.m_op.Gate().Waiting() > 0; }, 20000)) << "the worker never reached its pause point";
         Idle(0);
         EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), pausedBar);
       },
       [&] {
         // A full bar after a success, saying what was written; the title without the percent.
         EXPECT_EQ(dlg.ProgressPermyriad(IDC_PROGRESS), 10000);
         EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Wrote 3 fragments, 2 recovery files and big.bin.@sha256");
         EXPECT_EQ(driver::Caption(dlg), "Varo v 2.1");
         EXPECT_EQ(MaskOf(dlg), mask);  // the fields' own mask again
         EXPECT_FALSE(driver::LooksLocked(dlg, IDC_SOURCE));
         ExpectFragments(base, kPart, 3);

         // A second press after completion starts anew with the same source and folder.
         Remove(base + "2");
         Click(IDC_START);
         ASSERT_TRUE(WaitDone(2));
         ExpectFragments(base, kPart, 3);

         // Another source: the bar no longer shows the finished job beside "Source file ready".
         Retype(IDC_SOURCE, base + "1");
         EXPECT_EQ(Status(), "Source file ready");
         EXPECT_EQ(Text(IDC_START), "Build");
         EXPECT_EQ(dlg.ProgressPermyriad(IDC_PROGRESS), 0);
         EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "");
       }},
      {"Build",
       [&] {
         PrepareBuild();
         ChooseSource(dir / "parts/big.bin.@1");
         EXPECT_EQ(Text(IDC_START), "Build");
         EXPECT_EQ(MaskOf(dlg), MASK_BUILD_READY & 0x7F);
         Fill(IDC_FOLDER, dir / "whole");
       },
       0,
       [] {},
       [&] {
         AnswerQuestions(platform::IDNO);
         CloseBox();
         EXPECT_EQ(questions, std::vector<std::string>{"A join is in progress. Stop it and close the window?"});
         EXPECT_FALSE(dlg.IsEnded());
       },
       [] {},
       [&] {
         // The bar says what the batch run would print of the check.
         EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), "Not verified: no checksum list");
         EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/big.bin"), source));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    questions.clear();
    c.prepare();
    HoldAfter(c.holdAfter);
    Click(IDC_START);
    ASSERT_TRUE(WaitHeld());
    Idle(0);
    EXPECT_EQ(Text(IDC_START), "Stop");
    EXPECT_EQ(Status(), c.verb + " in progress");
    EXPECT_EQ(dlg.m_op.State(), OPSTATE_RUNNING);
    c.running();

    Click(IDC_START);
    EXPECT_EQ(Text(IDC_START), "Continue");
    EXPECT_EQ(Status(), c.verb + " suspended");
    EXPECT_EQ(dlg.m_op.State(), OPSTATE_SUSPENDED);
    c.paused();
    Release();
    c.released();

    Click(IDC_START);
    EXPECT_EQ(Text(IDC_START), "Stop");
    EXPECT_EQ(Status(), c.verb + " in progress");
    ASSERT_TRUE(WaitDone(dlg.m_nCompleted + 1));
    EXPECT_EQ(Text(IDC_START), c.verb);
    EXPECT_EQ(Status(), "Operation complete");
    c.done();
  }
}

TEST_F(Operation, AVerifiedJoinSaysSoOnTheBar) {
  WriteFile(dir / "s.bin", Pattern(3000));
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Wrote 3 fragments, 2 recovery files and s.bin.@sha256");
  Remove(dir / "s.bin");
  ChooseSource(dir / "s.bin.@0");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(Status(), "Operation complete");
  EXPECT_EQ(dlg.ProgressPermyriad(IDC_PROGRESS), 10000);
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), "Verified 3 fragments against s.bin.@sha256");
  EXPECT_EQ(dlg.ItemToolTip(IDC_PROGRESS), "");  // shown whole
  EXPECT_EQ(driver::AccessibleOf(dlg, IDC_PROGRESS).description, "Verified 3 fragments against s.bin.@sha256");
}

// A destination that is not there: the start asks whether to make it, No by default,
// and only Yes makes it (with the folders above it); one in a file's way since is said so.
TEST_F(Operation, AMissingDestinationIsMadeOnlyWhenTheUserSaysSo) {
  source = Pattern(3000);
  WriteFile(dir / "s.bin", source);
  ChooseSource(dir / "s.bin");
  PickUnit(UNIT_BYTE);
  Retype(IDC_SIZE, "1000");
  Fill(IDC_FOLDER, dir / "new/sub");
  EXPECT_EQ(Status(), "Folder not found");
  EXPECT_EQ(MaskOf(dlg), MASK_SPILL_READY & 0x7F);
  const std::string question = "The folder " + dir / "new/sub" + " does not exist. Create it?";

  // The real question, read as a screen reader reads it and answered by keys alone.
  driver::Question seen = driver::PressWithTheRealQuestion(dlg, IDC_START, false, 15000);
  EXPECT_TRUE(seen.asked);
  EXPECT_FALSE(seen.rescued) << "Enter did not answer the question";
  for (const std::string& read : {question, std::string("Да"), std::string("Нет")})
    EXPECT_NE(std::find(seen.read.begin(), seen.read.end(), read), seen.read.end())
        << read << " " << ::testing::PrintToString(seen.read);
  EXPECT_EQ(Status(), "Spill not started: no folder " + dir / "new/sub");
  EXPECT_FALSE(Exists(dir / "new")) << "Enter answers No";
  EXPECT_EQ(dlg.m_nCompleted, 0);

  seen = driver::PressWithTheRealQuestion(dlg, IDC_START, true, 15000);
  EXPECT_TRUE(seen.asked);
  EXPECT_FALSE(seen.rescued) << "Tab and Enter did not answer the question";
  ASSERT_TRUE(WaitDone()) << Status();
  EXPECT_EQ(Status(), "Operation complete");
  ExpectFragments(dir / "new/sub/s.bin.@", 1000, 3);
  EXPECT_EQ(Text(IDC_FOLDER), dir / "new/sub");

  // A Build asks the same; a file put where the folder goes since the check fails it.
  Retype(IDC_SOURCE, dir / "new/sub/s.bin.@0");
  Fill(IDC_FOLDER, dir / "joined");
  EXPECT_EQ(MaskOf(dlg), MASK_BUILD_READY & 0x7F);
  WriteFile(dir / "joined", "in the way");
  questions.clear();
  AnswerQuestions(platform::IDYES);
  Click(IDC_START);
  EXPECT_EQ(questions, std::vector<std::string>{"The folder " + dir / "joined" + " does not exist. Create it?"});
  EXPECT_EQ(Status(), "Folder not created: " + dir / "joined");
  EXPECT_EQ(ReadFile(dir / "joined"), "in the way");
  Remove(dir / "joined");
  questions.clear();
  AnswerQuestions(platform::IDNO);
  Click(IDC_START);
  EXPECT_EQ(Status(), "Build not started: no folder " + dir / "joined");
  AnswerQuestions(platform::IDYES);
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2)) << Status();
  EXPECT_TRUE(SameBytes(ReadFile(dir / "joined/s.bin"), source));
}

// The close question is open when the job ends by itself: it goes, the window stays with
// the outcome, and a close afterwards asks nothing.
TEST_F(Operation, TheCloseQuestionIsWithdrawnWhenTheJobEnds) {
  PrepareSpill();
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  // The job runs to its end while the question is open.
  const driver::Question seen = driver::CloseWithTheRealQuestion(dlg, [this] { Release(); }, 15000);
  EXPECT_TRUE(seen.asked);
  EXPECT_FALSE(seen.rescued) << "the question stayed after the job had ended";
  // A screen reader reads the question and its buttons.
  for (const char* read : {text::kSpillCloseQuestion, "Да", "Нет"})
    EXPECT_NE(std::find(seen.read.begin(), seen.read.end(), read), seen.read.end()) << read << " " << ::testing::PrintToString(seen.read);
  EXPECT_EQ(dlg.m_nCompleted, 1);
  EXPECT_FALSE(dlg.IsEnded());
  EXPECT_EQ(Status(), "Operation complete");
  // Focus back in the size field, as it comes back with the window, leaves the outcome.
  Focus(IDC_BROWSE_SOURCE);
  Focus(IDC_SIZE);
  EXPECT_EQ(Status(), "Operation complete");
  ExpectFragments(dir / "out/big.bin.@", kPart, 3);
  RefuseQuestions();
  CloseBox();
  EXPECT_TRUE(dlg.IsEnded());
}

// Parts of several copy steps, so that a close can fall inside one with steps to go.
constexpr size_t kLongPart = (32u << 20) + 1024;

TEST_F(Operation, TheTimeSpentWaitingForAnotherRunCountsNeitherInTheSpeedNorInTheTimeLeft) {
  PrepareSpill();
  platform::LockFile other;
  ASSERT_EQ(other.TryAcquire(dir / "out/big.bin.@lock"), 0);
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitFor([&] { return Status() == "Waiting for another run on big.bin in " + (dir / "out"); }, 5000))
      << Status();
  Idle(3000);
  other.Release();
  ASSERT_TRUE(WaitHeld());
  ASSERT_TRUE(WaitFor([&] { return dlg.ProgressPermyriad(IDC_PROGRESS) > 0; }, 5000));
  // A third of the job done in a moment leaves moments, not twice the wait.
  const std::string bar = dlg.ProgressText(IDC_PROGRESS);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(bar, m, std::regex(R"(\d+%  \d+\.\d [KMG]?i?B/s  (\d+):(\d\d) left)"))) << bar;
  EXPECT_LT(std::stoi(m[1]) * 60 + std::stoi(m[2]), 3) << bar;
  Release();
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status(), "Operation complete");
}

TEST_F(Operation, TheBarShowsNoEstimateUntilItMeansSomething) {
  WriteFile(dir / "large.bin", Pattern(100u << 20));
  dlg.m_op.SetRecovery(0);
  ChooseSource(dir / "large.bin");
  PickUnit(2);
  Retype(IDC_SIZE, "50");
  // Held after the first copy step, a few percent of the job.
  HoldAfter(1);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  ASSERT_TRUE(WaitFor([&] { return dlg.ProgressPermyriad(IDC_PROGRESS) > 0; }, 5000));
  Idle(200);
  ASSERT_LT(dlg.SecondsRunning(), 1.0) << "too slow a machine to see the first second";
  const int percent = dlg.ProgressPermyriad(IDC_PROGRESS) / 100;
  ASSERT_LT(percent, 5);
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), std::to_string(percent) + "%");
  // After a second the figures stand, though nothing more was copied.
  EXPECT_TRUE(WaitFor([&] { return dlg.ProgressText(IDC_PROGRESS).find(" left") != std::string::npos; }, 3000))
      << dlg.ProgressText(IDC_PROGRESS);
  EXPECT_GE(dlg.SecondsRunning(), 1.0);
  AnswerQuestions(platform::IDYES);
  CloseBox();
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_FALSE(Exists(dir / "large.bin.@0"));
}

TEST_F(Operation, ClosingWhilePausedLeavesNothingOfItsSet) {
  PrepareLongSpill();
  HoldAfter(kLongPart + (16u << 20));  // inside fragment 1
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  Click(IDC_START);
  ASSERT_EQ(Text(IDC_START), "Continue");
  Release();  // the worker goes on to its next pause point and waits there
  // Escape does nothing meanwhile; the window menu's close asks, and No goes on.
  Press(IDC_SOURCE, driver::Key::Escape);
  EXPECT_FALSE(dlg.IsEnded());
  AnswerQuestions(platform::IDNO);
  dlg.OnSysCommand(platform::SC_CLOSE);
  EXPECT_FALSE(dlg.IsEnded());
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_SUSPENDED);
  EXPECT_EQ(Text(IDC_START), "Continue");
  // Yes stops it and closes.
  AnswerQuestions(platform::IDYES);
  dlg.OnSysCommand(platform::SC_CLOSE);
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(questions, std::vector<std::string>(2, "A split is in progress. Stop it and close the window?"));
  dlg.Destroy();
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  // Fragment 0 takes its name last: a cancelled split leaves nothing of its set.
  ExpectFragments(dir / "out/big.bin.@", kLongPart, 0);
}

TEST_F(Operation, ClosingWhileRunningLeavesNoPartialFile) {
  PrepareLongSpill();
  HoldAfter(16u << 20);  // inside fragment 0
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_RUNNING);
  Press(IDC_SOURCE, driver::Key::Escape);
  EXPECT_FALSE(dlg.IsEnded());
  // The close box: No goes on.
  AnswerQuestions(platform::IDNO);
  CloseBox();
  EXPECT_FALSE(dlg.IsEnded());
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_RUNNING);
  // Yes; the held write is let go by the cancel.
  AnswerQuestions(platform::IDYES);
  CloseBox();
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(questions, std::vector<std::string>(2, "A split is in progress. Stop it and close the window?"));
  dlg.Destroy();
  ExpectFragments(dir / "out/big.bin.@", kLongPart, 0);
}

TEST_F(Operation, WhenIdleEscapeAndTheCloseBoxCloseWithoutAQuestion) {
  for (const bool escape : {true, false}) {
    if (escape)
      Press(IDC_SOURCE, driver::Key::Escape);
    else
      CloseBox();
    EXPECT_TRUE(dlg.IsEnded()) << escape;
    dlg.Destroy();
    Open();
  }
  // A window made anew still hears of its operations' end.
  WriteFile(dir / "s.bin", "0123456789");
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(IDC_SIZE, "4");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status(), "Operation complete");
}

TEST_F(Operation, NothingTypedChosenOrDroppedReachesARunningOrPausedJob) {
  const std::string base = PrepareSpill();
  const int mask = MaskOf(dlg);
  WriteFile(dir / "other.bin", "0123456789");
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  Idle(0);
  const std::string shown[] = {Text(IDC_SOURCE), Text(IDC_FOLDER), Text(IDC_SIZE), Text(IDC_UNIT)};
  platform::SetFileDialogAnswer([](platform::FileDialog&) {
    ADD_FAILURE() << "a chooser opened";
    return platform::IDCANCEL;
  });
  for (const bool paused : {false, true}) {
    if (paused) Click(IDC_START);
    const std::string status = paused ? "Spill suspended" : "Spill in progress";
    const std::string button = paused ? "Continue" : "Stop";
    ASSERT_EQ(Status(), status);
    EXPECT_EQ(MaskOf(dlg), MASK_OPERATION) << paused;
    Type(IDC_SOURCE, "x");
    Press(IDC_SOURCE, driver::Key::Backspace);
    Type(IDC_FOLDER, "x");
    Type(IDC_SIZE, "7");
    Press(IDC_UNIT, driver::Key::Up);
    Click(IDC_BROWSE_SOURCE);
    Click(IDC_BROWSE_FOLDER);
    Drop(dir / "other.bin");
    const std::string now[] = {Text(IDC_SOURCE), Text(IDC_FOLDER), Text(IDC_SIZE), Text(IDC_UNIT)};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(now[i], shown[i]) << paused << i;
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(Text(IDC_START), button);
    EXPECT_TRUE(dlg.IsItemEnabled(IDC_START));
    // The size field's focus shows no figure over the job's status.
    Focus(IDC_SIZE);
    EXPECT_EQ(Status(), status);
  }
  Release();
  Click(IDC_START);  // Continue
  EXPECT_EQ(Text(IDC_START), "Stop");
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status(), "Operation complete");
  EXPECT_EQ(MaskOf(dlg), mask);
  ExpectFragments(base, kPart, 3);
  // The fields work again.
  Drop(dir / "other.bin");
  EXPECT_EQ(Text(IDC_SOURCE), dir / "other.bin");
}

// Whatever a press leads to, the bar no longer shows the last job's result beside it.
TEST_F(Operation, ANewOutcomeClearsTheLastResult) {
  PrepareBuild();
  ChooseSource(dir / "parts/big.bin.@0");
  Fill(IDC_FOLDER, dir / "whole");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(dlg.ShownText(IDC_PROGRESS), "Not verified: no checksum list");
  AnswerQuestions(platform::IDNO);
  Click(IDC_START);
  ASSERT_EQ(Status(), "Build not started: kept the existing big.bin");
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), "");
  EXPECT_EQ(dlg.ProgressPermyriad(IDC_PROGRESS), 0);

  WriteFile(dir / "s.bin", Pattern(3000));
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  ASSERT_NE(dlg.ShownText(IDC_PROGRESS), "");
  Retype(IDC_SIZE, "abc");
  Click(IDC_START);
  ASSERT_EQ(Status().rfind("Incorrect value", 0), 0u) << Status();
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), "");
}

TEST_F(Operation, ReplacingAnExistingFileIsAskedFirst) {
  PrepareBuild();
  WriteFile(dir / "whole/big.bin", "an older version");
  ChooseSource(dir / "parts/big.bin.@0");
  Fill(IDC_FOLDER, dir / "whole");
  const std::string question = "big.bin already exists in " + dir / "whole" + ". Replace it?";
  AnswerQuestions(platform::IDNO);
  Click(IDC_START);
  EXPECT_EQ(questions, std::vector<std::string>{question});
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  EXPECT_EQ(Status(), "Build not started: kept the existing big.bin");
  EXPECT_EQ(Text(IDC_START), "Build");
  EXPECT_EQ(MaskOf(dlg), MASK_BUILD_READY & 0x7F);
  Idle(50);
  EXPECT_EQ(dlg.m_nCompleted, 0);
  EXPECT_EQ(ReadFile(dir / "whole/big.bin"), "an older version");
  EXPECT_EQ(List(dir / "whole"), std::vector<std::string>{"big.bin"});
  AnswerQuestions(platform::IDYES);
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(questions, std::vector<std::string>(2, question));
  EXPECT_EQ(Status(), "Operation complete");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/big.bin"), source));
  // No file of that name: no question.
  Remove(dir / "whole/big.bin");
  RefuseQuestions();
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/big.bin"), source));

  // A fragment named without a folder: the question names the current folder in full.
  std::optional<InFolder> inParts(std::in_place, dir / "parts");
  WriteFile(dir / "parts/big.bin", "beside the fragments");
  Retype(IDC_SOURCE, "big.bin.@0");
  EXPECT_EQ(Text(IDC_FOLDER), ".");
  questions.clear();
  AnswerQuestions(platform::IDNO);
  Click(IDC_START);
  inParts.reset();
  EXPECT_EQ(questions, std::vector<std::string>{"big.bin already exists in " + dir / "parts" + ". Replace it?"});
  EXPECT_EQ(ReadFile(dir / "parts/big.bin"), "beside the fragments");
}

TEST_F(Operation, AVolumeOfASetCutByAnotherToolReadsBuild) {
  source = Pattern((5u << 19) + 5);
  MakeFolder(dir / "parts");
  for (size_t i = 0; i < 3; ++i) {
    std::string name = "film.mkv.00";
    name += std::to_string(i + 1);
    WriteFile(dir / ("parts/" + name), source.substr(i * kPart, kPart));
  }
  WriteFile(dir / "parts/film.mkv", "an older version");
  ChooseSource(dir / "parts/film.mkv.002");
  EXPECT_EQ(Text(IDC_START), "Build");
  EXPECT_EQ(Text(IDC_FOLDER), dir / "parts");
  EXPECT_EQ(MaskOf(dlg), MASK_BUILD_READY & 0x7F);
  AnswerQuestions(platform::IDNO);
  Click(IDC_START);
  EXPECT_EQ(questions, std::vector<std::string>{"film.mkv already exists in " + dir / "parts" + ". Replace it?"});
  EXPECT_EQ(Status(), "Build not started: kept the existing film.mkv");
  AnswerQuestions(platform::IDYES);
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status(), "Operation complete");
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Not verified: no checksum list");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "parts/film.mkv"), source));

  // RAR volumes are refused before any question, and nothing is written.
  MakeFolder(dir / "rar");
  WriteFile(dir / "rar/old.001", std::string("Rar!\x1a\x07\x00", 7));
  WriteFile(dir / "rar/old.002", "more");
  WriteFile(dir / "rar/old", "an older version");
  questions.clear();
  ChooseSource(dir / "rar/old.002");
  EXPECT_EQ(Text(IDC_START), "Build");
  Click(IDC_START);
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(Status(), "Operation failed: old.001 is the first volume of a RAR archive: open it with an archiver");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  EXPECT_EQ(List(dir / "rar"), (std::vector<std::string>{"old", "old.001", "old.002"}));
  EXPECT_EQ(ReadFile(dir / "rar/old"), "an older version");

  // Alone, a numbered name is an ordinary file to split.
  MakeFolder(dir / "lone");
  WriteFile(dir / "lone/notes.001", "x");
  ChooseSource(dir / "lone/notes.001");
  EXPECT_EQ(Text(IDC_START), "Spill");
}

TEST_F(Operation, FragmentsForEachUnit) {
  // The units' parts alone: recovery data for 1954 parts of 1536 bytes takes long under
  // the thread checker, and recovery_test.cpp covers it.
  dlg.m_op.SetRecovery(0);
  source = Pattern(3000000);
  WriteFile(dir / "s.bin", source);
  // Every fragment but the last is one part.
  struct Case {
    int unit;
    std::string figure;
    size_t part, last;
  } cases[] = {
      {0, "750000", 750000, 750000},
      {1, "1000.5", 1024512, 950976},
      {2, "1.5", 1572864, 1427136},
      {3, "2.", 1457152, 85696},
      {4, "3", 1000000, 1000000},
      {4, "7", 428572, 428568},
      {0, "1048576", 1048576, 902848},  // read whole, not cut to six characters
      {1, "1,5", 1536, 192},            // a decimal comma
  };
  int done = 0;
  for (const Case& c : cases) {
    const std::string out = dir / ("out" + std::to_string(done));
    MakeFolder(out);
    ChooseSource(dir / "s.bin");
    Fill(IDC_FOLDER, out);
    PickUnit(c.unit);
    Fill(IDC_SIZE, c.figure);
    Click(IDC_START);
    ASSERT_TRUE(WaitDone(++done)) << c.figure;
    EXPECT_EQ(Status(), "Operation complete") << c.figure;
    const size_t count = (source.size() - c.last) / c.part + 1;
    auto name = [&](size_t i) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "%zx", i);
      return out + kSep + "s.bin.@" + hex;
    };
    for (size_t i = 0; i < count; ++i)
      ASSERT_TRUE(SameBytes(ReadFile(name(i)), source.substr(i * c.part, i + 1 < count ? c.part : c.last))) << c.figure << " " << i;
    EXPECT_FALSE(Exists(name(count))) << c.figure;
  }
}

// Before the start the bar says what the split's recovery data will take, and the split
// then writes that much: by default never more than about a third of the set, also for
// a file left in one fragment because its figure was never typed.
TEST_F(Operation, TheBarTellsBeforeTheStartWhatTheRecoveryDataWillTake) {
  MakeFolder(dir / "out");
  struct Case {
    size_t mib;
    const char* figure;  // null: the figure shown for the file, never typed
    unsigned choice;     // of the window menu: none, the default, 2 and 3 fragments
    size_t fragments;
    bool aThird;  // at most about a third of the set; otherwise what was asked for
  } cases[] = {
      {3, nullptr, 1, 1, true}, {2, "1", 1, 2, true},     {4, "1", 1, 4, true},
      {3, nullptr, 3, 1, false}, {2, "1", 0, 2, true},
  };
  int done = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mib) + " MiB, figure " + (c.figure ? c.figure : "never typed") + ", choice " +
                 std::to_string(c.choice));
    source = Pattern(c.mib << 20);
    WriteFile(dir / "s.bin", source);
    // Typed or not, the menu is the last thing touched or the figure is.
    if (c.figure) dlg.OnSysCommand(IDM_RECOVERY + 16 * c.choice);
    ChooseSource(dir / "s.bin");
    Fill(IDC_FOLDER, dir / "out");
    PickUnit(UNIT_MEGABYTE);
    if (c.figure) Retype(IDC_SIZE, c.figure);
    if (!c.figure) dlg.OnSysCommand(IDM_RECOVERY + 16 * c.choice);
    const std::string told = dlg.ProgressText(IDC_PROGRESS);
    EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), told) << "drawn whole";
    Click(IDC_START);
    ASSERT_TRUE(WaitDone(++done)) << Status();
    ASSERT_EQ(Status(), "Operation complete");
    uint64_t written = 0;
    size_t fragments = 0;
    for (const std::string& name : List(dir / "out")) {
      const bool recovery = name.size() > 5 && name.compare(name.size() - 5, 5, ".par2") == 0;
      if (recovery) written += FileSize(dir / ("out/" + name));
      if (!recovery && name != "s.bin.@sha256") ++fragments;
      Remove(dir / ("out/" + name));
    }
    EXPECT_EQ(fragments, c.fragments);
    EXPECT_EQ(told, written ? "+" + SizeText(written, true) + " recovery data" : std::string("No recovery data"));
    if (c.choice == 0) EXPECT_EQ(written, 0u);
    else if (c.aThird) EXPECT_LE(written, source.size() / 3 + 4096);
    else EXPECT_GE(written, source.size());
  }
}

TEST_F(Operation, RefusedStarts) {
  WriteFile(dir / "s.bin", Pattern(1000));
  ChooseSource(dir / "s.bin");
  // The status line says what the design says; why, as the command line says it, is
  // its tooltip and what a screen reader reads with it.
  struct Case {
    int unit;
    std::string figure;
    std::string reason;
  } cases[] = {
      {0, "", "no size given"},
      {0, "0", "the size must be greater than 0"},
      {0, "-5", "the size must be greater than 0"},
      {0, "abc", "\"abc\" is not a number"},
      {1, "Many", "\"Many\" is not a number"},
      {0, "9e9999", "\"9e9999\" is out of range"},
      {0, "nan", "\"nan\" is not a number"},
      {0, "9e30", "\"9e30\" is out of range"},
      {0, "10x", "unknown unit \"x\" (use b, k, m, g, f or p)"},
      {0, "1 000", "\"1 000\" has a blank inside the number"},
      {0, "1.5kilo", "unknown unit \"kilo\" (use b, k, m, g, f or p)"},
      {2, "1e-320", "a fragment must hold at least 1 byte"},
  };
  for (const Case& c : cases) {
    PickUnit(c.unit);
    Fill(IDC_SIZE, c.figure);
    Click(IDC_START);
    EXPECT_EQ(Status(), "Incorrect value") << c.figure;
    EXPECT_EQ(driver::ToolTip(dlg, IDC_STATUS), c.reason) << c.figure;
    EXPECT_EQ(driver::AccessibleOf(dlg, IDC_STATUS).description, c.reason) << c.figure;
    EXPECT_EQ(Text(IDC_SIZE), c.figure);
  }
  // An empty source in floppies reads back as 0.
  WriteFile(dir / "empty.bin", "");
  ChooseSource(dir / "empty.bin");
  EXPECT_EQ(Text(IDC_SIZE), "0.000");
  EXPECT_EQ(driver::ToolTip(dlg, IDC_STATUS), "") << "the next text takes the reason away";
  Click(IDC_START);
  EXPECT_EQ(Status(), "Incorrect value");
  EXPECT_EQ(driver::ToolTip(dlg, IDC_STATUS), "the size must be greater than 0");
  // A source gone since it was accepted.
  ChooseSource(dir / "s.bin");
  Remove(dir / "s.bin");
  Click(IDC_START);
  EXPECT_EQ(Status(), "Source file not found");
  EXPECT_EQ(MaskOf(dlg), MASK_SOURCE_ONLY & 0x7F);
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  EXPECT_FALSE(Exists(dir / "varo.mru"));
  for (const std::string& name : List(dir.Path())) EXPECT_EQ(name.find(".@"), std::string::npos);
}

TEST_F(Operation, WhatTheDestinationCannotHoldIsSaidBeforeAnythingStarts) {
  WriteFile(dir / "big.iso", "");
  Resize(dir / "big.iso", 5ull << 30);
  MakeFolder(dir / "stick");
  SeeAFatStick();
  ChooseSource(dir / "big.iso");
  Fill(IDC_FOLDER, dir / "stick");
  PickUnit(2);
  Retype(IDC_SIZE, "4096");
  Click(IDC_START);
  EXPECT_EQ(Status(), "Operation failed: " + (dir / "stick") +
                          " holds files up to 4 GiB - 1 byte (FAT32); choose parts of at most 4095 MB");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  EXPECT_EQ(Text(IDC_START), "Spill");
  EXPECT_TRUE(IsEmptyFolder(dir / "stick"));
}

TEST_F(Operation, ABuildRepairsFromRecoveryDataAndSaysSo) {
  const std::string data = Pattern(5000);
  WriteFile(dir / "s.bin", data);
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(Status(), "Operation complete");
  ASSERT_TRUE(Exists(dir / "s.bin.@.par2")) << "the window's splits write recovery data by default";
  Remove(dir / "s.bin");
  Remove(dir / "s.bin.@3");
  ChooseSource(dir / "s.bin.@sha256");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(Status(), "Repaired s.bin.@3 from recovery data; Operation complete");
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Verified 5 fragments against s.bin.@sha256");
  EXPECT_TRUE(ReadFile(dir / "s.bin") == data);
  EXPECT_FALSE(Exists(dir / "s.bin.@3")) << "a join leaves the set as it found it";
  // Scattered damage in two fragments: told in one clause, the completion still in view.
  Remove(dir / "s.bin");
  WriteFile(dir / "s.bin.@3", data.substr(3000, 1000));
  for (const char* name : {"s.bin.@1", "s.bin.@4"}) {
    std::string part = ReadFile(dir / name);
    part[10] = static_cast<char>(part[10] ^ 1);
    WriteFile(dir / name, part);
  }
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(3));
  EXPECT_EQ(Status(), "Repaired 2 fragments from recovery data; Operation complete");
  EXPECT_TRUE(ReadFile(dir / "s.bin") == data);
}

// Where only a join in place fits, the window offers it, No by default; Yes uses the set up.
TEST_F(Operation, OffersAJoinInPlaceWhereOnlyThatFits) {
  const std::string data = Pattern(6 << 20, 43);
  WriteFile(dir / "s.bin", data);
  MakeFolder(dir / "parts");
  MakeFolder(dir / "whole");
  ChooseSource(dir / "s.bin");
  Fill(IDC_FOLDER, dir / "parts");
  PickUnit(2);
  Retype(IDC_SIZE, "1");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(Status(), "Operation complete");
  const std::vector<std::string> set = List(dir / "parts");
  SeeASmallDisk();
  ChooseSource(dir / "parts/s.bin.@2");
  Fill(IDC_FOLDER, dir / "whole");
  const std::string figures = (dir / "whole") + " has 3 MB free, the join needs 6 MB; in place, removing each "
                              "fragment once it is in, 1 MB, which fits";
  for (int answer : {platform::IDNO, platform::IDYES}) {
    std::vector<platform::MessageBoxRequest> asked;
    platform::SetMessageBoxAnswer([&](const platform::MessageBoxRequest& request) {
      asked.push_back(request);
      return answer;
    });
    Click(IDC_START);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, figures + "\n\nJoin in place? Each fragment is removed as soon as it is in the joined "
                                       "file; the checksum list and the recovery files go at the end.");
    EXPECT_TRUE(asked[0].type & platform::MB_DEFBUTTON2) << "Yes uses the set up: not the default";
    if (answer == platform::IDNO) {
      EXPECT_EQ(Status(), "Operation failed: " + figures);
      EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
      EXPECT_EQ(List(dir / "parts"), set);
      EXPECT_TRUE(IsEmptyFolder(dir / "whole"));
    } else {
      ASSERT_TRUE(WaitDone(2)) << Status();
      EXPECT_EQ(Status(), "Operation complete");
      EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/s.bin"), data));
      EXPECT_TRUE(IsEmptyFolder(dir / "parts"));
      EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Verified 6 fragments against s.bin.@sha256 and joined them in "
                                                "place; removed s.bin.@sha256 and 3 recovery files");
    }
  }
  RefuseQuestions();
}

// The check before the start counts the set the join will take: the one its list names.
TEST_F(Operation, TheCheckBeforeTheStartCountsTheSetTheJoinTakes) {
  const std::string data = Pattern(3 << 20, 41);
  WriteFile(dir / "s.bin", data);
  MakeFolder(dir / "parts");
  MakeFolder(dir / "whole");
  ChooseSource(dir / "s.bin");
  Fill(IDC_FOLDER, dir / "parts");
  PickUnit(2);
  Retype(IDC_SIZE, "1");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(Status(), "Operation complete");
  SeeASmallDisk();
  ChooseSource(dir / "parts/s.bin.@0");
  Fill(IDC_FOLDER, dir / "whole");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2)) << Status();
  EXPECT_EQ(Status(), "Operation complete");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/s.bin"), data));
  // A fragment of an older, longer split that the list does not name: the set's fault,
  // which the join tells, not a want of room.
  WriteFile(dir / "parts/s.bin.@3", Pattern(1 << 20, 42));
  Remove(dir / "whole/s.bin");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(3)) << Status();
  EXPECT_EQ(Status(), "Operation failed: s.bin.@3 is not in s.bin.@sha256");
  EXPECT_TRUE(IsEmptyFolder(dir / "whole"));
  // Without a list all four count, and do not fit.
  Remove(dir / "parts/s.bin.@sha256");
  Remove(dir / "whole/s.bin");
  Click(IDC_START);
  EXPECT_EQ(Status(), "Operation failed: " + (dir / "whole") + " has 3 MB free, the join needs 4 MB");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  EXPECT_TRUE(IsEmptyFolder(dir / "whole"));
}

TEST_F(Operation, AFailedWorkerShowsWhy) {
  WriteFile(dir / "s.bin", Pattern(3000));
  MakeFolder(dir / "s.bin.@1");  // fragment 1 cannot be created
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status().rfind("Operation failed: ", 0), 0u) << Status();
  EXPECT_EQ(Text(IDC_START), "Spill");
  // The bar empties after a failure.
  EXPECT_EQ(dlg.ProgressPermyriad(IDC_PROGRESS), 0);
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "");
  EXPECT_EQ(driver::Caption(dlg), "Varo v 2.1");
  EXPECT_FALSE(Exists(dir / "s.bin.@0")) << "the name in the way is found before anything is written";

  // A damaged set: the status line tells which fragment, as a batch run does.
  Remove(dir / "s.bin.@1");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  ASSERT_EQ(Status(), "Operation complete");
  Remove(dir / "s.bin");
  WriteFile(dir / "s.bin.@2", "another file");
  // Without the recovery data that would rebuild it.
  for (const std::string& name : List(dir.Path()))
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".par2") == 0) Remove(dir / name);
  ChooseSource(dir / "s.bin.@sha256");
  EXPECT_EQ(Text(IDC_START), "Build");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(3));
  EXPECT_EQ(Status(), "Operation failed: s.bin.@2 is damaged: its checksum does not match s.bin.@sha256");
  EXPECT_FALSE(Exists(dir / "s.bin"));
}

// A failure text wider than the status line keeps its wording and the ends of its names;
// the whole text is the line's tooltip.
TEST_F(Operation, ALongFailureTextKeepsWhatMatters) {
  const std::string name = "a-rather-long-name-of-a-film-from-the-holidays.bin";
  WriteFile(dir / name, Pattern(3000));
  // A set without recovery data, so that the join fails.
  dlg.m_op.SetRecovery(0);
  ChooseSource(dir / name);
  PickUnit(0);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  Remove(dir / name);
  Remove(dir / (name + ".@2"));
  ChooseSource(dir / (name + ".@0"));
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  const std::string whole = "Operation failed: " + name + ".@2 is missing (" + name + ".@sha256 lists 3 fragments)";
  EXPECT_EQ(Status(), whole);
  const std::string shown = dlg.ShownText(IDC_STATUS);
  EXPECT_EQ(driver::Shown(dlg, IDC_STATUS), shown);
  EXPECT_NE(shown, whole);
  // Two lines, in the room between the row above and the bar below.
  const driver::Rect label = driver::ItemRect(dlg, IDC_STATUS), need = driver::TextNeed(dlg, IDC_STATUS);
  EXPECT_LE(need.Width(), label.Width()) << shown;
  EXPECT_LE(need.Height(), label.Height()) << shown;
  EXPECT_GE(label.top, driver::ItemRect(dlg, IDC_START).bottom) << shown;
  EXPECT_LE(label.bottom, driver::ItemRect(dlg, IDC_PROGRESS).top) << shown;
  EXPECT_EQ(shown.rfind("Operation failed: ", 0), 0u) << shown;
  for (const char* kept : {".@2 is missing (", ".@sha256 lists 3 fragments)"})
    EXPECT_NE(shown.find(kept), std::string::npos) << kept << " in " << shown;
  EXPECT_EQ(dlg.ItemToolTip(IDC_STATUS), whole);
  EXPECT_EQ(driver::ToolTip(dlg, IDC_STATUS), whole);
  EXPECT_EQ(driver::AccessibleOf(dlg, IDC_STATUS).name, whole) << "a screen reader reads it whole";
  // A text that fits has no tooltip.
  ChooseSource(dir / (name + ".@0"));
  EXPECT_EQ(dlg.ShownText(IDC_STATUS), "Source file ready");
  EXPECT_EQ(dlg.ItemToolTip(IDC_STATUS), "");
  EXPECT_LT(driver::TextNeed(dlg, IDC_STATUS).Height(), need.Height());  // one line again
}

// Long names give way in the bar and the status line, never their ".@" suffixes (a cut
// suffix would name another file) nor the conclusion after the names.
TEST_F(Operation, ShortenedResultsKeepSuffixesAndTheConclusion) {
  const std::string name = "Очень длинное имя летнего фильма с дачи у бабушки и дедушки.mkv";
  WriteFile(dir / name, Pattern(5000));
  dlg.m_op.SetRecovery(1);
  ChooseSource(dir / name);
  PickUnit(0);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  const std::string wrote = "Wrote 5 fragments, 2 recovery files and " + name + ".@sha256";
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), wrote);
  const std::string bar = dlg.ShownText(IDC_PROGRESS);
  // Too narrow for the name with its suffix: the counts are said shorter.
  EXPECT_EQ(bar, "5 fragments, 2 recovery files, list written");
  EXPECT_EQ(driver::ToolTip(dlg, IDC_PROGRESS), wrote);

  for (const char* lost : {".@1", ".@3"}) Remove(dir / (name + lost));
  Remove(dir / name);
  ChooseSource(dir / (name + ".@0"));
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  const std::string whole = Status();
  const std::string conclusion = "; the recovery data can rebuild 1";
  ASSERT_EQ(whole.substr(whole.size() - conclusion.size()), conclusion) << whole;
  const std::string shown = dlg.ShownText(IDC_STATUS);
  EXPECT_NE(shown, whole);
  EXPECT_EQ(shown.substr(shown.size() - conclusion.size()), conclusion) << shown;
  EXPECT_EQ(driver::ToolTip(dlg, IDC_STATUS), whole);
  // Each name left shows its whole suffix.
  for (size_t at = 0; (at = shown.find(".@", at)) != std::string::npos; at += 2)
    EXPECT_TRUE(shown[at + 2] == '1' || shown[at + 2] == '3') << shown;
}

TEST_F(Batch, AMissingSourceLeavesTheDialogOpenForTheUser) {
  Run({dir / "missing.bin", dir.Path(), "-", std::string(1, '\3')}, false);
  EXPECT_FALSE(dlg.IsEnded());
  EXPECT_EQ(Status(), "Source file not found");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
}

TEST_F(Batch, UnattendedRefusalsEndTheRun) {
  Run({dir / "missing.bin", dir.Path(), "-", std::string(1, '\3')}, true);
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(dlg.m_nBatchStatus, BATCH_NOT_STARTED);
  EXPECT_EQ(printed, std::vector<std::string>{"Source file not found"});
  dlg.Destroy();
  printed.clear();
  WriteFile(dir / "s.bin", "0123456789");
  Run({dir / "s.bin", dir.Path(), "0", std::string(1, '\0')}, true);
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(dlg.m_nBatchStatus, BATCH_NOT_STARTED);
  EXPECT_EQ(printed, (std::vector<std::string>{"Source file ready", "Incorrect value"}));
}

TEST_F(Batch, FloppiesByDefaultAndTheDialogEndsWhenDone) {
  const std::string data = Pattern(1457152 + 10);
  WriteFile(dir / "s.bin", data);
  MakeFolder(dir / "out");
  Run({dir / "s.bin", dir / "out", "-", std::string(1, '\3')}, true);
  EXPECT_TRUE(WaitFor([&] { return dlg.IsEnded(); }, 20000));
  EXPECT_EQ(dlg.m_nBatchStatus, BATCH_SUCCEEDED);
  EXPECT_EQ(Text(IDC_SIZE), "2.");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "out/s.bin.@1"), data.substr(1457152)));
  EXPECT_EQ(printed, (std::vector<std::string>{"Source file ready", "Spill in progress",
                                               "Wrote 2 fragments, 2 recovery files and s.bin.@sha256",
                                               "Operation complete"}));
  EXPECT_EQ(ReadFile(dir / "varo.mru"), dir / "out\n");
}

TEST_F(Batch, ReplacesAnExistingOutputWithoutAsking) {
  const std::string data = Pattern(3000);
  MakeFolder(dir / "whole");
  WriteFile(dir / "s.bin.@0", data.substr(0, 2000));
  WriteFile(dir / "s.bin.@1", data.substr(2000));
  WriteFile(dir / "whole/s.bin", "an older version");
  Run({dir / "s.bin.@0", dir / "whole", "-", std::string(1, '\3')}, true);
  EXPECT_TRUE(WaitFor([&] { return dlg.IsEnded(); }, 20000));
  EXPECT_EQ(dlg.m_nBatchStatus, BATCH_SUCCEEDED);
  EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/s.bin"), data));
}

TEST_F(Batch, ClosingAsksNothingAndTheOutcomeIsPrintedLast) {
  source = Pattern(2 * kLongPart + 10);
  WriteFile(dir / "s.bin", source);
  MakeFolder(dir / "out");
  HoldAfter(16u << 20);
  bool closedSeen = false;
  Run({dir / "s.bin", dir / "out", "32769", std::string(1, '\1')}, false);
  dlg.m_onWindowClosed = [&] { closedSeen = true; };
  ASSERT_TRUE(WaitHeld());
  Idle(0);
  CloseBox();
  EXPECT_TRUE(dlg.IsEnded());
  dlg.Destroy();
  EXPECT_TRUE(closedSeen);
  EXPECT_EQ(dlg.m_nBatchStatus, BATCH_FAILED);
  EXPECT_EQ(printed, (std::vector<std::string>{"Source file ready", "Spill in progress", "Operation failed: cancelled"}));
  ExpectFragments(dir / "out/s.bin.@", kLongPart, 0);
}

// A long job that ends while the user works elsewhere says so on the desktop; a short
// one, or one ending in front of the user, does not.
TEST_F(Operation, ALongJobThatEndsBehindTheUsersBackSaysSo) {
  std::vector<platform::Notice> notices;
  platform::SetNoticeSink([&](const platform::Notice& notice) { notices.push_back(notice); });
  struct Case {
    double longJob;   // seconds
    bool minimised;   // the window is not in front
    bool failed;
    const char* title;
  } cases[] = {
      {0.2, true, false, "Split complete: big.bin"},
      {0.2, true, true, "Split failed: big.bin"},
      {1000, true, false, nullptr},  // a short job
      {0.2, false, false, nullptr},  // in front
  };
  const std::string base = PrepareSpill();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.longJob) + (c.minimised ? " minimised" : "") + (c.failed ? " failed" : ""));
    notices.clear();
    if (dlg.IsIconic()) {
      dlg.Destroy();
      Open();
      PrepareSpill();
    }
    ASSERT_TRUE(WaitFor([&] { return dlg.IsInFront(); }, 5000)) << "the window is not in front at the start";
    dlg.m_fLongJobSeconds = c.longJob;
    HoldAfter(kPart);
    // Over the hold, before the start: the recovery data's threads call it while held.
    static std::atomic<bool> failWrites;
    static ssize_t (*write)(int, const void*, size_t, off_t);
    failWrites = false;
    write = platform::Sys().pwrite;
    platform::Sys().pwrite = [](int fd, const void* data, size_t count, off_t offset) -> ssize_t {
      if (!failWrites) return write(fd, data, count, offset);
      errno = EIO;
      return -1;
    };
    Click(IDC_START);
    ASSERT_TRUE(WaitHeld());
    Idle(300);
    if (c.minimised) {
      dlg.OnSysCommand(platform::SC_MINIMIZE);
      ASSERT_TRUE(WaitFor([&] { return !dlg.IsInFront(); }, 5000)) << "still in front";
    }
    failWrites = c.failed;
    Release();
    ASSERT_TRUE(WaitDone(dlg.m_nCompleted + 1));
    platform::ResetSys();
    if (!c.title) {
      EXPECT_TRUE(notices.empty()) << notices.front().title;
      continue;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, c.title);
    EXPECT_EQ(notices[0].failed, c.failed);
    EXPECT_EQ(notices[0].text, c.failed ? Status() : dlg.ProgressText(IDC_PROGRESS));
  }
  platform::SetNoticeSink(nullptr);
}

}  // namespace
}  // namespace varo::test
