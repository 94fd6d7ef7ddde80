#pragma once
// The operation record: the one object through which the dialog starts a split or a
// join and through which the worker reports back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/temp_file.h"
#include "platform/thread.h"

namespace varo {

constexpr int OP_SPILL = 1;
constexpr int OP_BUILD = 2;

constexpr int OPSTATE_IDLE = 0;
constexpr int OPSTATE_RUNNING = 1;
constexpr int OPSTATE_SUSPENDED = 2;

// Hooks run on the worker's thread. The started hook gets the kind, the completion
// hook the worker's exit code. Results are ignored.
using OperationHook = int (*)(int);

class COperation;

extern COperation* g_pOperation;

class COperation {
 public:
  COperation();
  // Cancels a worker that still runs or is paused and waits until it has ended.
  // Its hooks still run: whoever installed them must not block them during shutdown.
  virtual ~COperation();
  COperation(const COperation&) = delete;
  COperation& operator=(const COperation&) = delete;

  // Start a worker; the state reads OPSTATE_RUNNING when they return. They refuse
  // (false, nothing started) unless the record is idle.
  bool StartSpill(const std::string& source, const std::string& folder, uint64_t partSize);
  bool StartBuild(const std::string& source, const std::string& folder);

  // A worker's last act: the record becomes idle, then the completion hook runs.
  void EndOperation(int exitCode, const std::string& failureText = {}, const std::string& note = {});

  // Dialog side. Pause and Resume return false when there is no worker to act on
  // (it has just ended): the press is then one in the idle state.
  bool Pause();
  bool Resume();
  // The worker stops at its next pause point, removes what it was writing and ends.
  void Cancel();
  // Waits until every worker started by this record has ended.
  void Wait();

  int State() const { return m_nState.load(std::memory_order_acquire); }
  // Outcome of the last operation that ended: 0, or a code of engine/exit_codes.h, and
  // its failure text ("" on success).
  int ExitCode() const;
  std::string FailureText() const;
  // What the last operation that succeeded has to say: what a split wrote ("Wrote 8
  // fragments and x.@sha256"), what a join found of the checksum list ("Verified 8
  // fragments against x.@sha256", "Not verified: no checksum list"); empty otherwise.
  std::string Note() const;
  // Progress of the current or last operation, readable from any thread.
  uint64_t BytesDone() const { return m_bytesDone.load(std::memory_order_relaxed); }
  uint64_t BytesTotal() const { return m_bytesTotal.load(std::memory_order_relaxed); }

  // How many fragments are copied at once (at least 1); by default up to 4, or up to 8
  // when the copies are hashed (StreamWidth).
  void SetParallelism(unsigned width) { m_parallelism = width ? width : 1; }
  unsigned Parallelism() const;
  unsigned StreamWidth(bool hashing) const;
  // Whether a split writes the checksum list and a join checks against it (the default).
  void SetChecksums(bool on) { m_checksums = on; }
  bool Checksums() const { return m_checksums; }
  // How many whole lost fragments a split's recovery data rebuilds (0: none written), or
  // kDefaultRecovery (engine/recovery/recovery.h), the default.
  void SetRecovery(unsigned fragments) { m_recovery = fragments; }
  unsigned Recovery() const { return m_recovery; }
  // Whether what is written is on the medium before it takes its name and before the
  // run reports complete (the default); off, that is left to the system.
  void SetSync(bool on) { m_sync = on; }
  bool Sync() const { return m_sync; }
  platform::Durability Durability() const {
    return m_sync ? platform::Durability::Flushed : platform::Durability::Cached;
  }

  // Whether a join takes the fragments in one by one where they lie, removing each once
  // it is in the joined file, rather than copying them beside themselves; off by default.
  void SetInPlace(bool on) { m_inPlace = on; }
  bool InPlace() const { return m_inPlace; }

  // What the worker waits for besides copying ("Waiting for another run on ..."); empty
  // while it copies. Readable from any thread.
  void SetActivity(const std::string& text);
  std::string Activity() const;

  // The running worker's thread; null when none runs.
  std::atomic<platform::Thread*> m_pThread{nullptr};
  std::atomic<int> m_nState{OPSTATE_IDLE};
  OperationHook m_pfnOnStarted = nullptr;
  OperationHook m_pfnOnComplete = nullptr;

  // For the workers.
  platform::PauseGate& Gate() { return m_gate; }
  std::atomic<uint64_t>& BytesDoneCounter() { return m_bytesDone; }
  void SetBytesTotal(uint64_t total) { m_bytesTotal.store(total, std::memory_order_relaxed); }

 private:
  bool Launch(int kind, std::function<void()> body);
  void ReapFinished();

  mutable std::mutex m_mutex;  // state, thread reference and outcome
  platform::PauseGate m_gate;
  std::vector<std::unique_ptr<platform::Thread>> m_threads;
  std::atomic<uint64_t> m_bytesDone{0};
  std::atomic<uint64_t> m_bytesTotal{0};
  unsigned m_parallelism = 0;  // 0: chosen by the machine
  bool m_checksums = true;
  unsigned m_recovery;
  bool m_sync = true;
  bool m_inPlace = false;
  std::string m_strActivity;
  int m_nExitCode = 0;
  std::string m_strFailure;
  std::string m_strNote;
};

// The workers, each on the record that started it, with the worker parameters as they
// were at its start.
void SpillThreadProc(COperation& op, std::string source, std::string folder, uint64_t partSize);
void BuildThreadProc(COperation& op, std::string source, std::string folder);

}  // namespace varo
