#include "window/program.h"
#include "window/qt/task.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QPalette>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace varo::platform {

const char* g_programName = "varo";

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

QtMessageHandler g_qtHandler = nullptr;

// A headless run outside a login session has no runtime folder; Qt picks one itself,
// and its warning about it would only clutter a script's standard error.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
  if (g_qtHandler) {
    g_qtHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
}

int g_signalPipe[2] = {-1, -1};
constexpr int kClosingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int) {
  // The interrupted code may be about to read errno.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void WriteOutput(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void WriteError(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

bool ErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {

// White on black, the selection cyan; what is disabled stays readable, only dimmer.
QPalette HighContrastPalette() {
  QPalette palette;
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const QColor text = group == QPalette::Disabled ? QColor(0xc0, 0xc0, 0xc0) : QColor(Qt::white);
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase,
                                           QPalette::ToolTipBase})
      palette.setColor(group, role, Qt::black);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                           QPalette::ToolTipText, QPalette::BrightText, QPalette::PlaceholderText})
      palette.setColor(group, role, text);
    palette.setColor(group, QPalette::Highlight, Qt::cyan);
    palette.setColor(group, QPalette::HighlightedText, Qt::black);
    palette.setColor(group, QPalette::Link, Qt::yellow);
    palette.setColor(group, QPalette::Light, Qt::white);
    palette.setColor(group, QPalette::Midlight, Qt::white);
    palette.setColor(group, QPalette::Mid, Qt::gray);
    palette.setColor(group, QPalette::Dark, Qt::white);
    palette.setColor(group, QPalette::Shadow, Qt::white);
  }
  return palette;
}

}  // namespace

struct WindowSystem::Impl {
  int argc = 1;
  char* argv[2] = {const_cast<char*>(g_programName), nullptr};
  std::optional<QApplication> app;
  bool unattended = false;
};

WindowSystem::WindowSystem() : m_impl(std::make_unique<Impl>()) {}

WindowSystem::~WindowSystem() {
  m_impl->app.reset();
  if (g_qtHandler) qInstallMessageHandler(g_qtHandler);
  g_qtHandler = nullptr;
}

bool WindowSystem::Start(bool batch, std::string& error) {
  // A file-size limit makes a write fail with EFBIG, which the engine reports and cleans
  // up after; by default the signal would kill the program mid-write.
  ::signal(SIGXFSZ, SIG_IGN);

  const bool display = IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
  if (!display) {
    if (!batch) {
      error = "the window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set.";
      return false;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else if (batch && !IsSet("QT_QPA_PLATFORM")) {
    // A display that cannot be reached (a stale DISPLAY in ssh, tmux or cron) must not
    // stop a batch run: it then goes on without one.
    setenv("QT_QPA_PLATFORM", IsSet("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
  }

  // Qt sees only the program name: every argument is the program's, a file named like a
  // Qt option included.
  g_qtHandler = qInstallMessageHandler(QuietMessages);
  m_impl->app.emplace(m_impl->argc, m_impl->argv);
  QApplication::setApplicationName(QStringLiteral("Varo"));
  QApplication::setDesktopFileName(QStringLiteral("varo"));

  // Nobody can answer a dialog on these.
  const QString platform = QGuiApplication::platformName();
  m_impl->unattended = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
  if (!m_impl->unattended && DesktopAsksForHighContrast()) {
    QApplication::setPalette(HighContrastPalette());
    // The style draws the frames of fields and of the bar a shade darker than the window,
    // which on black is none; the bar's text is white over the filled part too.
    m_impl->app->setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid white; padding: 1px; }"
        "QProgressBar { border: 1px solid white; background: black; color: white; text-align: center; }"
        "QProgressBar::chunk { background: #0050c0; }"));
  }
  return true;
}

bool WindowSystem::Unattended() const { return m_impl->unattended; }

struct CloseRequests::Impl {
  std::unique_ptr<QSocketNotifier> notifier;
  struct sigaction previous[std::size(kClosingSignals)];
  bool installed = false;
};

CloseRequests::CloseRequests(std::function<void()> onClose) : m_impl(std::make_unique<Impl>()) {
  if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_impl->notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, [onClose = std::move(onClose)] {
    char buffer[16];
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    onClose();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kClosingSignals); ++i) {
    ::sigaction(kClosingSignals[i], &action, &m_impl->previous[i]);
  }
  m_impl->installed = true;
}

CloseRequests::~CloseRequests() { Stop(); }

void CloseRequests::Stop() {
  // Once the window has closed a second signal must not wait for a slow cancel.
  if (!m_impl->installed) return;
  for (size_t i = 0; i < std::size(kClosingSignals); ++i) ::sigaction(kClosingSignals[i], &m_impl->previous[i], nullptr);
  m_impl->installed = false;
  // Stop may run inside the notifier's own call: it goes with the object.
  if (m_impl->notifier) m_impl->notifier->setEnabled(false);
}

struct LoopTimer::Impl {
  QTimer timer;
};

LoopTimer::LoopTimer(int milliseconds, bool repeat, std::function<void()> fn) : m_impl(std::make_unique<Impl>()) {
  m_impl->timer.setSingleShot(!repeat);
  QObject::connect(&m_impl->timer, &QTimer::timeout, std::move(fn));
  m_impl->timer.start(milliseconds);
}

LoopTimer::~LoopTimer() = default;

}  // namespace varo::platform
