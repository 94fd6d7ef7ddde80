// The action button through start, pause, resume and completion; closing; outputs on disk.
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <regex>

#include "engine/operation.h"
#include "platform/lock_file.h"
#include "ui_fixture.h"

namespace varo::test {
namespace {

// Holds the worker inside its writes to one file until released, or until the operation
// is cancelled, so that a test sees it running at a known point.
// The hold takes effect at the first write once `after` bytes have been copied.
struct Hold {
  std::mutex mutex;
  std::condition_variable cond;
  uint64_t after = 0;
  bool held = false;
  bool reached = false;
} g_hold;

void WaitWhileHeld(int) {
  // The dialog's own writes (the history) are never held.
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return;
  std::unique_lock<std::mutex> lock(g_hold.mutex);
  if (!g_hold.held || !g_pOperation || g_pOperation->BytesDone() < g_hold.after) return;
  g_hold.reached = true;
  g_hold.cond.notify_all();
  while (g_hold.held && !(g_pOperation && g_pOperation->Gate().IsCancelled()))
    g_hold.cond.wait_for(lock, std::chrono::milliseconds(1));
}

ssize_t HeldCopy(int in, off_t* inOff, int out, off_t* outOff, size_t count, unsigned flags) {
  WaitWhileHeld(out);
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, count, flags);
}
ssize_t HeldPwrite(int fd, const void* buf, size_t count, off_t offset) {
  WaitWhileHeld(fd);
  return platform::RealSys().pwrite(fd, buf, count, offset);
}
ssize_t HeldWrite(int fd, const void* buf, size_t count) {
  WaitWhileHeld(fd);
  return platform::RealSys().write(fd, buf, count);
}

constexpr size_t kPart = 1u << 20;

class Operation : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    dlg.m_op.SetParallelism(1);
  }
  void TearDown() override {
    Release();
    DialogFixture::TearDown();
  }
  void HoldAfter(uint64_t bytes) {
    {
      std::lock_guard<std::mutex> lock(g_hold.mutex);
      g_hold.after = bytes;
      g_hold.held = true;
      g_hold.reached = false;
    }
    platform::Sys().copy_file_range = HeldCopy;
    platform::Sys().pwrite = HeldPwrite;
    platform::Sys().write = HeldWrite;
  }
  bool WaitHeld() {
    return QTest::qWaitFor([] {
      std::lock_guard<std::mutex> lock(g_hold.mutex);
      return g_hold.reached;
    }, 20000);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(g_hold.mutex);
    g_hold.held = false;
    g_hold.cond.notify_all();
  }
  // A source of three 1 MiB parts (the last one shorter), ready to spill into out/.
  std::string PrepareSpill() {
    source = Pattern((5u << 19) + 123);
    WriteFile(dir / "big.bin", source);
    fs::create_directories(dir / "out");
    ChooseSource(dir / "big.bin");
    Retype(FolderField(), dir / "out");
    PickUnit(2);
    Retype(Edit(IDC_SIZE), "1");
    return dir / "out/big.bin.@";
  }
  // Closes the window with the real question; `meanwhile` runs once it is up. Rescued:
  // the question had to be closed by the test after the deadline.
  struct Question {
    bool asked = false;
    bool rescued = false;
  };
  Question CloseWithTheRealQuestion(const std::function<void()>& meanwhile, int deadlineMs) {
    platform::SetMessageBoxAnswer(nullptr);
    Question seen;
    QObject timers;  // what is still pending goes with it
    QTimer::singleShot(50, &timers, [&] {
      seen.asked = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
      meanwhile();
    });
    QTimer::singleShot(deadlineMs, &timers, [&] {
      // Whatever went wrong, the test must not hang in the question's loop.
      if (QWidget* box = QApplication::activeModalWidget()) {
        seen.rescued = true;
        box->close();
      }
    });
    dlg.Window()->close();
    return seen;
  }
  // Fragments 0 to 2 of a source in parts/, and an empty folder whole/ to join into.
  void PrepareBuild() {
    source = Pattern((5u << 19) + 5);
    fs::create_directories(dir / "parts");
    fs::create_directories(dir / "whole");
    for (size_t i = 0; i < 3; ++i)
      WriteFile(dir / ("parts/big.bin.@" + std::to_string(i)), source.substr(i * kPart, kPart));
  }
  // Exactly fragments 0 to count - 1, each complete, and nothing half written beside them.
  void ExpectFragments(const std::string& base, size_t part, size_t count) {
    for (const auto& e : fs::directory_iterator(fs::path(base).parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    for (size_t i = 0; i < count; ++i) {
      std::string name = base;
      name += "0123456789abcdef"[i];
      EXPECT_TRUE(SameBytes(ReadFile(name), source.substr(i * part, part))) << name;
    }
    std::string next = base;
    next += "0123456789abcdef"[count];
    EXPECT_FALSE(fs::exists(next)) << next;
  }
  std::string source;
};

TEST_F(Operation, SpillThroughPauseResumeAndCompletion) {
  const std::string base = PrepareSpill();
  const int mask = MaskOf(dlg);
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  QTest::qWait(0);
  EXPECT_EQ(Text(IDC_START), "Stop");
  EXPECT_EQ(Status(), "Spill in progress");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_RUNNING);
  // The locked fields look locked: the window's grey behind them, not a field's white.
  for (int id : {IDC_SOURCE, IDC_SIZE}) {
    EXPECT_TRUE(Edit(id)->isReadOnly()) << id;
    EXPECT_EQ(Edit(id)->palette().color(QPalette::Base), dlg.Window()->palette().color(QPalette::Window)) << id;
  }
  // Fragment 0 is done: the progress bar shows it, with its text, and so does the title.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.ProgressPermyriad(IDC_PROGRESS) > 0; }, 5000));
  EXPECT_LT(dlg.ProgressPermyriad(IDC_PROGRESS), 10000);
  {
    const std::string bar = dlg.ProgressText(IDC_PROGRESS);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(bar, m, std::regex(R"((\d+)%  \d+\.\d [KMG]?i?B/s  \d+:\d\d left)"))) << bar;
    EXPECT_EQ(std::stoi(m[1]), dlg.ProgressPermyriad(IDC_PROGRESS) / 100) << bar;
    EXPECT_EQ(dlg.GetWindowText(), m[1].str() + "% - Varo v 2.1");
    EXPECT_EQ(dlg.Window()->windowTitle().toStdString(), m[1].str() + "% - Varo v 2.1");
  }

  Click(IDC_START);
  EXPECT_EQ(Text(IDC_START), "Continue");
  EXPECT_EQ(Status(), "Spill suspended");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_SUSPENDED);
  Release();
  const int paused = dlg.ProgressPermyriad(IDC_PROGRESS);
  EXPECT_GT(paused, 0);
  // Paused, the bar no longer claims a speed or a time left, however long it waits.
  const std::string pausedBar = std::to_string(paused / 100) + "%  paused";
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), pausedBar);
  QTest::qWait(250);
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), pausedBar);

  Click(IDC_START);
  EXPECT_EQ(Text(IDC_START), "Stop");
  EXPECT_EQ(Status(), "Spill in progress");
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Text(IDC_START), "Spill");
  EXPECT_EQ(Status(), "Operation complete");
  // A full bar after a success, saying what was written; the title without the percent.
  EXPECT_EQ(dlg.ProgressPermyriad(IDC_PROGRESS), 10000);
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Wrote 3 fragments, 3 recovery files and big.bin.@sha256");
  EXPECT_EQ(dlg.Window()->windowTitle(), QString("Varo v 2.1"));
  EXPECT_EQ(MaskOf(dlg), mask);  // the fields' own mask again
  EXPECT_EQ(Edit(IDC_SOURCE)->palette().color(QPalette::Base), dlg.Window()->palette().color(QPalette::Base));
  ExpectFragments(base, kPart, 3);

  // A second press after completion starts anew with the same source and folder.
  fs::remove(base + "2");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  ExpectFragments(base, kPart, 3);

  // Another source: the bar no longer shows the finished job beside "Source file ready".
  Retype(Edit(IDC_SOURCE), base + "1");
  EXPECT_EQ(Status(), "Source file ready");
  EXPECT_EQ(Text(IDC_START), "Build");
  EXPECT_EQ(dlg.ProgressPermyriad(IDC_PROGRESS), 0);
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "");
}

