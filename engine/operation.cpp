#include "engine/operation.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/recovery/recovery.h"
#include "platform/system.h"

namespace varo {

COperation* g_pOperation = nullptr;

namespace {
// hardware_concurrency returns 0 when the count is unknown; the clamp turns that into 1.
unsigned DefaultParallelism(unsigned most) {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, most);
}
}  // namespace

COperation::COperation() : m_recovery(kDefaultRecovery) { g_pOperation = this; }

unsigned COperation::Parallelism() const { return m_parallelism ? m_parallelism : DefaultParallelism(4); }

// Hashing keeps one core busy per stream: more streams pay off then, and only then.
unsigned COperation::StreamWidth(bool hashing) const {
  // With 6 cores that is 6 streams when hashing and 4 otherwise; a width set by the caller
  // overrides both.
  return m_parallelism ? m_parallelism : DefaultParallelism(hashing ? 8 : 4);
}

COperation::~COperation() {
  // The worker uses the gate, the mutex and the counters of this record, so it has to end before
  // they are destroyed.
  Cancel();
  Wait();
  // A record constructed later may have taken the pointer over; it is then left alone.
  if (g_pOperation == this) g_pOperation = nullptr;
}

bool COperation::StartSpill(const std::string& source, const std::string& folder, uint64_t partSize) {
  return Launch(OP_SPILL, [this, source, folder, partSize] { SpillThreadProc(*this, source, folder, partSize); });
}

bool COperation::StartBuild(const std::string& source, const std::string& folder) {
  return Launch(OP_BUILD, [this, source, folder] { BuildThreadProc(*this, source, folder); });
}

bool COperation::Launch(int kind, std::function<void()> body) {
  {
    // A worker that runs or sits paused keeps the record: a second start would leave it
    // waiting for ever.
    std::lock_guard lock(m_mutex);
    if (m_nState.load() != OPSTATE_IDLE) return false;
  }
  // Takes m_mutex itself, so the lock is released around it. Another start may slip in meanwhile,
  // hence the second look at the state.
  ReapFinished();
  std::unique_lock lock(m_mutex);
  if (m_nState.load() != OPSTATE_IDLE) return false;
  m_gate.Reset();
  m_bytesDone.store(0, std::memory_order_relaxed);
  m_bytesTotal.store(0, std::memory_order_relaxed);
  m_strActivity.clear();
  // The outcome of the last operation stays readable until this one ends: its
  // completion notice may still be on its way.
  m_nState.store(OPSTATE_RUNNING, std::memory_order_release);
  try {
    // The lock keeps the worker's EndOperation waiting until m_pThread is stored.
    auto thread = std::make_unique<platform::Thread>(std::move(body));
    // A plain pointer: m_threads owns the thread, and moving the unique_ptr leaves the object
    // where it is.
    m_pThread.store(thread.get(), std::memory_order_release);
    m_threads.push_back(std::move(thread));
  } catch (const std::system_error& e) {
    // EndOperation locks this same mutex, which is not recursive.
    lock.unlock();
    // No worker: report as one would, on this thread.
    if (m_pfnOnStarted) m_pfnOnStarted(kind);
    EndOperation(OP_NO_THREAD, FailureMessage("cannot start the worker thread: " + std::string(e.what())));
  }
  // Also true when no thread could be created: that failure arrives as OP_NO_THREAD, through the
  // completion hook and ExitCode.
  return true;
}

// A start made from a completion hook runs on a worker that has not returned yet: that thread
// stays in m_threads, which can therefore hold more than one.
void COperation::ReapFinished() {
  std::vector<std::unique_ptr<platform::Thread>> done;
  {
    std::lock_guard lock(m_mutex);
    auto finished = std::stable_partition(m_threads.begin(), m_threads.end(),
                                          [](const auto& t) { return !t->Finished(); });
    std::move(finished, m_threads.end(), std::back_inserter(done));
    m_threads.erase(finished, m_threads.end());
  }
  // Joined here, outside the lock; each has already returned from its body.
}

void COperation::EndOperation(int exitCode, const std::string& failureText, const std::string& note) {
  {
    std::lock_guard lock(m_mutex);
    m_pThread.store(nullptr, std::memory_order_release);
    m_nExitCode = exitCode;
    m_strFailure = failureText;
    m_strNote = note;
    m_nState.store(OPSTATE_IDLE, std::memory_order_release);
  }
  // Called with the lock released and the record idle, so the hook can read the outcome or start
  // the next operation.
  if (m_pfnOnComplete) m_pfnOnComplete(exitCode);
}

bool COperation::Pause() {
  std::lock_guard lock(m_mutex);
  // The state can read running without a thread while Launch reports a failed start.
  if (m_nState.load() != OPSTATE_RUNNING || !m_pThread.load()) return false;
  m_gate.Pause();
  m_nState.store(OPSTATE_SUSPENDED, std::memory_order_release);
  return true;
}

bool COperation::Resume() {
  std::lock_guard lock(m_mutex);
  if (m_nState.load() != OPSTATE_SUSPENDED || !m_pThread.load()) return false;
  m_gate.Resume();
  m_nState.store(OPSTATE_RUNNING, std::memory_order_release);
  return true;
}

void COperation::Cancel() { m_gate.Cancel(); }

void COperation::Wait() {
  for (;;) {
    std::unique_ptr<platform::Thread> thread;
    {
      std::lock_guard lock(m_mutex);
      if (m_threads.empty()) return;
      thread = std::move(m_threads.back());
      m_threads.pop_back();
    }
    // Joined without the lock, which the worker needs in EndOperation before it can finish.
    thread->Join();
  }
}

int COperation::ExitCode() const {
  std::lock_guard lock(m_mutex);
  return m_nExitCode;
}

// Hands out a copy made under the lock, as the next EndOperation replaces the string.
std::string COperation::FailureText() const {
  std::lock_guard lock(m_mutex);
  return m_strFailure;
}

void COperation::SetActivity(const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_strActivity = text;
}

std::string COperation::Activity() const {
  std::lock_guard lock(m_mutex);
  return m_strActivity;
}

std::string COperation::Note() const {
  std::lock_guard lock(m_mutex);
  return m_strNote;
}

}  // namespace varo
