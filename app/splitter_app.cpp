#include "app/splitter_app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "platform/qt/shell.h"
#include "platform/system.h"
#include "ui/progress.h"
#include "ui/resource.h"
#include "ui/splitter_dlg.h"

namespace varo {

namespace {

int g_signalPipe[2] = {-1, -1};
constexpr int kClosingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kClosingSignals)];

void OnSignal(int) {
  // The interrupted code may be about to read errno.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

// Once the window has closed a second signal must not wait for a slow cancel.
void RestoreSignals() {
  for (size_t i = 0; i < std::size(kClosingSignals); ++i) ::sigaction(kClosingSignals[i], &g_previous[i], nullptr);
}

// A signal closes the dialog without a question, so that the worker is cancelled and
// leaves no partial file, as when the window is closed.
void CloseOnSignals(platform::Dialog& dialog, QObject* owner) {
  if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [&dialog] {
    char buffer[16];
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    dialog.EndDialog(platform::IDCANCEL);
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kClosingSignals); ++i) ::sigaction(kClosingSignals[i], &action, &g_previous[i]);
}

// The user guide: installed beside the program's prefix, or in the source tree for a
// program run from its build folder.
std::filesystem::path InstalledGuide() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = platform::ProgramPath();
  if (!program.empty()) {
    const fs::path installed = program.parent_path().parent_path() / VARO_DOC_SUBDIR / "varo.html";
    if (fs::is_regular_file(installed, error)) return installed;
  }
  const fs::path source = fs::path(VARO_SOURCE_DOCS) / "varo.html";
  if (fs::is_regular_file(source, error)) return source;
  return {};
}

}  // namespace

bool CSplitterApp::OnCommand(int id) {
  if (id != platform::ID_HELP) return false;
  OnHelp();
  return true;
}

void CSplitterApp::OnHelp() {
  std::error_code error;
  std::filesystem::path help = std::filesystem::current_path(error) / "help.chm";
  if (error || !std::filesystem::is_regular_file(help, error)) help = InstalledGuide();
  if (!help.empty()) platform::OpenDocument(help.native());
}

int CSplitterApp::InitInstance(const CommandLine& command, bool unattended) {
  CSplitterDlg dlg;
  m_pMainWnd = &dlg;
  dlg.m_bUnattended = unattended;
  dlg.m_op.SetChecksums(command.checksums);

  BatchArguments batch;
  bool progressShown = false;
  if (command.mode == CommandLine::Batch) {
    batch = LayOutArguments(command.args);
    dlg.m_request.m_pArgs = batch.buffer.data();
    dlg.m_request.m_pArgOffsets = batch.offsets;
    dlg.m_request.m_bBatch = true;
    dlg.m_statusSink = [&progressShown](const std::string& status) {
      if (progressShown) {
        // The progress line goes first, should both share one terminal.
        std::fputs("\r\033[K", stderr);
        progressShown = false;
      }
      std::fputs((status + "\n").c_str(), stdout);
      std::fflush(stdout);
    };
  }

  QObject owner;
  if (command.mode == CommandLine::Open) {
    const std::string file = command.args.front();
    // Checked as if typed, once the dialog is up; nothing starts.
    QTimer::singleShot(0, &owner, [&dlg, file] { dlg.SetItemText(IDC_SOURCE, file); });
  }

  // Ctrl+C, a kill or the end of the session closes the window as the user would.
  CloseOnSignals(dlg, &owner);
  dlg.m_onWindowClosed = RestoreSignals;
  if (dlg.m_request.m_bBatch) {
    if (::isatty(STDERR_FILENO)) {
      auto* timer = new QTimer(&owner);
      const auto started = std::chrono::steady_clock::now();
      QObject::connect(timer, &QTimer::timeout, &owner, [&dlg, &progressShown, started] {
        if (dlg.m_op.State() == OPSTATE_IDLE || dlg.m_op.BytesTotal() == 0) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string line = ProgressLine(dlg.m_op.BytesDone(), dlg.m_op.BytesTotal(), seconds);
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        progressShown = true;
      });
      timer->start(250);
    }
  }

  dlg.DoModal();
  RestoreSignals();
  if (progressShown) std::fputs("\r\033[K", stderr);
  m_pMainWnd = nullptr;
  if (command.mode != CommandLine::Batch) return 0;
  return dlg.m_nBatchStatus;
}

}  // namespace varo