TEST_F(Operation, ASecondPressRightAfterTheStartPausesTheNewWorker) {
  const std::string base = PrepareSpill();
  // Both presses before the started notice is handled.
  Button(IDC_START)->click();
  Button(IDC_START)->click();
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_SUSPENDED);
  EXPECT_EQ(Text(IDC_START), "Continue");
  EXPECT_EQ(Status(), "Spill suspended");
  // The started notice then shows the real state.
  QTest::qWait(50);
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

TEST_F(Operation, BuildFromAMiddleFragmentThroughPauseAndResume) {
  PrepareBuild();
  ChooseSource(dir / "parts/big.bin.@1");
  EXPECT_EQ(Text(IDC_START), "Build");
  EXPECT_EQ(MaskOf(dlg), MASK_BUILD_READY & 0x7F);
  Retype(FolderField(), dir / "whole");
  HoldAfter(0);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  QTest::qWait(0);
  EXPECT_EQ(Text(IDC_START), "Stop");
  EXPECT_EQ(Status(), "Build in progress");
  Click(IDC_START);
  EXPECT_EQ(Text(IDC_START), "Continue");
  EXPECT_EQ(Status(), "Build suspended");
  AnswerQuestions(platform::IDNO);
  dlg.Window()->close();
  EXPECT_EQ(questions, std::vector<std::string>{"A join is in progress. Stop it and close the window?"});
  EXPECT_FALSE(dlg.IsEnded());
  Release();
  Click(IDC_START);
  EXPECT_EQ(Status(), "Build in progress");
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Text(IDC_START), "Build");
  EXPECT_EQ(Status(), "Operation complete");
  // The bar says what the batch run would print of the check.
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), "Not verified: no checksum list");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/big.bin"), source));
}

