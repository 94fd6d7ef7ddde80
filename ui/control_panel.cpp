/*
 * Turns what the source and folder fields hold into a set of usable controls, a caption for the
 * start button and a status text, and keeps the folder history and one setting on disk.
 * CheckSource leads: it measures the source, shows the figure, picks split or join, then fills the
 * folder field through FolderFromSource, which has CheckDestination try the folder by creating a
 * file there. Init has to run before the checks, since it sets the dialog they read and write, and
 * the history path beside which the setting is kept. The source length stored by ShowFigure is
 * what ComputePartSize later divides into parts.
 */
#include "ui/control_panel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "engine/failure.h"
#include "engine/member_set.h"
#include "engine/plan.h"
#include "engine/naming.h"
#include "engine/operation.h"
#include "platform/archive.h"
#include "platform/file.h"
#include "platform/path.h"
#include "window/file_dialog.h"
#include "platform/sys.h"
#include "platform/system.h"
#include "platform/temp_file.h"
#include "ui/browse_folder.h"
#include "ui/figures.h"
#include "ui/resource.h"
#include "ui/splitter_dlg.h"
#include "ui/texts.h"

namespace varo {

using platform::File;

namespace {

constexpr char kHistoryName[] = "varo.mru";
// The list can grow to 12 entries while running; lines of the file past this count are not read
// back, so the next save drops them.
constexpr int kHistoryLoadLines = 10;
constexpr int kHistoryKept = 11;

// Missing: the folder is not there, but the nearest one above it is, so it can be made.
enum class Probe { Writable, NotWritable, NotRemoved, Missing };

// The nearest folder above a missing one that stands ("" for none: a file is in the way).
std::string NearestStandingFolder(const std::string& folder) {
  // With only "/a" standing, "/a/b/c" climbs to "/a/b", which fails, then to "/a", which is
  // returned. If "/a" were a plain file the answer would be empty, as nothing can be made below
  // it.
  std::string at = platform::WithoutTrailingSeparator(folder);
  platform::Stat self{};
  if (platform::Sys().stat(at.c_str(), &self) == 0) return {};  // there, but no folder
  for (int depth = 0; depth < 4096; ++depth) {
    // A relative name with no folder part left lies in the current folder, hence ".".
    std::string up = platform::FolderOfPath(at);
    if (up.empty()) return ".";
    // Without its separator: Windows finds no file "plain\" where "plain" is one.
    const std::string next = platform::WithoutTrailingSeparator(up);
    platform::Stat info{};
    if (platform::Sys().stat(next.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? up : std::string();
    // A parent no shorter than its child means the top is reached; without this stop the loop
    // would try the same name until its count runs out.
    if (next.size() >= at.size()) return {};
    at = next;
  }
  return {};
}

// Creates a file of a name that did not exist and removes just that file. `failure`
// says why a folder takes no new file.
Probe ProbeFolder(const std::string& folder, std::string& failure) {
  // A real creation is the test, because permission bits alone do not tell of a read-only file
  // system, for example.
  platform::TempFile probe;
  if (const int error = probe.Create(folder, platform::Durability::Cached, "probe-")) {
    failure = error == ENOENT || error == ENOTDIR ? std::string(text::kFolderNotFound)
                                                  : text::kFolderNotWritable + platform::ErrorText(error);
    // ENOTDIR shares the text of ENOENT but not this way out: a file stands in the path, so making
    // folders cannot help.
    if (error == ENOENT && !NearestStandingFolder(folder).empty()) return Probe::Missing;
    return Probe::NotWritable;
  }
  // Taken before the removal, so that the message can name the file left behind.
  const std::string name = probe.Path();
  if (const int error = probe.Discard()) {
    failure = text::kProbeNotRemoved + name + ": " + platform::ErrorText(error);
    return Probe::NotRemoved;
  }
  return Probe::Writable;
}

}  // namespace

// Any failure of stat gives false, so false does not prove that nothing is there.
bool IsFolderPath(const std::string& path) {
  platform::Stat info{};
  return platform::Sys().stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string DefaultHistoryPath() { return HistoryPathFor(platform::ProgramPath()); }

// The name is appended directly, so both folders must end in a separator. The settings file
// follows the history, as its path is built from the folder of this one.
std::string HistoryPathFor(const std::string& program) {
  const std::string folder = platform::FolderOf(program);
  if (!folder.empty() && platform::ProgramFolderTakesFiles(folder)) return folder + kHistoryName;
  return platform::StateFolder() + kHistoryName;
}

// ---------------------------------------------------------------------------------------
// Checks

int64_t CControlPanel::GetFileLength(const std::string& path) {
  // Read access is enough; a directory, a device or a pipe is no source file.
  platform::Stat info{};
  if (platform::Sys().stat(path.c_str(), &info) != 0) {
    // A fragment taken into an interrupted join in place: its set goes on from there.
    const std::string standIn = StandInFor(path);
    return standIn.empty() ? -1 : GetFileLength(standIn);
  }
  // Tested before the open, since opening a pipe for reading can wait for a writer.
  if (!S_ISREG(info.st_mode)) return -1;
  File file;
  if (!file.Open(path, File::modeRead | File::typeBinary)) return -1;
  uint64_t length = 0;
  const bool known = file.GetLength(length);
  file.Close();
  // -1 marks failure for the callers, so a length that would turn negative in the cast is refused
  // as well.
  if (!known || length > static_cast<uint64_t>(INT64_MAX)) return -1;
  return static_cast<int64_t>(length);
}

// Goes by the name and what RecogniseSet finds, without testing that the source can be read; -1
// means that the name is still too short to look up.
int CControlPanel::GetOperationKind() {
  const std::string source = m_pDialog->GetItemText(IDC_SOURCE);
  if (!IsNamed(source)) return -1;
  return RecogniseSet(source) ? OP_BUILD : OP_SPILL;
}

// Returns -1 for a name still too short, with status and controls untouched, -2 for a source that
// cannot be used, and 0 once it is accepted. 0 says nothing about the folder, whose own check
// reports through the mask and the status line.
int CControlPanel::CheckSource(std::string& target, bool browse) {
  if (browse) ChooseSourceFile();
  target = m_pDialog->GetItemText(IDC_SOURCE);
  if (!IsNamed(target)) return -1;
  const int64_t length = GetFileLength(target);
  if (length == -1) {
    m_pDialog->SetItemText(IDC_STATUS, IsFolderPath(target) ? FolderNotFileText(target) : text::kSourceNotFound);
    SetControlMask(MASK_SOURCE_ONLY);
    return -2;
  }
  ShowFigure(length);
  if (GetOperationKind() == OP_SPILL) {
    SetControlMask(MASK_SPILL_READY);
    m_pDialog->SetItemText(IDC_START, text::kSpill);
  } else {
    SetControlMask(MASK_BUILD_READY);
    m_pDialog->SetItemText(IDC_START, text::kBuild);
  }
  // Ahead of the folder's check, so that a folder that locks the button can say why.
  m_bComplaint = false;
  // This is the text that ShowFolderComplaint puts aside if the folder fails, and that comes back
  // once a folder passes.
  m_pDialog->SetItemText(IDC_STATUS, text::kSourceReady);
  FolderFromSource();
  return 0;
}

// "/data/film.avi" puts "/data" in the folder field. The result of the folder check is dropped on
// purpose of the return value: 0 in any case. When the caller names the folder, the field is still
// filled but no folder is tried.
int CControlPanel::FolderFromSource() {
  const std::string source = m_pDialog->GetItemText(IDC_SOURCE);
  // A bare name is in the current folder; the root stays "/", not the empty text of
  // the current folder.
  const std::string folder = platform::FolderOf(source);
  m_pDialog->SetItemText(IDC_FOLDER, folder.empty() ? std::string(".") : platform::WithoutTrailingSeparator(folder));
  std::string own;
  CheckDestination(own, false);
  return 0;
}

// On return, target ends in a separator, except when the caller names the folder: then it is left
// alone and 0 is returned.
int CControlPanel::CheckDestination(std::string& target, bool browse) {
  if (m_bFolderGiven) return 0;
  // A cancelled chooser leaves the field as the user left it.
  if (browse && ChooseDestinationFolder(target)) m_pDialog->SetItemText(IDC_FOLDER, target);
  target = m_pDialog->GetItemText(IDC_FOLDER);
  target = platform::WithTrailingSeparator(target);
  std::string failure;
  switch (ProbeFolder(target, failure)) {
    case Probe::NotWritable:
      SetControlMask(MASK_NO_DESTINATION);
      ShowFolderComplaint(failure);
      return -2;
    // Still -2, although the start button stays usable: the folder does not exist yet, and a
    // caller must not take it as ready.
    case Probe::Missing:
      // The start offers to make it.
      SetControlMask(GetOperationKind() == OP_BUILD ? MASK_BUILD_READY : MASK_SPILL_READY);
      ShowFolderComplaint(failure);
      return -2;
    // The folder did take a file, so the mask stays as it was. The text is not recorded as a
    // complaint, so a later pass does not take it away.
    case Probe::NotRemoved:
      m_pDialog->SetItemText(IDC_STATUS, failure);
      return -2;
    case Probe::Writable:
      break;
  }
  ClearFolderComplaint();
  SetControlMask(GetOperationKind() == OP_BUILD ? MASK_BUILD_READY : MASK_SPILL_READY);
  return 0;
}

// The probe's text is the answer: it stays empty when the standing folder takes a file.
std::string CControlPanel::WhyNoFolder(const std::string& folder) {
  const std::string standing = NearestStandingFolder(folder);
  std::string failure;
  if (standing.empty()) return {};
  ProbeFolder(platform::WithTrailingSeparator(standing), failure);
  return failure;
}

void CControlPanel::ShowFolderComplaint(const std::string& why) {
  const std::string shown = m_pDialog->GetItemText(IDC_STATUS);
  // A second complaint must not put the first aside as the text to restore. From "ready" through
  // complaint A to complaint B, the text kept is still "ready".
  if (!(m_bComplaint && shown == m_strComplaint)) m_strBeforeComplaint = shown;
  m_strComplaint = why;
  m_bComplaint = true;
  m_pDialog->SetItemText(IDC_STATUS, why);
}

void CControlPanel::ClearFolderComplaint() {
  // If something else has written to the status line since, that newer text stays.
  if (m_bComplaint && m_pDialog->GetItemText(IDC_STATUS) == m_strComplaint)
    m_pDialog->SetItemText(IDC_STATUS, m_strBeforeComplaint);
  m_bComplaint = false;
}

// Also creates and removes a probe file, so it touches the disk. Unlike CheckDestination, it locks
// the start button when the probe file could not be removed.
int CControlPanel::MaskForFields() {
  const std::string source = m_pDialog->GetItemText(IDC_SOURCE);
  if (!IsNamed(source) || GetFileLength(source) == -1) return MASK_SOURCE_ONLY;
  const std::string folder = platform::WithTrailingSeparator(m_pDialog->GetItemText(IDC_FOLDER));
  std::string failure;
  const Probe probe = ProbeFolder(folder, failure);
  if (probe != Probe::Writable && probe != Probe::Missing) return MASK_NO_DESTINATION;
  return GetOperationKind() == OP_BUILD ? MASK_BUILD_READY : MASK_SPILL_READY;
}

// Source and size become read-only instead of disabled, so their bits are inverted. 0x7B lacks
// 0x04: a join leaves the size fixed. 0x7A lacks 0x01 as well, which locks the start button.
void CControlPanel::SetControlMask(int mask) {
  m_pDialog->SetItemReadOnly(IDC_SOURCE, !(mask & 0x40));
  m_pDialog->EnableItem(IDC_BROWSE_SOURCE, mask & 0x20);
  m_pDialog->EnableItem(IDC_FOLDER, mask & 0x10);
  m_pDialog->EnableItem(IDC_BROWSE_FOLDER, mask & 0x08);
  m_pDialog->SetItemReadOnly(IDC_SIZE, !(mask & 0x04));
  m_pDialog->EnableItem(IDC_UNIT, mask & 0x02);
  m_pDialog->EnableItem(IDC_START, mask & 0x01);
}

// ---------------------------------------------------------------------------------------
// Units and figures

void CControlPanel::Init(CSplitterDlg* dialog) {
  m_pDialog = dialog;
  m_pDialog->ComboReset(IDC_UNIT);
  for (const UnitEntry& unit : kUnits) {
    // A unit without a text gets no entry, so places in the list and in kUnits can differ; the
    // bytes stored with each entry are what later lookups compare.
    if (!unit.text) continue;
    const int index = m_pDialog->ComboAdd(IDC_UNIT, unit.text);
    m_pDialog->ComboSetItemData(IDC_UNIT, index, unit.bytes);
  }
  m_pDialog->ComboSetCurSel(IDC_UNIT, UNIT_FLOPPY);
  if (m_strHistoryPath.empty()) m_strHistoryPath = DefaultHistoryPath();
  LoadFolderHistory();
}

// Without the control, itemData is not written, so callers set it first. With nothing selected it
// becomes -1, which PartSizeFor refuses unless the figure names its own unit.
int CControlPanel::GetUnit(int64_t& itemData) {
  if (!m_pDialog->HasItem(IDC_UNIT)) return -1;
  const int index = m_pDialog->ComboGetCurSel(IDC_UNIT);
  if (index < 0) {
    itemData = -1;
    return -1;
  }
  itemData = m_pDialog->ComboGetItemData(IDC_UNIT, index);
  return index;
}

// An empty field gives -1.0 and leaves text alone; a figure that cannot be read gives 0.0.
double CControlPanel::ReadFigure(std::string& text) {
  const std::string read = m_pDialog->GetItemText(IDC_SIZE);
  if (read.empty()) return -1.0;
  text = read;
  return ParseFigure(read);
}

// A length of -1 asks for the source to be measured again from its field.
int CControlPanel::ShowFigure(int64_t length) {
  int64_t unitBytes = 0;
  if (GetUnit(unitBytes) == -1) return -2;
  if (length == -1) {
    const std::string source = m_pDialog->GetItemText(IDC_SOURCE);
    if (!IsNamed(source)) return -2;
    // The source may have gone since it was accepted.
    File file;
    uint64_t measured = 0;
    if (!file.Open(source, File::modeRead) || !file.GetLength(measured)) {
      m_pDialog->SetItemText(IDC_STATUS, text::kSourceNotFound);
      return -2;
    }
    file.Close();
    length = static_cast<int64_t>(measured);
  }
  // Stored ahead of the test for parts, because a split into parts needs the length most of all.
  m_dwSourceLength = static_cast<uint64_t>(length);
  // A unit of 0 bytes stands for a number of parts, which no length can suggest, so the field is
  // emptied for the user to fill. Otherwise, 1536 bytes in units of 1024 show as "1.500".
  if (unitBytes == 0) {
    m_pDialog->SetItemText(IDC_SIZE, "");
    return -3;
  }
  m_pDialog->SetItemText(IDC_SIZE, FigureForLength(m_dwSourceLength, unitBytes));
  return 0;
}

// For a source of 10 bytes, "3" parts gives 10 / 3 plus 1 for the remainder, so 4. PartSizeFor
// fills in its refusal text before it calculates, so refusal holds text even on success: go by the
// returned value.
std::optional<uint64_t> CControlPanel::ComputePartSize(std::string* refusal, std::string* reason) {
  int64_t unitBytes = 0;
  GetUnit(unitBytes);
  std::string text, why;
  ReadFigure(text);
  const std::optional<uint64_t> size = PartSizeFor(text, unitBytes, m_dwSourceLength, why);
  if (refusal) *refusal = why;
  if (reason) {
    reason->clear();
    // A longer refusal, such as too few bytes for the parts, already explains itself, and reason
    // stays empty.
    if (!size && why == text::kIncorrectValue) {
      *reason = FigureProblem(text, unitBytes);
      // Floppies take any figure above 0: what is left is a figure of 0 or below.
      if (reason->empty()) *reason = FigureProblem(text, 1);
    }
  }
  return size;
}

void CControlPanel::ShowWrittenUnit() {
  const std::optional<Figure> figure = ReadFigureText(m_pDialog->GetItemText(IDC_SIZE));
  if (!figure || figure->unitBytes < 0) return;
  // Gigabytes have no entry: a short form of 1024 megabytes.
  const UnitEntry* unit = UnitOfBytes(figure->unitBytes);
  if (!unit) return;
  // shownAs leads to the unit whose entry stands for this one; that entry is then found by its
  // bytes, not by its place.
  const int64_t bytes = kUnits[unit->shownAs].bytes;
  for (int i = 0; i < m_pDialog->ComboCount(IDC_UNIT); ++i)
    if (m_pDialog->ComboGetItemData(IDC_UNIT, i) == bytes) m_pDialog->ComboSetCurSel(IDC_UNIT, i);
}

// ---------------------------------------------------------------------------------------
// Folder history

int CControlPanel::LoadFolderHistory() {
  // No history file is no error worth a message. After a failed read, the lines already added stay
  // in the list and the result is 0.
  if (!m_pDialog->HasItem(IDC_FOLDER)) return -1;
  File file;
  if (!file.Open(m_strHistoryPath, File::modeRead)) return -1;
  platform::TextReader reader(file);
  std::string line;
  for (int i = 0; i < kHistoryLoadLines && reader.ReadString(line); ++i) m_pDialog->ComboAdd(IDC_FOLDER, line);
  if (reader.Failed())
    m_pDialog->SetItemText(IDC_STATUS, text::kHistoryNotRead + platform::ErrorText(file.Error()));
  file.Close();
  return 0;
}

int CControlPanel::PutFolderOnTop(const std::string& folder) {
  if (folder.empty() || !m_pDialog->HasItem(IDC_FOLDER)) return -1;
  const int count = m_pDialog->ComboCount(IDC_FOLDER);
  if (count <= 0) {
    m_pDialog->ComboAdd(IDC_FOLDER, folder);
    return 0;
  }
  // Already listed: it keeps its place.
  for (int i = 0; i < count; ++i)
    if (platform::SameFolderName(m_pDialog->ComboText(IDC_FOLDER, i), folder)) return 0;
  // Up to 10 entries all move down below the new one; a longer list keeps its first 11, so the
  // total stops at 12.
  const int kept = count > 10 ? kHistoryKept : count;
  // The texts are copied out first, because the reset empties the list they come from.
  std::vector<std::string> entries;
  entries.reserve(static_cast<size_t>(kept) + 1);
  entries.push_back(folder);
  for (int i = 0; i < kept; ++i) entries.push_back(m_pDialog->ComboText(IDC_FOLDER, i));
  m_pDialog->ComboReset(IDC_FOLDER);
  for (const std::string& entry : entries) m_pDialog->ComboAdd(IDC_FOLDER, entry);
  m_pDialog->ComboSetCurSel(IDC_FOLDER, 0);
  return 0;
}

namespace {

// Writes `text` beside `path` and puts it in its place, so that a failed write keeps the
// older file; the older file's permissions stay. errno on failure, -1 when no file could
// be created beside it.
int ReplaceFileWith(const std::string& path, const std::string& text) {
  const std::string folder = platform::FolderOf(path);
  // Skips "" and "/", which need no making. A failure here shows in the creation that follows.
  if (folder.size() > 1) platform::CreateFolders(folder);
  platform::TempFile file;
  if (file.Create(folder, platform::Durability::Cached) != 0) return -1;
  bool written = true;
  {
    platform::TextWriter writer(file.Stream());
    written = writer.WriteString(text);
    // Flush stands first so that it runs even after a failed write. The writer's block ends before
    // Commit puts the file in place.
    written = writer.Flush() && written;
  }
  int error = written ? 0 : file.Stream().Error();
  // A new file gets the permissions of a new file here.
  unsigned permissions = 0644;
  platform::Stat old {};
  if (platform::Sys().stat(path.c_str(), &old) == 0) permissions = static_cast<unsigned>(old.st_mode & 0777);
  if (!error) error = file.Commit(path, permissions);
  if (error) file.Discard();
  return error;
}

constexpr char kSettingsName[] = "varo.ini";
constexpr char kRecoveryKey[] = "recovery=";

}  // namespace

int CControlPanel::SaveFolderHistory() {
  if (!m_pDialog->HasItem(IDC_FOLDER)) return -1;
  std::string text;
  const int count = m_pDialog->ComboCount(IDC_FOLDER);
  for (int i = 0; i < count; ++i) text += m_pDialog->ComboText(IDC_FOLDER, i) + "\n";
  if (int error = ReplaceFileWith(m_strHistoryPath, text)) {
    // -1 from ReplaceFileWith carries no errno to explain, so that case is reported by the return
    // value alone.
    if (error > 0) m_pDialog->SetItemText(IDC_STATUS, text::kHistoryNotSaved + platform::ErrorText(error));
    return -1;
  }
  return 0;
}

// The first line with a valid value wins; lines with another key or a value out of range are
// passed over. Needs the history path to be set.
unsigned CControlPanel::LoadRecoverySetting(unsigned fallback) const {
  File file;
  if (!file.Open(platform::FolderOf(m_strHistoryPath) + kSettingsName, File::modeRead)) return fallback;
  std::string text;
  char buffer[4096];
  // Stops once 65536 bytes are held, so an oversized file cannot fill the memory.
  for (int64_t got; (got = file.Read(buffer, sizeof buffer)) > 0 && text.size() < 65536;)
    text.append(buffer, static_cast<size_t>(got));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(kRecoveryKey, 0) == 0) {
      // sizeof counts the closing NUL, hence the 1: "recovery=2" loses 9 characters and leaves
      // "2".
      const std::string value = line.substr(sizeof kRecoveryKey - 1);
      if (value.size() == 1 && value[0] >= '0' && value[0] < static_cast<char>('0' + kRecoveryChoices))
        return static_cast<unsigned>(value[0] - '0');
    }
    at = end + 1;
  }
  return fallback;
}

// The whole file is replaced by this one line, so another setting added to it would be lost here.
bool CControlPanel::SaveRecoverySetting(unsigned choice) const {
  return ReplaceFileWith(platform::FolderOf(m_strHistoryPath) + kSettingsName,
                         kRecoveryKey + std::to_string(choice) + "\n") == 0;
}

// ---------------------------------------------------------------------------------------
// Choosers

// Where the field's path is, rather than wherever the program was started (a menu starts
// it in its own folder): else where the user last picked something, else the newest
// folder of the history, else the user's documents.
std::string CControlPanel::ChooserStart(const std::string& fieldFolder) const {
  std::vector<std::string> wanted{fieldFolder, m_strLastChosen};
  if (m_pDialog->ComboCount(IDC_FOLDER) > 0) wanted.push_back(m_pDialog->ComboText(IDC_FOLDER, 0));
  wanted.push_back(platform::DocumentsFolder());
  for (const std::string& folder : wanted)
    if (const std::string start = platform::NearestFolder(folder); !start.empty()) return start;
  return {};
}

// A cancel changes nothing, and CheckSource then simply checks the name already in the field.
void CControlPanel::ChooseSourceFile() {
  platform::FileDialog dialog(true, text::kSourceTitle, {{"All Files", " *.*"}, {"File fragments", " *.@*"}});
  dialog.SetInitialFolder(ChooserStart(platform::FolderOf(m_pDialog->GetItemText(IDC_SOURCE))));
  if (dialog.DoModal() != platform::IDOK) return;
  m_pDialog->SetItemText(IDC_SOURCE, dialog.GetPathName());
  m_strLastChosen = platform::FolderOf(dialog.GetPathName());
}

// Leaves the folder field to the caller; CheckDestination writes it after a confirmed choice.
bool CControlPanel::ChooseDestinationFolder(std::string& target) {
  CBrowseFolder dialog(false, text::kFolderTitle, {{"Directory", " "}, {"All files", " *.*"}});
  dialog.SetInitialFolder(ChooserStart(m_pDialog->GetItemText(IDC_FOLDER)));
  if (dialog.DoModal() != platform::IDOK) return false;
  target = dialog.m_strFolder;
  m_strLastChosen = target;
  return true;
}

}  // namespace varo
