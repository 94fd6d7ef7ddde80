// The program: a window for interactive use, a one-shot batch run with arguments.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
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
    case varo::CommandLine::UsageError:
      std::fprintf(stderr, "varo: %s\n\n%s", command.error.c_str(), varo::UsageText().c_str());
      return 2;
    default:
      break;
  }

  const bool display = IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
  if (!display) {
    if (command.mode != varo::CommandLine::Batch) {
      std::fputs("varo: the window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                 "A batch run needs none: varo FILE [FOLDER [SIZE UNIT]] (see varo --help).\n",
                 stderr);
      return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool unattended =
      !display || (platform && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0));

  // Qt sees only the program name: every argument is ours, a file named like a Qt
  // option included.
  g_qtHandler = qInstallMessageHandler(QuietMessages);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication qtApp(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Varo"));
  QApplication::setDesktopFileName(QStringLiteral("varo"));

  varo::CSplitterApp theApp;
  return theApp.InitInstance(command, unattended);
}
