// The main dialog's cases for the Linux build alone: what Qt's widgets show, names that
// are bytes rather than UTF-8 (a Windows name is UTF-16 and always converts), the root
// folder "/", the installed program's history under $XDG_STATE_HOME; and three that fail
// under Wine for a reason of their own, said at each.
#include <cstdlib>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>

#include "window/qt/native.h"
#include "tests/ui/history_fixture.h"
#include "tests/ui/operation_fixture.h"
#include "ui/control_panel.h"

namespace varo::test {
namespace {

class QtDialog : public DialogFixture {
 protected:
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dlg.Item(id)); }
  QLineEdit* FolderField() { return qobject_cast<QComboBox*>(dlg.Item(IDC_FOLDER))->lineEdit(); }
  // Drags a file over a widget as a file manager does; true when the widget would take it.
  bool DragOver(QWidget* target, const std::string& uri, bool drop) {
    QMimeData mime;
    mime.setData("text/uri-list", QByteArray((uri + "\r\n").c_str()));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!drop) return enter.isAccepted();
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return enter.isAccepted() || dropped.isAccepted();
  }
};

TEST_F(QtDialog, ADroppedNameThatIsNotUtf8BecomesTheSource) {
  WriteFile(dir / "dropped\xFF.bin", "0123456789");
  EXPECT_TRUE(DragOver(Edit(IDC_SOURCE), "file://" + dir.Path() + "/dropped%FF.bin", true));
  EXPECT_EQ(Text(IDC_SOURCE), dir / "dropped\xFF.bin");
  EXPECT_EQ(Status(), "Source file ready");
  EXPECT_EQ(MaskOf(dlg), (MASK_SPILL_READY) & 0x7F);
  EXPECT_EQ(dlg.m_strSource, dir / "dropped\xFF.bin");
}

TEST_F(QtDialog, ASourceInTheRootProposesTheRootAndTheFolderChooserYieldsIt) {
  // Not the current folder.
  dlg.SetItemText(IDC_SOURCE, "/no-such-file.bin");
  dlg.m_panel.FolderFromSource();
  EXPECT_EQ(Text(IDC_FOLDER), "/");
  WriteFile(dir / "a.bin", "0123456789");
  ChooseSource(dir / "a.bin");
  std::string field;
  platform::SetFileDialogAnswer([&field](platform::FileDialog& d) {
    d.MoveToFolder("/");
    field = d.GetControlText(platform::kFileNameField);
    return platform::IDOK;
  });
  Click(IDC_BROWSE_FOLDER);
  EXPECT_EQ(field, "/...");
  EXPECT_EQ(Text(IDC_FOLDER), "/");
  EXPECT_EQ(dlg.m_strDestination, "/");
}

TEST_F(QtDialog, ALongFigureShowsFromItsBeginning) {
  // 300 MiB in kilobytes and 2 KiB in bytes.
  const std::string big = dir / "big.bin";
  WriteFile(big, "");
  Resize(big, 300u << 20);
  WriteFile(dir / "small.bin", Pattern(2048));
  struct Case {
    std::string source;
    int unit;
    std::string figure;
  } cases[] = {{big, 1, "307200.000"}, {dir / "small.bin", 0, "2048.000"}};
  for (const Case& c : cases) {
    ChooseSource(c.source);
    Focus(IDC_SOURCE);  // the figure field has no focus of its own
    PickUnit(c.unit);
    QLineEdit* field = Edit(IDC_SIZE);
    EXPECT_EQ(Text(IDC_SIZE), c.figure);
    // The field is wide enough for the figures the program writes.
    EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), field->contentsRect().width());
    EXPECT_EQ(field->cursorPosition(), 0) << c.figure;
  }
  // A text wider than the field, put there by the program: the cursor at the start keeps
  // the field scrolled to its first character.
  const std::string wide = "307200.000 307200.000 307200.000";
  dlg.SetItemText(IDC_SIZE, wide);
  QLineEdit* field = Edit(IDC_SIZE);
  EXPECT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->contentsRect().width());
  EXPECT_EQ(field->cursorPosition(), 0);
  // The folder field, which does not scroll sideways either.
  EXPECT_EQ(FolderField()->cursorPosition(), 0);
}

