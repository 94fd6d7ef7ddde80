#include "ui/splitter_dlg.h"

#include <sys/stat.h>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/naming.h"
#include "engine/plan.h"
#include "engine/recovery/recovery.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/sys.h"
#include "platform/system.h"
#include "window/message_box.h"
#include "window/resources.h"
#include "ui/about_dlg.h"
#include "ui/figures.h"
#include "ui/media.h"
#include "ui/progress.h"
#include "ui/resource.h"
#include "ui/resources.h"
#include "ui/texts.h"

namespace varo {

CSplitterDlg* g_pMainDlg = nullptr;

namespace {

constexpr int kProgressTimer = 1;
constexpr int kProgressInterval = 100;  // ms

int StartedHook(int kind) {
  CSplitterDlg* dlg = g_pMainDlg;
  return dlg ? dlg->OnOperationStarted(kind) : 0;
}

int CompleteHook(int exitCode) {
  CSplitterDlg* dlg = g_pMainDlg;
  return dlg ? dlg->OnOperationComplete(exitCode) : 0;
}

// The engine's amount of recovery data for choice n of the window menu.
unsigned RecoveryOfChoice(unsigned n) { return n == 1 ? kDefaultRecovery : n; }

struct CommandEntry {
  int notification;
  int id;
  void (CSplitterDlg::*handler)();
};

// The control notifications and their handlers, in the order they are looked up.
const CommandEntry kCommandMap[] = {
    {platform::BN_CLICKED, IDC_START, &CSplitterDlg::OnStart},
    {platform::BN_CLICKED, IDC_BROWSE_SOURCE, &CSplitterDlg::OnBrowseSource},
    {platform::EN_CHANGE, IDC_SOURCE, &CSplitterDlg::OnChangeSource},
    {platform::CBN_EDITCHANGE, IDC_FOLDER, &CSplitterDlg::OnEditChangeFolder},
    {platform::BN_CLICKED, IDC_BROWSE_FOLDER, &CSplitterDlg::OnBrowseFolder},
    {platform::CBN_SELCHANGE, IDC_UNIT, &CSplitterDlg::OnSelChangeUnit},
    {platform::EN_SETFOCUS, IDC_SIZE, &CSplitterDlg::OnSetFocusSize},
    {platform::EN_CHANGE, IDC_SIZE, &CSplitterDlg::OnChangeSize},
    {platform::CBN_SELCHANGE, IDC_FOLDER, &CSplitterDlg::OnSelChangeFolder},
};

}  // namespace

CSplitterDlg::CSplitterDlg() : Dialog(SplitterTemplate()) {
  RegisterResources();
  m_hIcon = platform::LoadIcon(IDR_MAINFRAME);
}

CSplitterDlg::~CSplitterDlg() {
  Destroy();
  if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

bool CSplitterDlg::OnCommand(int id, int notification) {
  for (const CommandEntry& entry : kCommandMap) {
    if (entry.id == id && entry.notification == notification) {
      (this->*entry.handler)();
      return true;
    }
  }
  return Dialog::OnCommand(id, notification);
}

bool CSplitterDlg::OnInitDialog() {
  Dialog::OnInitDialog();

  const std::string about = platform::LoadString(IDS_ABOUTBOX);
  if (!about.empty()) {
    platform::Menu& menu = GetSystemMenu();
    menu.AppendSeparator();
    std::vector<platform::Menu::Item> media;
    for (unsigned n = 0; n < kMediaCount; ++n) media.push_back({false, IDM_MEDIA + 16 * n, kMedia[n].menuText});
    menu.AppendSubmenu(text::kMediaMenu, std::move(media));
    menu.AppendSeparator();
    for (unsigned n = 0; n < kRecoveryChoices; ++n) menu.AppendItem(IDM_RECOVERY + 16 * n, text::kRecoveryItems[n]);
    menu.AppendSeparator();
    if (WindowMenuOffersHelp()) menu.AppendItem(IDM_HELP, text::kHelpItem);
    menu.AppendItem(IDM_ABOUTBOX, about);
  }
  SetIcon(m_hIcon);

  SetTextObserver(IDC_STATUS, [this](const std::string& status) {
    if (status == m_strLastStatus) return;
    m_strLastStatus = status;
    m_bOutcomeShown = false;
    if (m_statusSink && !status.empty()) m_statusSink(status);
  });

  m_panel.Init(this);
  // The window's splits take the amount chosen in its menu; a batch run takes the
  // command line's.
  if (!m_request.m_bBatch) m_op.SetRecovery(RecoveryOfChoice(m_panel.LoadRecoverySetting(1)));
  ShowRecoveryChoice();
  g_pMainDlg = this;
  m_op.m_pfnOnStarted = StartedHook;
  m_op.m_pfnOnComplete = CompleteHook;

  if (m_request.m_bBatch) BatchStart();
  return true;
}

void CSplitterDlg::BatchStart() {
  const char* args = m_request.m_pArgs;
  const int32_t* offsets = m_request.m_pArgOffsets;
  if (!args || !offsets) return;
  // A name given whole is looked up however short; one left for the user to edit is
  // typed again, from four characters on.
  m_panel.m_bWholeNames = true;
  m_panel.m_bFolderGiven = true;
  auto refused = [this] {
    m_panel.m_bWholeNames = false;
    m_panel.m_bFolderGiven = false;
    // With nobody to answer the dialog, a run that starts nothing ends here.
    if (m_bUnattended) EndDialog(platform::IDCANCEL);
  };

  SetItemText(IDC_SOURCE, args + offsets[0]);
  const int checked = m_panel.CheckSource(m_strSource, false);
  if (checked != 0) {
    // No name at all: a batch run still says why nothing starts.
    if (checked == -1) SetItemText(IDC_STATUS, text::kSourceNotFound);
    refused();
    return;
  }
  SetItemText(IDC_FOLDER, args + offsets[1]);
  m_panel.m_bFolderGiven = false;
  m_panel.CheckDestination(m_strDestination, false);
  const std::string size = args + offsets[2];
  SetItemText(IDC_SIZE, size);
  ComboSetCurSel(IDC_UNIT, static_cast<signed char>(args[offsets[3]]));
  // Any figure gives floppies, so the field shows their count; a size that is no figure
  // at all stays, and is refused as typed.
  if (ComboGetCurSel(IDC_UNIT) == UNIT_FLOPPY && (size == "-" || ReadFigureText(size))) OnSelChangeUnit();
  OnStart();
  if (!m_bStarted) refused();
}

void CSplitterDlg::OnStart() {
  m_bStarted = false;
  const int state = m_op.State();
  if (state == OPSTATE_RUNNING && m_op.Pause()) {
    m_pausedSince = std::chrono::steady_clock::now();
    SetItemText(IDC_START, text::kContinue);
    if (m_nKind == OP_SPILL) SetItemText(IDC_STATUS, text::kSpillSuspended);
    if (m_nKind == OP_BUILD) SetItemText(IDC_STATUS, text::kBuildSuspended);
    ShowProgress();
    return;
  }
  if (state == OPSTATE_SUSPENDED && m_op.Resume()) {
    m_pausedTotal += std::chrono::steady_clock::now() - m_pausedSince;
    SetItemText(IDC_START, text::kStop);
    if (m_nKind == OP_SPILL) SetItemText(IDC_STATUS, text::kSpillInProgress);
    if (m_nKind == OP_BUILD) SetItemText(IDC_STATUS, text::kBuildInProgress);
    return;
  }
  // Idle, or the worker has just ended: a press in the idle state. Whatever it leads to,
  // the last job's result no longer stands beside it.
  SetProgress(IDC_PROGRESS, 0, 0);
  SetProgressText(IDC_PROGRESS, "");
  if (m_panel.GetFileLength(m_strSource) == -1) {
    m_panel.SetControlMask(MASK_SOURCE_ONLY);
    SetItemText(IDC_STATUS, IsFolderPath(m_strSource) ? FolderNotFileText(m_strSource) : text::kSourceNotFound);
    return;
  }
  const int kind = m_panel.GetOperationKind();
  // A start from a file manager's Join never splits: a lone NAME.001 is no set.
  if (kind == OP_SPILL && m_request.m_bBatch && m_bKeepFailure) {
    SetItemText(IDC_STATUS, DisplayName(m_strSource) + text::kNothingToJoin);
    return;
  }
  if (kind == OP_SPILL && m_op.InPlace() && m_request.m_bBatch) {
    SetItemText(IDC_STATUS, DisplayName(m_strSource) + text::kInPlaceJoinsOnly);
    return;
  }
  if (kind == OP_SPILL) {
    std::string refusal, reason;
    const std::optional<uint64_t> partSize = m_panel.ComputePartSize(&refusal, &reason);
    if (!partSize) {
      SetItemText(IDC_STATUS, refusal, reason);
      return;
    }
    m_panel.ShowWrittenUnit();
    if (!DestinationStands(OP_SPILL)) return;
    // Known before the started notice, so that a pause pressed before it shows right.
    if (DestinationRefuses(OP_SPILL, *partSize)) return;
    m_nKind = OP_SPILL;
    m_strButtonText = text::kSpill;
    BeginOperation();
    if (!m_op.StartSpill(m_strSource, m_strDestination, *partSize)) return;
  } else if (kind == OP_BUILD) {
    // The window's join goes in place where one was interrupted, or where the user
    // takes it up when only that fits; a batch run as its command line says.
    if (!m_request.m_bBatch) m_op.SetInPlace(InPlaceLeftOf(m_strSource, m_strDestination) != InPlaceLeft::Nothing);
    if (!DestinationStands(OP_BUILD) || DestinationRefuses(OP_BUILD, 0) || !MayWriteOutput()) return;
    m_nKind = OP_BUILD;
    m_strButtonText = text::kBuild;
    BeginOperation();
    if (!m_op.StartBuild(m_strSource, m_strDestination)) return;
  } else {
    return;
  }
  // Only a folder a run started with, and whole: a relative one would name another
  // folder when the program next starts elsewhere.
  m_panel.PutFolderOnTop(platform::AbsolutePath(GetItemText(IDC_FOLDER)));
  m_panel.SaveFolderHistory();
}

bool CSplitterDlg::DestinationRefuses(int kind, uint64_t partSize) {
  // A batch run lets the worker end with it, so that its exit status says so.
  if (m_request.m_bBatch) return false;
  const Refusal refusal = StartRefusal(kind, m_strSource, m_strDestination, partSize, m_op.Checksums(), m_op.Recovery(),
                                       m_op.InPlace());
  if (refusal.inPlaceFits) {
    // No by default: the set is used up, which a hasty Enter must not do.
    const std::string question = refusal.text.substr(FailureMessage("").size()) + text::kInPlaceQuestion;
    if (platform::MessageBox(this, question, text::kCaption,
                             platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2) ==
        platform::IDYES) {
      m_op.SetInPlace(true);
      return DestinationRefuses(kind, partSize);
    }
  }
  if (refusal) SetItemText(IDC_STATUS, refusal.text);
  return static_cast<bool>(refusal);
}

void CSplitterDlg::BeginOperation() {
  m_bStarted = true;
  ++m_nStartedCount;
  if (m_request.m_bBatch) m_nBatchStatus = BATCH_FAILED;
  // Nothing typed, chosen or dropped may change what the window shows of the job;
  // the action button stays for Stop and Continue.
  m_panel.SetControlMask(MASK_OPERATION);
  m_startTime = std::chrono::steady_clock::now();
  m_pausedTotal = {};
  m_strActivity.clear();
  SetProgressState(IDC_PROGRESS, platform::TaskState::Running);
  SetProgress(IDC_PROGRESS, 0, 0);
  SetProgressText(IDC_PROGRESS, "");
}

std::string CSplitterDlg::OutputPath() const { return m_strDestination + SetOf(m_strSource)->OutputName(); }

bool CSplitterDlg::MayWriteOutput() {
  // A batch run replaces as it always has: scripts rely on it.
  if (m_request.m_bBatch) return true;
  const std::string output = OutputPath();
  platform::Stat info{};
  if (platform::Sys().stat(output.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return true;
  std::string folder = platform::WithoutTrailingSeparator(m_strDestination);
  // "in ." would read as the folder above.
  if (folder.empty() || folder == ".") folder = platform::CurrentFolder();
  const std::string name = DisplayName(output);
  const std::string question = name + text::kAlreadyExistsIn + folder + text::kReplaceIt;
  if (platform::MessageBox(this, question, text::kCaption,
                           platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2) ==
      platform::IDYES)
    return true;
  SetItemText(IDC_STATUS, text::kNotReplaced + name);
  return false;
}

bool CSplitterDlg::DestinationStands(int kind) {
  // A batch run's worker says what it finds: scripts rely on it.
  if (m_request.m_bBatch || IsFolderPath(m_strDestination)) return true;
  const std::string folder = platform::WithoutTrailingSeparator(m_strDestination);
  const std::string question = text::kTheFolder + folder + text::kCreateIt;
  if (platform::MessageBox(this, question, text::kCaption,
                           platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2) !=
      platform::IDYES) {
    SetItemText(IDC_STATUS, (kind == OP_BUILD ? text::kBuildNoFolder : text::kSpillNoFolder) + folder);
    return false;
  }
  if (!platform::CreateFolders(folder)) {
    SetItemText(IDC_STATUS, text::kFolderNotCreated + folder, m_panel.WhyNoFolder(folder));
    return false;
  }
  // The folder's complaint goes, as for any folder that passes.
  m_panel.CheckDestination(m_strDestination, false);
  return true;
}

std::string CSplitterDlg::OutcomeText(int exitCode) const {
  if (exitCode == EXIT_SUCCESS_CODE) return text::kComplete;
  const std::string failure = m_op.FailureText();
  return failure.empty() ? std::string(text::kFailed) : failure;
}

void CSplitterDlg::NoticeEnd(int exitCode, const std::string& text) {
  // A batch run from a terminal prints its end there.
  if (m_request.m_bBatch && !m_bKeepFailure) return;
  if (SecondsRunning() < m_fLongJobSeconds || IsInFront()) return;
  const bool failed = exitCode != EXIT_SUCCESS_CODE;
  const char* title = m_nKind == OP_SPILL ? (failed ? text::kNoticeSpillFailed : text::kNoticeSpillDone)
                                          : (failed ? text::kNoticeBuildFailed : text::kNoticeBuildDone);
  const std::string body = text.empty() ? std::string(text::kComplete) : text;
  platform::NotifyUser(*this, {std::string(title) + ": " + DisplayName(m_strSource), body, failed});
}

void CSplitterDlg::OnCancel() {
  // Escape must not throw away a job that may have run for hours.
  if (IsBusy()) return;
  EndDialog(platform::IDCANCEL);
}

void CSplitterDlg::OnClose() {
  if (IsBusy() && !m_request.m_bBatch && !m_bUnattended) {
    const char* question = m_nKind == OP_BUILD ? text::kBuildCloseQuestion : text::kSpillCloseQuestion;
    if (platform::MessageBox(this, question, text::kCaption,
                             platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2) !=
        platform::IDYES)
      return;
  }
  // The operation is stopped as the window goes (OnDestroy).
  EndDialog(platform::IDCANCEL);
}

bool CSplitterDlg::CanDropFiles() const { return !IsBusy(); }

double CSplitterDlg::SecondsRunning() const {
  // Speed and time left count the time the job ran, not the time it was paused.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_startTime - m_pausedTotal).count();
}

void CSplitterDlg::ShowProgress() {
  // What the worker waits for stands in the status line while it waits.
  const std::string activity = m_op.Activity();
  if (activity != m_strActivity) {
    const bool waited = !m_strActivity.empty();
    m_strActivity = activity;
    if (waited && activity.empty()) {
      // Nothing is copied while another run holds the set: the clock starts afresh.
      m_startTime = std::chrono::steady_clock::now();
      m_pausedTotal = {};
      m_pausedSince = m_startTime;
    }
    if (activity.empty()) {
      ShowRunningState();
    } else {
      SetItemText(IDC_STATUS, activity);
    }
  }
  const uint64_t done = m_op.BytesDone(), total = m_op.BytesTotal();
  const double seconds = SecondsRunning();
  const bool paused = m_op.State() == OPSTATE_SUSPENDED;
  SetProgressState(IDC_PROGRESS, paused ? platform::TaskState::Paused : platform::TaskState::Running);
  SetProgress(IDC_PROGRESS, done, total);
  if (total == 0) return;
  SetProgressText(IDC_PROGRESS,
                  paused ? PausedBarText(done, total) : ProgressBarText(done, total, seconds, m_op.Sync()));
  SetWindowText(std::to_string(ProgressPercent(done, total)) + text::kTitlePercentSeparator + text::kCaption);
}

void CSplitterDlg::ShowRunningState() {
  const bool paused = m_op.State() == OPSTATE_SUSPENDED;
  SetItemText(IDC_START, paused ? text::kContinue : text::kStop);
  if (m_nKind == OP_SPILL) SetItemText(IDC_STATUS, paused ? text::kSpillSuspended : text::kSpillInProgress);
  if (m_nKind == OP_BUILD) SetItemText(IDC_STATUS, paused ? text::kBuildSuspended : text::kBuildInProgress);
  if (paused) ShowProgress();
}

int CSplitterDlg::OnOperationStarted(int kind) {
  RunOnDialogThread([this, kind] {
    m_nKind = kind;
    // A pause pressed before this notice holds: show the state as it is now.
    ShowRunningState();
    SetTimer(kProgressTimer, kProgressInterval);
  });
  return 0;
}

int CSplitterDlg::OnOperationComplete(int exitCode) {
  RunOnDialogThread([this, exitCode] {
    KillTimer(kProgressTimer);
    // A question about stopping the job no longer holds once it has ended.
    platform::WithdrawMessageBox(this);
    SetWindowText(text::kCaption);
    SetItemText(IDC_START, m_strButtonText);
    ++m_nCompleted;
    // The fields may name other things by now than when the job started.
    if (!IsBusy()) m_panel.SetControlMask(m_panel.MaskForFields());
    if (exitCode == EXIT_SUCCESS_CODE) {
      // A full bar says it is done, and what was written or verified, as a batch run
      // prints it ahead of the completion.
      const std::string note = m_op.Note();
      // The fragments rebuilt from recovery data come first, a line each: the window's
      // status line tells of them, in one clause that leaves room for the completion, and
      // the bar of the last line.
      const size_t last = note.rfind('\n');
      std::vector<std::string> lines;
      for (size_t at = 0, end; (end = note.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(note.substr(at, end - at));
      const std::string repaired = lines.empty() || m_request.m_bBatch ? std::string() : RepairedText(lines) + "; ";
      SetProgressState(IDC_PROGRESS, platform::TaskState::Idle);
      SetProgress(IDC_PROGRESS, 1, 1);
      const std::string result = note.empty() ? ProgressBarText(1, 1, 0)
                                 : last == std::string::npos ? note : note.substr(last + 1);
      SetProgressText(IDC_PROGRESS, result,
                      m_nKind == OP_SPILL ? ShorterWrittenText(result, ListFileName(m_strSource))
                                          : ShorterJoinedInPlaceText(result));
      if (m_statusSink && !note.empty()) m_statusSink(note);
      SetItemText(IDC_STATUS, repaired + text::kComplete);
    } else {
      SetProgressState(IDC_PROGRESS, platform::TaskState::Failed);
      SetProgress(IDC_PROGRESS, 0, 0);
      SetProgressText(IDC_PROGRESS, "");
      SetItemText(IDC_STATUS, OutcomeText(exitCode));
    }
    m_bOutcomeShown = true;
    NoticeEnd(exitCode, exitCode == EXIT_SUCCESS_CODE ? m_op.Note() : OutcomeText(exitCode));
    if (m_request.m_bBatch) {
      m_nBatchStatus = exitCode == EXIT_SUCCESS_CODE ? BATCH_SUCCEEDED : BATCH_FAILED;
      if (exitCode != EXIT_SUCCESS_CODE && m_bKeepFailure && !m_bUnattended) {
        // From now on the window is the user's, as if opened by hand.
        m_request.m_bBatch = false;
      } else {
        EndDialog(platform::IDOK);
      }
    }
  });
  return 0;
}

void CSplitterDlg::OnTimer(int id) {
  if (id != kProgressTimer) return;
  // A paused job keeps what was shown last.
  if (m_op.State() != OPSTATE_RUNNING) return;
  ShowProgress();
}

// While a job runs or is paused the fields are locked; these guards keep any change
// that still gets through (a program's write, a late event) from reaching the checks.
void CSplitterDlg::OnBrowseSource() {
  if (IsBusy()) return;
  if (m_panel.CheckSource(m_strSource, true) == 0) OnEditChangeFolder();
}

void CSplitterDlg::OnChangeSource() {
  if (IsBusy()) return;
  // The bar tells of the last job only while its source stands in the field.
  SetProgressState(IDC_PROGRESS, platform::TaskState::Idle);
  SetProgress(IDC_PROGRESS, 0, 0);
  SetProgressText(IDC_PROGRESS, "");
  if (m_panel.CheckSource(m_strSource, false) == 0) OnEditChangeFolder();
}

void CSplitterDlg::OnEditChangeFolder() {
  if (IsBusy()) return;
  m_panel.CheckDestination(m_strDestination, false);
  ShowPlannedRecovery();
}

void CSplitterDlg::OnSelChangeFolder() {
  if (IsBusy()) return;
  const std::string entry = ComboText(IDC_FOLDER, ComboGetCurSel(IDC_FOLDER));
  if (!entry.empty()) SetItemText(IDC_FOLDER, entry);
  OnEditChangeFolder();
}

void CSplitterDlg::OnBrowseFolder() {
  if (IsBusy()) return;
  m_panel.CheckDestination(m_strDestination, true);
  ShowPlannedRecovery();
}

void CSplitterDlg::OnSelChangeUnit() {
  if (IsBusy()) return;
  m_panel.ShowFigure(-1);
  ShowPlannedRecovery();
}

void CSplitterDlg::OnChangeSize() {
  if (IsBusy()) return;
  ShowPlannedRecovery();
}

void CSplitterDlg::ShowPlannedRecovery() {
  if (IsBusy()) return;
  // Only a split the user may start now has recovery data to tell of.
  std::optional<uint64_t> partSize;
  if (!m_request.m_bBatch && !IsItemReadOnly(IDC_SIZE) && m_panel.GetOperationKind() == OP_SPILL)
    partSize = m_panel.ComputePartSize();
  std::string text;
  if (partSize) {
    const uint64_t length = m_panel.m_dwSourceLength;
    uint64_t bytes = 0;
    for (const SetFile& file :
         PlannedRecoveryFiles(ParseFragmentName(m_strSource).base, length, *partSize, m_op.Recovery()))
      bytes += file.length;
    // Appended: the 32-bit compiler warns of an overlap that cannot happen in "+" + text.
    text = bytes > 0 ? "+" : text::kNoRecoveryData;
    if (bytes > 0) text.append(SizeText(bytes, true)).append(text::kRecoveryTakes);
  }
  // A job's result gives way to the next split's figures; nothing else of it changes.
  if (text.empty() && ProgressText(IDC_PROGRESS) != m_strPlannedRecovery) return;
  m_strPlannedRecovery = text;
  if (!text.empty()) {
    SetProgressState(IDC_PROGRESS, platform::TaskState::Idle);
    SetProgress(IDC_PROGRESS, 0, 0);
  }
  SetProgressText(IDC_PROGRESS, text);
}

void CSplitterDlg::OnSetFocusSize() {
  // The status line tells of the job meanwhile, and of its end until it says something
  // else: focus that comes back to the field with the window (a question withdrawn as
  // the job ended, another window closed) must not wipe the outcome out.
  if (IsBusy() || m_bOutcomeShown) return;
  std::string figure;
  m_panel.ReadFigure(figure);
  SetItemText(IDC_STATUS, figure);
}

void CSplitterDlg::OnDropFiles(const std::vector<std::string>& paths) {
  if (paths.empty() || IsBusy() || IsItemReadOnly(IDC_SOURCE)) return;
  // A folder dropped beside an accepted source is where it goes, as if chosen in the
  // folder chooser; anything else is the source, as if chosen in the file chooser.
  if (IsFolderPath(paths.front()) && m_panel.GetFileLength(GetItemText(IDC_SOURCE)) != -1) {
    SetItemText(IDC_FOLDER, paths.front());
    OnEditChangeFolder();
    return;
  }
  SetItemText(IDC_SOURCE, paths.front());
  if (m_panel.CheckSource(m_strSource, false) == 0) OnEditChangeFolder();
}

void CSplitterDlg::ShowRecoveryChoice() {
  platform::Menu& menu = GetSystemMenu();
  for (unsigned n = 0; n < kRecoveryChoices; ++n)
    menu.SetChecked(IDM_RECOVERY + 16 * n, m_op.Recovery() == RecoveryOfChoice(n));
}

void CSplitterDlg::OnSysCommand(unsigned id) {
  if ((id & 0xFFF0u) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
    return;
  }
  const unsigned command = id & 0xFFF0u;
  if (command == IDM_HELP) {
    RouteCommand(platform::ID_HELP);
    return;
  }
  if (command >= IDM_RECOVERY && command < IDM_RECOVERY + 16 * kRecoveryChoices) {
    // Taken by the next split, not by one that runs.
    const unsigned choice = (command - IDM_RECOVERY) / 16;
    m_op.SetRecovery(RecoveryOfChoice(choice));
    ShowRecoveryChoice();
    m_panel.SaveRecoverySetting(choice);
    ShowPlannedRecovery();
    return;
  }
  if (command >= IDM_MEDIA && command < IDM_MEDIA + 16 * kMediaCount) {
    ChooseMedium(kMedia[(command - IDM_MEDIA) / 16]);
    return;
  }
  Dialog::OnSysCommand(id);
}

void CSplitterDlg::ChooseMedium(const Medium& medium) {
  // The fields are locked while a job runs; the user still presses the button.
  if (IsBusy()) return;
  // Choosing the source shows its length in the unit, over any figure put there before.
  if (IsItemReadOnly(IDC_SIZE)) {
    SetItemText(IDC_STATUS, text::kMediumNeedsSource);
    return;
  }
  SetItemText(IDC_SIZE, medium.figure);
  ComboSetCurSel(IDC_UNIT, medium.unit);
  // Floppies are counted for the source, as when the unit is chosen in the list.
  if (medium.unit == UNIT_FLOPPY) OnSelChangeUnit();
}

bool CSplitterDlg::OnPaint(platform::Painter& painter) {
  if (!IsIconic()) return false;
  platform::EraseIconBackground(painter, *this);
  const platform::Point at = platform::IconOrigin(platform::ClientWidth(*this), platform::ClientHeight(*this),
                                                  platform::IconWidth(), platform::IconHeight());
  platform::DrawIcon(painter, at.x, at.y, m_hIcon);
  return true;
}

void CSplitterDlg::OnDestroy() {
  // Closing while a worker runs or is paused: it stops at its next pause point and
  // removes what it had written.
  if (m_onWindowClosed) m_onWindowClosed();
  m_op.Cancel();
  m_op.Wait();
  if (IsBusy()) {
    // The window could no longer show the end: a batch run still prints it last.
    m_nCompleted = m_nStartedCount;
    const int exitCode = m_op.ExitCode();
    const std::string outcome = OutcomeText(exitCode);
    if (m_request.m_bBatch) m_nBatchStatus = exitCode == EXIT_SUCCESS_CODE ? BATCH_SUCCEEDED : BATCH_FAILED;
    if (m_statusSink && outcome != m_strLastStatus) m_statusSink(outcome);
  }
}

}  // namespace varo
