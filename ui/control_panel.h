#pragma once
// The main dialog's control logic: the source and destination checks with the control
// masks, the units and figures, the folder history and the choosers.
#include <cstdint>
#include <optional>
#include <string>

namespace varo {

class CSplitterDlg;

// One bit per control; a set bit makes the control usable.
constexpr int MASK_SOURCE_ONLY = 0x60;
constexpr int MASK_SPILL_READY = 0xFF;
constexpr int MASK_BUILD_READY = 0x7B;
constexpr int MASK_NO_DESTINATION = 0x7A;
// While an operation runs or is paused: only the action button, for Stop and Continue.
constexpr int MASK_OPERATION = 0x01;

// Whether a path names a folder that exists.
bool IsFolderPath(const std::string& path);

// Where the folder history is kept: beside the program file when that folder is
// writable and not a system folder for programs, otherwise in the user's state folder.
std::string DefaultHistoryPath();
// The same for a given program file.
std::string HistoryPathFor(const std::string& programPath);

class CControlPanel {
 public:
  CControlPanel() = default;
  virtual ~CControlPanel() = default;
  CControlPanel(const CControlPanel&) = delete;
  CControlPanel& operator=(const CControlPanel&) = delete;

  // Checks (source and destination).
  int64_t GetFileLength(const std::string& path);
  int GetOperationKind();
  int CheckSource(std::string& target, bool browse);
  int CheckDestination(std::string& target, bool browse);
  int FolderFromSource();
  // Why a folder could not be made: what stops the nearest folder above it that stands
  // from taking a new entry ("" when nothing seen does).
  std::string WhyNoFolder(const std::string& folder);
  void SetControlMask(int mask);
  // The mask that the checks would give for what the fields hold now, without changing
  // any text: for the end of an operation.
  int MaskForFields();

  // Units and figures.
  void Init(CSplitterDlg* dialog);
  int GetUnit(int64_t& itemData);
  double ReadFigure(std::string& text);
  int ShowFigure(int64_t length);
  // None when the figure gives no part size; `refusal` then says so ("Incorrect value"),
  // and `reason` why, as the command line says it, where the refusal does not.
  std::optional<uint64_t> ComputePartSize(std::string* refusal = nullptr, std::string* reason = nullptr);
  // The unit list shows the unit written with the figure, which is the one taken.
  void ShowWrittenUnit();

  // Folder history.
  int LoadFolderHistory();
  int PutFolderOnTop(const std::string& folder);
  int SaveFolderHistory();
  // The settings beside the history ("varo.ini"): the window menu's choice of recovery
  // data for splits; `fallback` when there is no such file or line.
  unsigned LoadRecoverySetting(unsigned fallback) const;
  bool SaveRecoverySetting(unsigned choice) const;

  // Choosers.
  void ChooseSourceFile();
  // False when the user cancelled: target is left as it was.
  bool ChooseDestinationFolder(std::string& target);
  // Where a chooser opens for the folder of its field: there, else the folder of what a
  // chooser last confirmed, else the newest folder of the history, else the user's
  // documents; empty for none of them.
  std::string ChooserStart(const std::string& fieldFolder) const;

  CSplitterDlg* m_pDialog = nullptr;
  uint64_t m_dwSourceLength = 0;
  // The history file; empty until Init, which fills it unless it was set before.
  std::string m_strHistoryPath;
  // A name given whole (the command line) is looked up however short; a name being
  // typed only from four characters on.
  bool m_bWholeNames = false;
  // The caller names the folder (the command line) once the source is accepted: until
  // then no folder is checked, so that nothing is said of one that is not used.
  bool m_bFolderGiven = false;

 private:
  bool IsNamed(const std::string& source) const { return source.size() >= (m_bWholeNames ? 1u : 4u); }
  // Why the destination check locked the action button, in the status line; what it
  // replaced comes back once the folder passes.
  void ShowFolderComplaint(const std::string& why);
  void ClearFolderComplaint();
  std::string m_strLastChosen;  // the folder of what a chooser last confirmed
  std::string m_strComplaint;
  std::string m_strBeforeComplaint;
  bool m_bComplaint = false;
};

}  // namespace varo
