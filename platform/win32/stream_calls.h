#pragma once
// A write to a pipe waits for as long as its reader reads nothing, and the system offers
// no readiness test for that end: a stop request cancels such a write instead.

namespace varo::platform::win32 {

// Marks the calling thread as in a call on a stream for as long as the object lives.
class StreamCall {
 public:
  StreamCall();
  ~StreamCall();
  StreamCall(const StreamCall&) = delete;
  StreamCall& operator=(const StreamCall&) = delete;

 private:
  void* m_thread;
};

// Cancels the stream calls that have waited a while; false when none is under way.
bool CancelWaitingStreamCalls();

}  // namespace varo::platform::win32
