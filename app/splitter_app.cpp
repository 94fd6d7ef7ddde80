#include "app/splitter_app.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/sys.h"
#include "platform/system.h"
#include "window/program.h"
#include "window/shell.h"
#include "ui/progress.h"
#include "ui/resource.h"
#include "ui/splitter_dlg.h"
#include "ui/texts.h"

namespace varo {

namespace {

// Blanks over a line of that width, the cursor back at its start. The progress line is
// plain ASCII, so its width is its length.
std::string ClearedLine(size_t width) {
  std::string line(width + 2, ' ');
  line.front() = line.back() = '\r';
  return line;
}

bool IsRegularFile(const std::string& path) {
  platform::Stat info{};
  return platform::Sys().stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder above a folder given with its trailing separator, with its own separator.
std::string ParentFolder(const std::string& folder) {
  return platform::FolderOf(folder.substr(0, folder.empty() ? 0 : folder.size() - 1));
}

// Where F1's help may be, in the order it is looked for: "help.chm" of the current folder;
// the guide beside the program (the Windows installer and zip put it there); the guide
// installed below the program's prefix; the source tree's, for a program run from its
// build folder.
std::vector<std::string> HelpPlaces() {
  std::vector<std::string> places;
  const std::string here = platform::CurrentFolder();
  if (!here.empty()) places.push_back(here + platform::kPathSeparator + "help.chm");
  const std::string program = platform::ProgramPath();
  if (!program.empty()) {
    const std::string folder = platform::FolderOf(program);
    places.push_back(folder + "help.chm");
    places.push_back(folder + "varo.html");
    places.push_back(ParentFolder(folder) + VARO_DOC_SUBDIR + "/varo.html");
  }
  places.push_back(std::string(VARO_SOURCE_DOCS) + "/varo.html");
  return places;
}

// Said in the status line of the main window, if it is still there.
void ShowHelpStatus(const std::string& text) {
  platform::Application* app = platform::Application::Current();
  if (app && app->m_pMainWnd) app->m_pMainWnd->SetItemText(IDC_STATUS, text);
}

}  // namespace

bool CSplitterApp::OnCommand(int id) {
  if (id != platform::ID_HELP) return false;
  OnHelp();
  return true;
}

void CSplitterApp::OnHelp() {
  std::string help;
  for (const std::string& place : HelpPlaces()) {
    if (IsRegularFile(place)) {
      help = place;
      break;
    }
  }
  if (help.empty()) {
    ShowHelpStatus(text::kGuideNotFound);
    return;
  }
  // Without a program to show it, the user still learns where the guide is.
  const std::string where = text::kGuideIsAt + help;
  if (!platform::OpenDocument(help, [where] { ShowHelpStatus(where); })) ShowHelpStatus(where);
}

int CSplitterApp::InitInstance(const CommandLine& command, bool unattended) {
  CSplitterDlg dlg;
  m_pMainWnd = &dlg;
  dlg.m_bUnattended = unattended;
  dlg.m_bKeepFailure = command.inWindow;
  dlg.m_op.SetChecksums(command.checksums);
  if (command.recovery >= 0) dlg.m_op.SetRecovery(static_cast<unsigned>(command.recovery));
  dlg.m_op.SetSync(command.sync);
  dlg.m_op.SetInPlace(command.inPlace);

  BatchArguments batch;
  // Width of the progress line on the terminal, 0 when none is shown. It is overwritten with
  // blanks rather than a terminal's erase control, which not every Windows console takes.
  size_t progressShown = 0;
  if (command.mode == CommandLine::Batch) {
    batch = LayOutArguments(command.args);
    dlg.m_request.m_pArgs = batch.buffer.data();
    dlg.m_request.m_pArgOffsets = batch.offsets;
    dlg.m_request.m_bBatch = true;
    dlg.m_statusSink = [&progressShown](const std::string& status) {
      if (progressShown) {
        // The progress line goes first, should both share one terminal.
        platform::WriteError(ClearedLine(progressShown));
        progressShown = 0;
      }
      platform::WriteOutput(status + "\n");
    };
  }

  std::unique_ptr<platform::LoopTimer> openFile;
  if (command.mode == CommandLine::Open) {
    const std::string file = command.args.front();
    // Checked as if typed, once the dialog is up; nothing starts.
    openFile = std::make_unique<platform::LoopTimer>(0, false, [&dlg, file] { dlg.SetItemText(IDC_SOURCE, file); });
  }

  // Ctrl+C, a kill or the end of the session closes the window as the user would, but
  // without a question, so that the worker is cancelled and leaves no partial file.
  platform::CloseRequests closing([&dlg] { dlg.EndDialog(platform::IDCANCEL); });
  dlg.m_onWindowClosed = [&closing] { closing.Stop(); };
  std::unique_ptr<platform::LoopTimer> progress;
  if (dlg.m_request.m_bBatch && platform::ErrorIsTerminal()) {
    progress = std::make_unique<platform::LoopTimer>(250, true, [&dlg, &progressShown] {
      if (dlg.m_op.State() == OPSTATE_IDLE || dlg.m_op.BytesTotal() == 0) return;
      const double seconds = dlg.SecondsRunning();
      const std::string text = ProgressLine(dlg.m_op.BytesDone(), dlg.m_op.BytesTotal(), seconds, dlg.m_op.Sync());
      std::string line = "\r";
      line += text;
      if (text.size() < progressShown) line.append(progressShown - text.size(), ' ');
      platform::WriteError(line);
      progressShown = std::max(progressShown, text.size());
    });
  }

  // -1: the window could not be made, so nothing ran; say so rather than end in silence.
  const bool shown = dlg.DoModal() != -1;
  if (!shown) platform::WriteError("varo: the window could not be opened\n");
  dlg.m_onWindowClosed = nullptr;
  closing.Stop();
  progress.reset();
  if (progressShown) platform::WriteError(ClearedLine(progressShown));
  m_pMainWnd = nullptr;
  if (!shown) return 2;
  if (command.mode != CommandLine::Batch) return 0;
  return dlg.m_nBatchStatus;
}

}  // namespace varo