TEST_F(Operation, AFileNameThatIsNotUtf8SplitsAndJoins) {
  const std::string name = "d\xE9j\xE0.bin";  // Latin-1 bytes
  source = Pattern(2500);
  WriteFile(dir / name, source);
  MakeFolder(dir / "back");
  ChooseSource(dir / name);
  EXPECT_EQ(Status(), "Source file ready");
  PickUnit(0);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(SameBytes(ReadFile(dir / (name + ".@2")), source.substr(2000)));
  ChooseSource(dir / (name + ".@2"));
  Fill(IDC_FOLDER, dir / "back");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  EXPECT_TRUE(SameBytes(ReadFile(dir / ("back/" + name)), source));
}


// Here only: on Windows the program holds its source exclusively while the job runs, so
// that nobody can move it away meanwhile.
TEST_F(Operation, TheEndSetsTheMaskOfWhatTheFieldsNameNow) {
  const std::string base = PrepareSpill();
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  // The source goes while the job runs (it is read whole already, up to the hold).
  const std::string moved = dir / "moved.bin";
  Rename(dir / "big.bin", moved);
  Release();
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(MaskOf(dlg), MASK_SOURCE_ONLY & 0x7F);
  EXPECT_EQ(Text(IDC_START), "Spill");
  EXPECT_TRUE(Exists(base + "0"));
}

// Here only: on Windows the question stays open after the window has ended, until it is
// answered (seen under Wine; a gap of the Win32 layer, reported).
TEST_F(Operation, ASignalThatClosesTheWindowTakesAnOpenQuestionWithIt) {
  PrepareSpill();
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  // The real question this time; the program's signal handling ends the dialog meanwhile.
  const driver::Question seen = driver::CloseWithTheRealQuestion(dlg, [this] { dlg.EndDialog(platform::IDCANCEL); }, 5000);
  EXPECT_TRUE(seen.asked);
  EXPECT_FALSE(seen.rescued) << "the question outlived its window";
  EXPECT_TRUE(dlg.IsEnded());
  dlg.Destroy();
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_IDLE);
}

// Here only: on Windows a folder typed as "./out/" is kept with its trailing separator,
// beside the same folder without (seen under Wine; a gap of the history, reported).
TEST_F(History, AFolderTypedRelativeIsKeptWhole) {
  {
    InFolder here(dir.Path());
    MakeFolder(dir / "out");
    Open();
    int started = 0;
    for (const char* typed : {"out", "./out/", "."}) StartTowards(typed, ++started);
  }
  // Named once whole, wherever the program starts next time.
  EXPECT_EQ(ReadFile(dir / "varo.mru"), dir.Path() + "\n" + dir / "out\n");
  EXPECT_EQ(List(), (std::vector<std::string>{dir.Path(), dir / "out"}));
}

// While a job runs, the window refuses a drag, so that the pointer says so.
TEST_F(Operation, ADragIsRefusedWhileAJobRuns) {
  PrepareSpill();
  WriteFile(dir / "other.bin", "0123456789");
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  QMimeData mime;
  mime.setData("text/uri-list", QByteArray(("file://" + dir / "other.bin" + "\r\n").c_str()));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dlg.Window(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  Release();
  ASSERT_TRUE(WaitDone());
  QDragEnterEvent again(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dlg.Window(), &again);
  EXPECT_TRUE(again.isAccepted());
}

// What a screen reader is told of the unit list beyond its name: Wine's accessibility
// gives a Win32 combo box no role or value of its own.
TEST_F(QtDialog, TheUnitListTellsItsValueApartFromItsName) {
  const driver::Accessible unit = driver::AccessibleOf(dlg, IDC_UNIT);
  ASSERT_TRUE(unit.found);
  EXPECT_TRUE(unit.comboBox);
  EXPECT_EQ(unit.value, Text(IDC_UNIT));
  EXPECT_NE(unit.name, unit.value);
}

TEST(HistoryPath, BesideAWritableProgramElseInTheStateFolder) {
  // The test program's folder is writable: the history goes beside it.
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(DefaultHistoryPath(), program.substr(0, program.rfind('/') + 1) + "varo.mru");
  // An installed program keeps it in the user's state folder.
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const std::string saved = savedState ? savedState : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  setenv("XDG_STATE_HOME", "/st", 1);
  EXPECT_EQ(HistoryPathFor("/usr/bin/varo"), "/st/varo/varo.mru");
  EXPECT_EQ(HistoryPathFor("/no-such-folder/varo"), "/st/varo/varo.mru");
  setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(HistoryPathFor("/usr/local/bin/varo"), "/home/u/.local/state/varo/varo.mru");
  if (savedState) setenv("XDG_STATE_HOME", saved.c_str(), 1); else unsetenv("XDG_STATE_HOME");
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace varo::test