TEST_F(Operation, AVerifiedJoinSaysSoOnTheBar) {
  WriteFile(dir / "s.bin", Pattern(3000));
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(Edit(IDC_SIZE), "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Wrote 3 fragments, 2 recovery files and s.bin.@sha256");
  fs::remove(dir / "s.bin");
  ChooseSource(dir / "s.bin.@0");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(Status(), "Operation complete");
  EXPECT_EQ(dlg.ProgressPermyriad(IDC_PROGRESS), 10000);
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), "Verified 3 fragments against s.bin.@sha256");
  EXPECT_EQ(dlg.ItemToolTip(IDC_PROGRESS), "");  // shown whole
}

// The close question is open when the job ends by itself: it goes, the window stays with
// the outcome, and a close afterwards asks nothing.
TEST_F(Operation, TheCloseQuestionIsWithdrawnWhenTheJobEnds) {
  PrepareSpill();
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  // The job runs to its end while the question is open.
  const Question seen = CloseWithTheRealQuestion([this] { Release(); }, 15000);
  EXPECT_TRUE(seen.asked);
  EXPECT_FALSE(seen.rescued) << "the question stayed after the job had ended";
  EXPECT_EQ(dlg.m_nCompleted, 1);
  EXPECT_FALSE(dlg.IsEnded());
  EXPECT_EQ(Status(), "Operation complete");
  ExpectFragments(dir / "out/big.bin.@", kPart, 3);
  RefuseQuestions();
  dlg.Window()->close();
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "Waiting for another run on big.bin in " + (dir / "out"); }, 5000))
      << Status();
  QTest::qWait(3000);
  other.Release();
  ASSERT_TRUE(WaitHeld());
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ProgressPermyriad(IDC_PROGRESS) > 0; }, 5000));
  // A third of the job done in a moment leaves moments, not twice the wait.
  const std::string bar = dlg.ProgressText(IDC_PROGRESS);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(bar, m, std::regex(R"(\d+%  \d+\.\d [KMG]?i?B/s  (\d+):(\d\d) left)"))) << bar;
  EXPECT_LT(std::stoi(m[1]) * 60 + std::stoi(m[2]), 3) << bar;
  Release();
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status(), "Operation complete");
}

