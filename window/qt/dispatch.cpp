#include "window/dispatch.h"

#include <QMetaObject>
#include <QObject>

namespace varo::platform {

// An object of the owning thread; a queued call reaches it through that thread's loop.
// The call carries no data of ours: the hand-over is all in the dispatcher's queue.
struct DispatchReceiver : public QObject {
  explicit DispatchReceiver(DialogThreadDispatcher& dispatcher) : m_dispatcher(dispatcher) {}
  void Drain() { m_dispatcher.Drain(); }

 private:
  DialogThreadDispatcher& m_dispatcher;
};

DispatchReceiver* NewDispatchReceiver(DialogThreadDispatcher& dispatcher) { return new DispatchReceiver(dispatcher); }

bool WakeDispatchReceiver(DispatchReceiver& receiver) {
  return QMetaObject::invokeMethod(&receiver, &DispatchReceiver::Drain, Qt::QueuedConnection);
}

void DeleteDispatchReceiver(DispatchReceiver* receiver) { delete receiver; }

}  // namespace varo::platform
