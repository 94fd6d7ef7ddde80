#include "window/qt/task.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "window/qt/text.h"
#include "window/seams.h"

namespace varo::platform {

namespace {

// Docks match the signal to the program by its desktop file.
const QString kApplication = QStringLiteral("application://varo.desktop");

struct Sent {
  bool valid = false;
  TaskState state = TaskState::Idle;
  int percent = -1;
};
Sent g_sent;

// The session's bus, where there is one: without it Qt would try to start one, which a
// batch run on a server must not do.
bool SessionBus(QDBusConnection& bus) {
  static const bool present = [] {
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
  }();
  if (!present) return false;
  bus = QDBusConnection::sessionBus();
  return bus.isConnected();
}

}  // namespace

void SendLauncherProgress(TaskState state, int permyriad) {
  // A whole percent is all a launcher shows; the bar moves ten times a second.
  const int percent = state == TaskState::Idle ? -1 : permyriad / 100;
  if (g_sent.valid && g_sent.state == state && g_sent.percent == percent) return;
  QDBusConnection bus(QString{});
  if (!SessionBus(bus)) return;
  g_sent = {true, state, percent};
  QVariantMap properties;
  properties.insert(QStringLiteral("progress-visible"), state != TaskState::Idle);
  if (state != TaskState::Idle) properties.insert(QStringLiteral("progress"), permyriad / 10000.0);
  // No colours here: a failed job asks for attention instead.
  properties.insert(QStringLiteral("urgent"), state == TaskState::Failed);
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/varo/launcher"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  signal << kApplication << properties;
  bus.send(signal);
}

bool DesktopAsksForHighContrast() {
  QDBusConnection bus(QString{});
  if (!SessionBus(bus)) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("contrast");
  // A portal that is not running is not started for this, and a slow one not waited for.
  call.setAutoStartService(false);
  const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // A variant in a variant.
  QVariant value = reply.arguments().front();
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth) value = value.value<QDBusVariant>().variant();
  return value.toUInt() == 1;
}

// The notification server keeps what it was sent.
void FinishNotices(int) {}

void NotifyUser(Dialog& owner, const Notice& notice) {
  (void)owner;
  if (NoticeSink sink = CurrentNoticeSink()) {
    sink(notice);
    return;
  }
  QDBusConnection bus(QString{});
  if (!SessionBus(bus)) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("varo"));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.failed ? 2 : 1)));
  call << QStringLiteral("Varo") << 0u << QStringLiteral("varo") << ToQt(notice.title) << ToQt(notice.text)
       << QStringList() << hints << -1;
  // Sent without waiting: a notification server that is slow or absent must not hold
  // the window.
  bus.send(call);
}

}  // namespace varo::platform