TEST_F(Operation, ClosingWhilePausedLeavesNothingOfItsSet) {
  PrepareSpill();
  source = Pattern(2 * kLongPart + 10);
  WriteFile(dir / "big.bin", source);
  ChooseSource(dir / "big.bin");
  Retype(FolderField(), dir / "out");
  PickUnit(1);
  Retype(Edit(IDC_SIZE), "32769");
  HoldAfter(kLongPart + (16u << 20));  // inside fragment 1
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  Click(IDC_START);
  ASSERT_EQ(Text(IDC_START), "Continue");
  Release();  // the worker goes on to its next pause point and waits there
  // Escape does nothing meanwhile; the window menu's close asks, and No goes on.
  QTest::keyClick(Edit(IDC_SOURCE), Qt::Key_Escape);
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
  PrepareSpill();
  source = Pattern(2 * kLongPart + 10);
  WriteFile(dir / "big.bin", source);
  ChooseSource(dir / "big.bin");
  Retype(FolderField(), dir / "out");
  PickUnit(1);
  Retype(Edit(IDC_SIZE), "32769");
  HoldAfter(16u << 20);  // inside fragment 0
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_RUNNING);
  QTest::keyClick(Edit(IDC_SOURCE), Qt::Key_Escape);
  EXPECT_FALSE(dlg.IsEnded());
  // The close box: No goes on.
  AnswerQuestions(platform::IDNO);
  dlg.Window()->close();
  EXPECT_FALSE(dlg.IsEnded());
  EXPECT_TRUE(dlg.Window()->isVisible());
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_RUNNING);
  // Yes; the held write is let go by the cancel.
  AnswerQuestions(platform::IDYES);
  dlg.Window()->close();
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(questions, std::vector<std::string>(2, "A split is in progress. Stop it and close the window?"));
  dlg.Destroy();
  ExpectFragments(dir / "out/big.bin.@", kLongPart, 0);
}

TEST_F(Operation, ASignalThatClosesTheWindowTakesAnOpenQuestionWithIt) {
  PrepareSpill();
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  // The real question this time; the program's signal handling ends the dialog meanwhile.
  const Question seen = CloseWithTheRealQuestion([this] { dlg.EndDialog(platform::IDCANCEL); }, 5000);
  EXPECT_TRUE(seen.asked);
  EXPECT_FALSE(seen.rescued) << "the question outlived its window";
  EXPECT_TRUE(dlg.IsEnded());
  dlg.Destroy();
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
}

TEST_F(Operation, WhenIdleEscapeAndTheCloseBoxCloseWithoutAQuestion) {
  for (const bool escape : {true, false}) {
    if (escape)
      QTest::keyClick(Edit(IDC_SOURCE), Qt::Key_Escape);
    else
      dlg.Window()->close();
    EXPECT_TRUE(dlg.IsEnded()) << escape;
    dlg.Destroy();
    Open();
  }
  // A window made anew still hears of its operations' end.
  WriteFile(dir / "s.bin", "0123456789");
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(Edit(IDC_SIZE), "4");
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
  QTest::qWait(0);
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
    Type(Edit(IDC_SOURCE), "x");
    QTest::keyClick(Edit(IDC_SOURCE), Qt::Key_Backspace);
    Type(FolderField(), "x");
    Type(Edit(IDC_SIZE), "7");
    QTest::keyClick(Combo(IDC_UNIT), Qt::Key_Up);
    Click(IDC_BROWSE_SOURCE);
    Click(IDC_BROWSE_FOLDER);
    EXPECT_FALSE(Drop(dir / "other.bin")) << paused;
    const std::string now[] = {Text(IDC_SOURCE), Text(IDC_FOLDER), Text(IDC_SIZE), Text(IDC_UNIT)};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(now[i], shown[i]) << paused << i;
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(Text(IDC_START), button);
    EXPECT_TRUE(dlg.IsItemEnabled(IDC_START));
    // The size field's focus shows no figure over the job's status.
    Edit(IDC_SIZE)->setFocus();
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
  EXPECT_TRUE(Drop(dir / "other.bin"));
  EXPECT_EQ(Text(IDC_SOURCE), dir / "other.bin");
}

