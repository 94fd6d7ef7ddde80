#pragma once
// What the split and the join share: fragments copied side by side on the operation's
// streams, of which the failure at the lowest index tells the outcome.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/operation.h"
#include "platform/copy.h"

namespace varo {

struct StreamOutcome {
  std::mutex mutex;
  std::condition_variable changed;  // notified on every failure
  uint64_t failIndex = UINT64_MAX;
  int code = 0;
  std::string text;

  void Fail(uint64_t index, int exitCode, std::string failure);
};

// Runs body(index, context) for index 0 .. count - 1 in index order on `width` streams,
// each with a copy context of its own; a body that returns false stops the launching of
// further indices, and so does one that throws, its failure recorded in `outcome`.
void RunStreams(COperation& op, StreamOutcome& outcome, unsigned width, uint64_t count, bool useKernel,
                size_t bufferSize,
                const std::function<bool(uint64_t, platform::CopyContext&)>& body);

// Runs `body` and gives its exit code. Nothing thrown ends the program: memory that ran
// out gives OP_NO_MEMORY, anything else OP_INTERNAL_ERROR, its text in `failure`.
int GuardedRun(const std::function<int()>& body, std::string& failure);

// Records a copy that did not succeed at `index`; false when it failed.
bool CopyOk(const platform::CopyResult& result, uint64_t index, StreamOutcome& outcome, int noBufferCode,
            const std::string& readPath, const std::string& writePath);

}  // namespace varo
