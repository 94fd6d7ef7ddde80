/*
 * Runs a numbered series of jobs over several streams and turns what goes wrong into one exit code
 * and text. RunStreams gives each slot its own copy context and hands the indices to the body;
 * failed copies, through CopyOk, and exceptions end in StreamOutcome::Fail, which all streams
 * share under its mutex.
 */
#include "engine/streams.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/exit_codes.h"
#include "engine/failure.h"

namespace varo {

// The lowest index wins, whatever order failures arrive in: after 7, a failure of 3 replaces it
// and one of 5 is ignored. A second failure of the same index changes nothing.
void StreamOutcome::Fail(uint64_t index, int exitCode, std::string failure) {
  {
    std::lock_guard lock(mutex);
    if (index < failIndex) {
      failIndex = index;
      code = exitCode;
      text = std::move(failure);
    }
  }
  // Wakes streams that wait for their turn to commit, so they can see a failure before them.
  changed.notify_all();
}

namespace {

// Called inside a handler: the code and the text for what was thrown.
int CaughtFailure(std::string& failure) {
  try {
    // Rethrows the exception being handled to sort it by type; with none in flight this would end
    // the program.
    throw;
  } catch (const std::bad_alloc&) {
    failure = FailureMessage("not enough memory");
    return OP_NO_MEMORY;
  } catch (const std::length_error&) {
    failure = FailureMessage("not enough memory");
    return OP_NO_MEMORY;
  } catch (const std::exception& e) {
    failure = FailureMessage(std::string("internal error: ") + e.what());
  } catch (...) {
    failure = FailureMessage("internal error");
  }
  return OP_INTERNAL_ERROR;
}

}  // namespace

// `failure` is written only when the body throws, so a caller that passes it empty can tell a
// throw from a returned code.
int GuardedRun(const std::function<int()>& body, std::string& failure) {
  try {
    return body();
  } catch (...) {
    return CaughtFailure(failure);
  }
}

void RunStreams(COperation& op, StreamOutcome& outcome, unsigned width, uint64_t count, bool useKernel,
                size_t bufferSize,
                const std::function<bool(uint64_t, platform::CopyContext&)>& body) {
  if (width == 0) width = 1;
  // One context per slot, reused from index to index.
  std::vector<std::unique_ptr<platform::CopyContext>> contexts;
  for (unsigned i = 0; i < width; ++i) {
    contexts.push_back(
        std::make_unique<platform::CopyContext>(&op.Gate(), &op.BytesDoneCounter(), useKernel, bufferSize));
    contexts.back()->SetWriteback(op.Sync());
  }
  platform::RunInOrder(count, width, [&](uint64_t index, unsigned slot) {
    // An exception must not leave a helper thread: it would end the program.
    try {
      return body(index, *contexts[slot]);
    } catch (...) {
      std::string failure;
      const int code = CaughtFailure(failure);
      outcome.Fail(index, code, failure);
      return false;
    }
  });
}

// True only for Ok. The byte count is not looked at: a caller that expects a certain length must
// compare it.
bool CopyOk(const platform::CopyResult& result, uint64_t index, StreamOutcome& outcome, int noBufferCode,
            const std::string& readPath, const std::string& writePath) {
  switch (result.status) {
    case platform::CopyStatus::Ok:
      return true;
    case platform::CopyStatus::ReadFailed:
      outcome.Fail(index, OP_READ_FAILED, CannotMessage("read", readPath, result.error));
      break;
    case platform::CopyStatus::WriteFailed:
      outcome.Fail(index, OP_WRITE_FAILED, CannotMessage("write", writePath, result.error));
      break;
    case platform::CopyStatus::NoBuffer:
      outcome.Fail(index, noBufferCode, FailureMessage("not enough memory for the copy buffer"));
      break;
    case platform::CopyStatus::Cancelled:
      outcome.Fail(index, OP_CANCELLED, FailureMessage("cancelled"));
      break;
  }
  return false;
}

}  // namespace varo