TEST_F(Operation, TheEndSetsTheMaskOfWhatTheFieldsNameNow) {
  const std::string base = PrepareSpill();
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  // The source goes while the job runs (it is read whole already, up to the hold).
  const std::string moved = dir / "moved.bin";
  fs::rename(dir / "big.bin", moved);
  Release();
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(MaskOf(dlg), MASK_SOURCE_ONLY & 0x7F);
  EXPECT_EQ(Text(IDC_START), "Spill");
  EXPECT_TRUE(fs::exists(base + "0"));
}

TEST_F(Operation, ReplacingAnExistingFileIsAskedFirst) {
  PrepareBuild();
  WriteFile(dir / "whole/big.bin", "an older version");
  ChooseSource(dir / "parts/big.bin.@0");
  Retype(FolderField(), dir / "whole");
  const std::string question = "big.bin already exists in " + dir / "whole" + ". Replace it?";
  AnswerQuestions(platform::IDNO);
  Click(IDC_START);
  EXPECT_EQ(questions, std::vector<std::string>{question});
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  EXPECT_EQ(Status(), "Build not started: kept the existing big.bin");
  EXPECT_EQ(Text(IDC_START), "Build");
  EXPECT_EQ(MaskOf(dlg), MASK_BUILD_READY & 0x7F);
  QTest::qWait(50);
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
  fs::remove(dir / "whole/big.bin");
  RefuseQuestions();
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/big.bin"), source));

  // A fragment named without a folder: the question names the current folder in full.
  const fs::path here = fs::current_path();
  fs::current_path(dir / "parts");
  WriteFile(dir / "parts/big.bin", "beside the fragments");
  Retype(Edit(IDC_SOURCE), "big.bin.@0");
  EXPECT_EQ(Text(IDC_FOLDER), ".");
  questions.clear();
  AnswerQuestions(platform::IDNO);
  Click(IDC_START);
  fs::current_path(here);
  EXPECT_EQ(questions, std::vector<std::string>{"big.bin already exists in " + dir / "parts" + ". Replace it?"});
  EXPECT_EQ(ReadFile(dir / "parts/big.bin"), "beside the fragments");
}

TEST_F(Operation, AVolumeOfASetCutByAnotherToolReadsBuild) {
  source = Pattern((5u << 19) + 5);
  fs::create_directories(dir / "parts");
  for (size_t i = 0; i < 3; ++i) {
    const std::string name = "film.mkv.00" + std::to_string(i + 1);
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
  fs::create_directories(dir / "rar");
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
  fs::create_directories(dir / "lone");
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
    fs::create_directories(out);
    ChooseSource(dir / "s.bin");
    Retype(FolderField(), out);
    PickUnit(c.unit);
    Retype(Edit(IDC_SIZE), c.figure);
    Click(IDC_START);
    ASSERT_TRUE(WaitDone(++done)) << c.figure;
    EXPECT_EQ(Status(), "Operation complete") << c.figure;
    const size_t count = (source.size() - c.last) / c.part + 1;
    auto name = [&](size_t i) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "%zx", i);
      return out + "/s.bin.@" + hex;
    };
    for (size_t i = 0; i < count; ++i)
      ASSERT_TRUE(SameBytes(ReadFile(name(i)), source.substr(i * c.part, i + 1 < count ? c.part : c.last))) << c.figure << " " << i;
    EXPECT_FALSE(fs::exists(name(count))) << c.figure;
  }
}

