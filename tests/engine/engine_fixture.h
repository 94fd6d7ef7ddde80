/*
 * Gives each test a fresh COperation whose start and completion hooks write to a HookLog, found
 * through a global pointer because the hooks are plain functions. Spill and Build start an
 * operation and pass to Finish, which waits for the completion notice, checks the order of events
 * and the final state, and empties the log for the next operation. ReportTest adds a fixed folder
 * layout on top. The log is shared between the hooks and the test, so its mutex guards both sides.
 */
#pragma once
// Runs the real workers through the operation record and records what the hooks saw.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/exit_codes.h"
#include "engine/naming.h"
#include "engine/operation.h"
#include "platform/sys.h"
#include "tests/common/files.h"
#include "tests/common/wait.h"

namespace varo::test {

// What a check says, line by line, gathered into `lines`.
inline std::function<void(const std::string&)> Collect(std::vector<std::string>& lines) {
  // Holds a reference, so the vector must outlive the returned function; lines are added to what
  // is already there.
  return [&lines](const std::string& line) { lines.push_back(line); };
}

struct HookLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  int completions = 0;
  // Sampled inside the completion hook, as is noThreadAtCompletion; reading them after the run
  // could not show what a hook would find.
  bool idleAtCompletion = false;
  int stateAtStart = -1;
  bool holdStart = false;  // the started hook waits until the test lets it go
  bool noThreadAtCompletion = false;
};

// The hooks use it unchecked, so it must be set for as long as an operation can call them.
inline HookLog* g_log = nullptr;

inline int RecordStarted(int kind) {
  std::unique_lock lock(g_log->mutex);
  g_log->events.push_back("started " + std::to_string(kind));
  g_log->stateAtStart = g_pOperation->State();
  g_log->changed.notify_all();
  // Waiting gives the mutex up, so the test can inspect the log and call ReleaseStart meanwhile.
  // With holdStart false it returns at once.
  g_log->changed.wait(lock, [] { return !g_log->holdStart; });
  return 0;
}

inline int RecordComplete(int code) {
  std::lock_guard lock(g_log->mutex);
  g_log->events.push_back("complete " + std::to_string(code));
  g_log->idleAtCompletion = g_pOperation->State() == OPSTATE_IDLE;
  g_log->noThreadAtCompletion = g_pOperation->m_pThread.load() == nullptr;
  ++g_log->completions;
  g_log->changed.notify_all();
  return 0;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the operation is made, so no hook can run without a log.
    g_log = &log;
    op = std::make_unique<COperation>();
    op->m_pfnOnStarted = RecordStarted;
    op->m_pfnOnComplete = RecordComplete;
    // Sets without recovery data, as these tests were written for; recovery_test.cpp
    // covers the default.
    op->SetRecovery(0);
  }
  void TearDown() override {
    // The operation goes before the log pointer is cleared and before the OS calls are put back,
    // since its hooks and workers rely on both.
    op.reset();
    platform::ResetSys();
    g_log = nullptr;
  }

  // Compares a running count, so a completion that came before the call is not missed. A timeout
  // records a failure and returns; the caller carries on.
  void WaitForCompletion(int count = 1) {
    std::unique_lock lock(log.mutex);
    if (!log.changed.wait_for(lock, std::chrono::seconds(120), [&] { return log.completions >= count; }))
      ADD_FAILURE() << "no completion " << count << " within 120 s";
  }
  void ReleaseStart() {
    {
      // Changed under the mutex, or the hook could test the old value and go to sleep just after
      // the notice.
      std::lock_guard lock(log.mutex);
      log.holdStart = false;
    }
    log.changed.notify_all();
  }
  void WaitForStart() {
    std::unique_lock lock(log.mutex);
    if (!log.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !log.events.empty(); }))
      ADD_FAILURE() << "no started notice within 60 s";
  }
  // Runs one operation to its end and checks the record's life cycle on the way.
  int Finish(int kind) {
    WaitForCompletion();
    // Waits before taking the log's mutex, which the completion hook needs as well.
    op->Wait();
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events.front(), "started " + std::to_string(kind));
    EXPECT_EQ(log.events.back(), "complete " + std::to_string(op->ExitCode()));
    EXPECT_NE(log.stateAtStart, OPSTATE_IDLE);
    EXPECT_TRUE(log.idleAtCompletion);
    EXPECT_TRUE(log.noThreadAtCompletion);
    EXPECT_EQ(op->State(), OPSTATE_IDLE);
    int code = op->ExitCode();
    EXPECT_EQ(op->FailureText().empty(), code == 0) << op->FailureText();
    if (code != 0) {
      EXPECT_EQ(op->FailureText().rfind("Operation failed: ", 0), 0u) << op->FailureText();
    }
    // Without the reset a second run would find four events, and its wait would end at once on the
    // old completion.
    log.events.clear();
    log.completions = 0;
    return code;
  }
  int Spill(const std::string& source, const std::string& folder, uint64_t partSize) {
    op->StartSpill(source, folder, partSize);
    return Finish(OP_SPILL);
  }
  int Build(const std::string& fragment, const std::string& folder) {
    op->StartBuild(fragment, folder);
    return Finish(OP_BUILD);
  }

  HookLog log;
  std::unique_ptr<COperation> op;
  TempDir dir;
};

// report.doc in src/, split into parts/, joined into out/.
class ReportTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (const char* folder : {"src", "parts", "out"}) MakeFolder(dir / folder);
  }
  void SplitReport(const std::string& data, uint64_t part) {
    // Made again because a test may have removed parts/ between splits.
    MakeFolder(dir / "parts");
    WriteFile(dir / "src/report.doc", data);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(Spill(dir / "src/report.doc", Folder(dir / "parts"), part), 0) << op->FailureText();
  }
  std::string Part(uint64_t index) const;
  std::string ListPath() const { return dir / "parts/report.doc.@sha256"; }
  std::string Out() const { return Folder(dir / "out"); }
  // Empties parts/ for the next case.
  void ClearParts() {
    RemoveAll(dir / "parts");
    MakeFolder(dir / "parts");
  }
};

inline void FlipByte(const std::string& path, size_t offset) {
  std::string data = ReadFile(path);
  // XOR with a nonzero value changes the byte whatever it was, and a second flip restores it. The
  // offset must lie within the file.
  data[offset] = static_cast<char>(data[offset] ^ 0x5A);
  WriteFile(path, data);
}

inline std::string Fragment(const std::string& base, uint64_t index) { return FragmentFileName(base, index); }

// Defined down here because it needs Fragment, and inline because several test files include this
// header.
inline std::string ReportTest::Part(uint64_t index) const { return Fragment(dir / "parts/report.doc", index); }

}  // namespace varo::test

namespace varo {
// What every engine test uses, by its short name.
using test::Exists;
using test::FlipByte;
using test::Fragment;
using test::List;
using test::Pattern;
using test::ReadFile;
using test::WriteFile;
}  // namespace varo
