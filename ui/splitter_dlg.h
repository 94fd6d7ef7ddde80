#pragma once
// The main dialog: source, destination, part size and unit, one action button that
// starts an operation and then pauses and resumes it, and the status line.
#include <chrono>
#include <functional>
#include <string>

#include "engine/operation.h"
#include "window/dialog.h"
#include "window/paint.h"
#include "ui/batch_request.h"
#include "ui/control_panel.h"

namespace varo {

struct Medium;

// Exit status of a batch run.
constexpr int BATCH_SUCCEEDED = 0;
constexpr int BATCH_FAILED = 1;
constexpr int BATCH_NOT_STARTED = 2;

class CSplitterDlg : public platform::Dialog {
 public:
  CSplitterDlg();
  ~CSplitterDlg() override;

  CControlPanel m_panel;
  COperation m_op;
  std::string m_strSource;
  std::string m_strDestination;
  std::string m_strButtonText;
  int m_nKind = 0;
  BatchRequest m_request;
  platform::Icon m_hIcon;

  // Nobody can answer the dialog (no display): a batch run that starts nothing ends
  // at once instead of waiting for the user.
  bool m_bUnattended = false;
  // A batch run that fails keeps the window, with the reason, for the user to read:
  // started from a file manager, no terminal shows it.
  bool m_bKeepFailure = false;
  // A job that ran this long and ends while the window is not in front says so on the
  // desktop; a short one does not.
  double m_fLongJobSeconds = 15.0;
  // Outcome of the batch run, for the exit status.
  int m_nBatchStatus = BATCH_NOT_STARTED;
  // Operations whose end the dialog has shown.
  int m_nCompleted = 0;
  // Receives every status text the dialog shows, as it changes.
  std::function<void(const std::string&)> m_statusSink;
  // Runs once the window has closed, before a running operation is stopped (which may
  // take a while on a slow device).
  std::function<void()> m_onWindowClosed;

  // An operation runs or is paused, from the press that started it until its end has
  // been shown: the fields are locked meanwhile.
  bool IsBusy() const { return m_nStartedCount > m_nCompleted; }
  // How long the operation has copied so far, for its speed and time left.
  double SecondsRunning() const;

  // Handlers.
  void OnStart();
  void OnBrowseSource();
  void OnChangeSource();
  void OnEditChangeFolder();
  void OnSelChangeFolder();
  void OnBrowseFolder();
  void OnSelChangeUnit();
  void OnSetFocusSize();
  void OnChangeSize();
  int OnOperationStarted(int kind);
  int OnOperationComplete(int exitCode);
  void OnSysCommand(unsigned id) override;
  const platform::Icon& OnQueryDragIcon() const { return m_hIcon; }

  // Whether the last OnStart started a worker.
  bool StartedLastPress() const { return m_bStarted; }

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int notification) override;
  void OnCancel() override;
  void OnClose() override;
  bool CanDropFiles() const override;
  void OnDropFiles(const std::vector<std::string>& paths) override;
  bool OnPaint(platform::Painter& painter) override;
  void OnTimer(int id) override;
  void OnDestroy() override;

 private:
  void BatchStart();
  void ShowRunningState();
  // What the destination cannot hold, said before anything starts.
  bool DestinationRefuses(int kind, uint64_t partSize);
  void BeginOperation();
  void ShowProgress();
  // The file a Build of the current source writes.
  std::string OutputPath() const;
  // Whether a Build may write its output: asks before an existing file is replaced.
  bool MayWriteOutput();
  // Whether the destination stands: a missing one is made if the user says so.
  bool DestinationStands(int kind);
  // The window menu's check mark at the amount of recovery data splits write.
  void ShowRecoveryChoice();
  // What the recovery data of the split the fields describe will take, on the bar, since
  // the amount is a menu setting the user may have forgotten.
  void ShowPlannedRecovery();
  // Fills the size field and the unit for a medium of the window menu.
  void ChooseMedium(const Medium& medium);
  // What the status line says of the last operation's end.
  std::string OutcomeText(int exitCode) const;
  // Tells the desktop of a long job's end, when the user is not looking at the window.
  void NoticeEnd(int exitCode, const std::string& text);
  bool m_bStarted = false;
  std::string m_strLastStatus;
  std::string m_strActivity;  // the worker's, as shown in the status line
  std::string m_strPlannedRecovery;  // as shown on the bar
  bool m_bOutcomeShown = false;      // the status line shows the last job's end
  // Operations started, against m_nCompleted.
  int m_nStartedCount = 0;
  std::chrono::steady_clock::time_point m_startTime;
  std::chrono::steady_clock::time_point m_pausedSince;
  std::chrono::steady_clock::duration m_pausedTotal{};
};

extern CSplitterDlg* g_pMainDlg;

}  // namespace varo