TEST_F(Operation, RefusedStarts) {
  WriteFile(dir / "s.bin", Pattern(1000));
  ChooseSource(dir / "s.bin");
  struct Case {
    int unit;
    std::string figure;
  } cases[] = {{0, ""}, {0, "0"}, {0, "-5"}, {0, "abc"}, {1, "Many"}, {0, "9e9999"}, {0, "nan"}, {0, "9e30"}};
  for (const Case& c : cases) {
    PickUnit(c.unit);
    Retype(Edit(IDC_SIZE), c.figure);
    Click(IDC_START);
    EXPECT_EQ(Status(), "Incorrect value") << c.figure;
    EXPECT_EQ(Text(IDC_SIZE), c.figure);
  }
  // An empty source in floppies reads back as 0.
  WriteFile(dir / "empty.bin", "");
  ChooseSource(dir / "empty.bin");
  EXPECT_EQ(Text(IDC_SIZE), "0.000");
  Click(IDC_START);
  EXPECT_EQ(Status(), "Incorrect value");
  // A source gone since it was accepted.
  ChooseSource(dir / "s.bin");
  fs::remove(dir / "s.bin");
  Click(IDC_START);
  EXPECT_EQ(Status(), "Source file not found");
  EXPECT_EQ(MaskOf(dlg), MASK_SOURCE_ONLY & 0x7F);
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  EXPECT_FALSE(fs::exists(dir / "varo.mru"));
  for (const auto& e : fs::directory_iterator(dir.Path())) EXPECT_EQ(e.path().string().find(".@"), std::string::npos);
}

// A FAT stick as the destination: what it cannot hold is said before anything starts.
int FatStick(const char*, struct statfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_type = MSDOS_SUPER_MAGIC;
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = 1000000;
  st->f_bfree = st->f_bavail = (64ull << 30) / 4096;
  return 0;
}

TEST_F(Operation, WhatTheDestinationCannotHoldIsSaidBeforeAnythingStarts) {
  WriteFile(dir / "big.iso", "");
  ASSERT_EQ(::truncate((dir / "big.iso").c_str(), 5ll << 30), 0);
  fs::create_directories(dir / "stick");
  platform::Sys().statfs = FatStick;
  ChooseSource(dir / "big.iso");
  Retype(FolderField(), dir / "stick");
  PickUnit(2);
  Retype(Edit(IDC_SIZE), "4096");
  Click(IDC_START);
  EXPECT_EQ(Status(), "Operation failed: " + (dir / "stick") +
                          " holds files up to 4 GiB - 1 byte (FAT32); choose parts of at most 4095 MB");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  EXPECT_EQ(Text(IDC_START), "Spill");
  EXPECT_TRUE(fs::is_empty(dir / "stick"));
}

TEST_F(Operation, ABuildRepairsFromRecoveryDataAndSaysSo) {
  const std::string data = Pattern(5000);
  WriteFile(dir / "s.bin", data);
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(Edit(IDC_SIZE), "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(Status(), "Operation complete");
  ASSERT_TRUE(fs::exists(dir / "s.bin.@.par2")) << "the window's splits write recovery data by default";
  fs::remove(dir / "s.bin");
  fs::remove(dir / "s.bin.@3");
  ChooseSource(dir / "s.bin.@sha256");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(Status(), "Repaired s.bin.@3 from recovery data; Operation complete");
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Verified 5 fragments against s.bin.@sha256");
  EXPECT_TRUE(ReadFile(dir / "s.bin") == data);
  EXPECT_FALSE(fs::exists(dir / "s.bin.@3")) << "a join leaves the set as it found it";
}

// An ext4 destination with 3.5 MiB free.
int SmallExt4(const char*, struct statfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_type = EXT4_SUPER_MAGIC;
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = 1000000;
  st->f_bfree = st->f_bavail = (3ull << 20 | 1ull << 19) / 4096;
  return 0;
}

// The check before the start counts the set the join will take: the one its list names.
TEST_F(Operation, TheCheckBeforeTheStartCountsTheSetTheJoinTakes) {
  const std::string data = Pattern(3 << 20, 41);
  WriteFile(dir / "s.bin", data);
  fs::create_directories(dir / "parts");
  fs::create_directories(dir / "whole");
  ChooseSource(dir / "s.bin");
  Retype(FolderField(), dir / "parts");
  PickUnit(2);
  Retype(Edit(IDC_SIZE), "1");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(Status(), "Operation complete");
  platform::Sys().statfs = SmallExt4;
  ChooseSource(dir / "parts/s.bin.@0");
  Retype(FolderField(), dir / "whole");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2)) << Status();
  EXPECT_EQ(Status(), "Operation complete");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/s.bin"), data));
  // A fragment of an older, longer split that the list does not name: the set's fault,
  // which the join tells, not a want of room.
  WriteFile(dir / "parts/s.bin.@3", Pattern(1 << 20, 42));
  fs::remove(dir / "whole/s.bin");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(3)) << Status();
  EXPECT_EQ(Status(), "Operation failed: s.bin.@3 is not in s.bin.@sha256");
  EXPECT_TRUE(fs::is_empty(dir / "whole"));
  // Without a list all four count, and do not fit.
  fs::remove(dir / "parts/s.bin.@sha256");
  fs::remove(dir / "whole/s.bin");
  Click(IDC_START);
  EXPECT_EQ(Status(), "Operation failed: " + (dir / "whole") + " has 3 MB free, the join needs 4 MB");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
  EXPECT_TRUE(fs::is_empty(dir / "whole"));
}

