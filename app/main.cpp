// The program: a window for interactive use, a one-shot batch run with arguments.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "engine/verify.h"
#include "platform/qt/sanitizer_hooks.h"
#include "app/splitter_app.h"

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

}  // namespace

int main(int argc, char** argv) {
  const varo::CommandLine command = varo::ParseArguments(argc, argv);
  switch (command.mode) {
    case varo::CommandLine::Help:
      std::fputs(varo::UsageText().c_str(), stdout);
      return 0;
    case varo::CommandLine::Version:
      std::fputs(varo::VersionText().c_str(), stdout);
      return 0;
    case varo::CommandLine::Verify: {
      std::vector<std::string> lines;
      const int status = varo::VerifySet(command.args.front(), 0, lines);
      for (const std::string& line : lines) std::printf("%s\n", line.c_str());
      return status;
    }
    case varo::CommandLine::UsageError:
      std::fprintf(stderr, "varo: %s\n\n%s", command.error.c_str(), varo::UsageText().c_str());
      return 2;
    default:
      break;
  }

  // A file-size limit makes a write fail with EFBIG, which the engine reports and cleans
  // up after; by default the signal would kill the program mid-write.
  ::signal(SIGXFSZ, SIG_IGN);

  const bool display = IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
  if (!display) {
    if (command.mode != varo::CommandLine::Batch) {
      std::fputs("varo: the window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                 "A batch run needs none: varo FILE [FOLDER [SIZE UNIT]] (see varo --help).\n",
                 stderr);
      return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else if (command.mode == varo::CommandLine::Batch && !IsSet("QT_QPA_PLATFORM")) {
    // A display that cannot be reached (a stale DISPLAY in ssh, tmux or cron) must not
    // stop a batch run: it then goes on without one.
    setenv("QT_QPA_PLATFORM", IsSet("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
  }

  // Qt sees only the program name: every argument is ours, a file named like a Qt
  // option included.
  g_qtHandler = qInstallMessageHandler(QuietMessages);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication qtApp(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Varo"));
  QApplication::setDesktopFileName(QStringLiteral("varo"));

  // Nobody can answer a dialog on these: a batch run that starts nothing ends there.
  const QString platform = QGuiApplication::platformName();
  const bool unattended = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");

  varo::CSplitterApp theApp;
  return theApp.InitInstance(command, unattended);
}