TEST_F(Operation, AFailedWorkerShowsWhy) {
  WriteFile(dir / "s.bin", Pattern(3000));
  fs::create_directories(dir / "s.bin.@1");  // fragment 1 cannot be created
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(Edit(IDC_SIZE), "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status().rfind("Operation failed: ", 0), 0u) << Status();
  EXPECT_EQ(Text(IDC_START), "Spill");
  // The bar empties after a failure.
  EXPECT_EQ(dlg.ProgressPermyriad(IDC_PROGRESS), 0);
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "");
  EXPECT_EQ(dlg.Window()->windowTitle(), QString("Varo v 2.1"));
  EXPECT_FALSE(fs::exists(dir / "s.bin.@0")) << "the name in the way is found before anything is written";

  // A damaged set: the status line tells which fragment, as a batch run does.
  fs::remove(dir / "s.bin.@1");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  ASSERT_EQ(Status(), "Operation complete");
  fs::remove(dir / "s.bin");
  WriteFile(dir / "s.bin.@2", "another file");
  // Without the recovery data that would rebuild it.
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    if (entry.path().extension() == ".par2") fs::remove(entry.path());
  ChooseSource(dir / "s.bin.@sha256");
  EXPECT_EQ(Text(IDC_START), "Build");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(3));
  EXPECT_EQ(Status(), "Operation failed: s.bin.@2 is damaged: its checksum does not match s.bin.@sha256");
  EXPECT_FALSE(fs::exists(dir / "s.bin"));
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
  Retype(Edit(IDC_SIZE), "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  fs::remove(dir / name);
  fs::remove(dir / (name + ".@2"));
  ChooseSource(dir / (name + ".@0"));
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  const std::string whole = "Operation failed: " + name + ".@2 is missing (" + name + ".@sha256 lists 3 fragments)";
  EXPECT_EQ(Status(), whole);
  auto* label = qobject_cast<QLabel*>(dlg.Item(IDC_STATUS));
  const std::string shown = dlg.ShownText(IDC_STATUS);
  EXPECT_EQ(label->text().toStdString(), shown);
  EXPECT_NE(shown, whole);
  // Two lines, in the room between the row above and the bar below.
  const QRect need = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, label->text());
  EXPECT_LE(need.width(), label->width()) << shown;
  EXPECT_LE(need.height(), label->height()) << shown;
  EXPECT_GE(label->geometry().top(), dlg.Item(IDC_START)->geometry().bottom()) << shown;
  EXPECT_LE(label->geometry().bottom(), dlg.Item(IDC_PROGRESS)->geometry().top()) << shown;
  EXPECT_EQ(shown.rfind("Operation failed: ", 0), 0u) << shown;
  for (const char* kept : {".@2 is missing (", ".@sha256 lists 3 fragments)"})
    EXPECT_NE(shown.find(kept), std::string::npos) << kept << " in " << shown;
  EXPECT_EQ(dlg.ItemToolTip(IDC_STATUS), whole);
  EXPECT_EQ(label->toolTip().toStdString(), whole);
  // A text that fits has no tooltip.
  ChooseSource(dir / (name + ".@0"));
  EXPECT_EQ(dlg.ShownText(IDC_STATUS), "Source file ready");
  EXPECT_EQ(dlg.ItemToolTip(IDC_STATUS), "");
  EXPECT_LT(label->height(), need.height());  // one line again
}

TEST_F(Operation, AFileNameThatIsNotUtf8SplitsAndJoins) {
  const std::string name = "d\xE9j\xE0.bin";  // Latin-1 bytes
  source = Pattern(2500);
  WriteFile(dir / name, source);
  fs::create_directories(dir / "back");
  ChooseSource(dir / name);
  EXPECT_EQ(Status(), "Source file ready");
  PickUnit(0);
  Retype(Edit(IDC_SIZE), "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(SameBytes(ReadFile(dir / (name + ".@2")), source.substr(2000)));
  ChooseSource(dir / (name + ".@2"));
  Retype(FolderField(), dir / "back");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  EXPECT_TRUE(SameBytes(ReadFile(dir / ("back/" + name)), source));
}

// Batch starts, as the application hands them over.
class Batch : public Operation {
 protected:
  void SetUp() override {}
  void Run(std::vector<std::string> args, bool unattended) {
    buffer.clear();
    for (int k = 0; k < 4; ++k) {
      offsets[k] = static_cast<int32_t>(buffer.size());
      buffer.insert(buffer.end(), args[static_cast<size_t>(k)].begin(), args[static_cast<size_t>(k)].end());
      buffer.push_back('\0');
    }
    Open([&](CSplitterDlg& d) {
      d.m_request.m_pArgs = buffer.data();
      d.m_request.m_pArgOffsets = offsets;
      d.m_request.m_bBatch = true;
      d.m_bUnattended = unattended;
      d.m_statusSink = [this](const std::string& s) { printed.push_back(s); };
    });
  }
  std::vector<char> buffer;
  int32_t offsets[4] = {};
  std::vector<std::string> printed;
};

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
  fs::create_directories(dir / "out");
  Run({dir / "s.bin", dir / "out", "-", std::string(1, '\3')}, true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.IsEnded(); }, 20000));
  EXPECT_EQ(dlg.m_nBatchStatus, BATCH_SUCCEEDED);
  EXPECT_EQ(Text(IDC_SIZE), "2.");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "out/s.bin.@1"), data.substr(1457152)));
  EXPECT_EQ(printed, (std::vector<std::string>{"Source file ready", "Spill in progress",
                                               "Wrote 2 fragments, 3 recovery files and s.bin.@sha256",
                                               "Operation complete"}));
  EXPECT_EQ(ReadFile(dir / "varo.mru"), dir / "out\n");
}

TEST_F(Batch, ReplacesAnExistingOutputWithoutAsking) {
  const std::string data = Pattern(3000);
  fs::create_directories(dir / "whole");
  WriteFile(dir / "s.bin.@0", data.substr(0, 2000));
  WriteFile(dir / "s.bin.@1", data.substr(2000));
  WriteFile(dir / "whole/s.bin", "an older version");
  Run({dir / "s.bin.@0", dir / "whole", "-", std::string(1, '\3')}, true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.IsEnded(); }, 20000));
  EXPECT_EQ(dlg.m_nBatchStatus, BATCH_SUCCEEDED);
  EXPECT_TRUE(SameBytes(ReadFile(dir / "whole/s.bin"), data));
}

TEST_F(Batch, ClosingAsksNothingAndTheOutcomeIsPrintedLast) {
  source = Pattern(2 * kLongPart + 10);
  WriteFile(dir / "s.bin", source);
  fs::create_directories(dir / "out");
  HoldAfter(16u << 20);
  bool closedSeen = false;
  Run({dir / "s.bin", dir / "out", "32769", std::string(1, '\1')}, false);
  dlg.m_onWindowClosed = [&] { closedSeen = true; };
  ASSERT_TRUE(WaitHeld());
  QTest::qWait(0);
  dlg.Window()->close();
  EXPECT_TRUE(dlg.IsEnded());
  dlg.Destroy();
  EXPECT_TRUE(closedSeen);
  EXPECT_EQ(dlg.m_nBatchStatus, BATCH_FAILED);
  EXPECT_EQ(printed, (std::vector<std::string>{"Source file ready", "Spill in progress", "Operation failed: cancelled"}));
  ExpectFragments(dir / "out/s.bin.@", kLongPart, 0);
}

}  // namespace
}  // namespace varo::test
