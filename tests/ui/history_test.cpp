// The folder history: loaded at start, a started operation's folder put on top and saved.
#include <cerrno>
#include <cstdlib>

#include "platform/file.h"

#include "ui_fixture.h"

namespace varo::test {
namespace {

class History : public DialogFixture {
 protected:
  void SetUp() override {}  // each test writes its history file first
  void OpenWith(const std::string& content) {
    WriteFile(dir / "varo.mru", content);
    Open();
  }
  std::vector<std::string> List() {
    std::vector<std::string> items;
    for (int i = 0; i < dlg.ComboCount(IDC_FOLDER); ++i) items.push_back(dlg.ComboText(IDC_FOLDER, i));
    return items;
  }
  // Starts a split of a small file towards the folder typed into the field.
  void StartTowards(const std::string& folder, int nth) {
    if (!fs::exists(dir / "src.bin")) WriteFile(dir / "src.bin", Pattern(100));
    if (Text(IDC_SOURCE) != dir / "src.bin") ChooseSource(dir / "src.bin");
    PickUnit(4);
    Retype(Edit(IDC_SIZE), "1");
    Retype(FolderField(), folder);
    Click(IDC_START);
    ASSERT_TRUE(WaitDone(nth));
  }
};

TEST_F(History, LoadingTakesTheFirstTenLinesAsTheyStand) {
  struct Case {
    std::string file;
    std::vector<std::string> list;
  } cases[] = {
      {"/a\n/b\n", {"/a", "/b"}},
      {"/a\n\n/b", {"/a", "", "/b"}},    // an empty line and a last line without line feed
      {"/a\r\n/b\r\n", {"/a", "/b"}},
      {"/папка\n/x\xFF\n", {"/папка", "/x\xFF"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    dlg.Destroy();
    OpenWith(c.file);
    EXPECT_EQ(List(), c.list) << c.file;
    EXPECT_EQ(dlg.ComboGetCurSel(IDC_FOLDER), -1);
  }
  std::string fifteen;
  for (int i = 1; i <= 15; ++i) fifteen += "/f" + std::to_string(i) + "\n";
  dlg.Destroy();
  OpenWith(fifteen);
  ASSERT_EQ(List().size(), 10u);
  EXPECT_EQ(List().front(), "/f1");
  EXPECT_EQ(List().back(), "/f10");
}

TEST_F(History, NoFileGivesAnEmptyListAndTheFirstStartCreatesIt) {
  Open();
  EXPECT_TRUE(List().empty());
  StartTowards(dir.Path(), 1);
  EXPECT_EQ(ReadFile(dir / "varo.mru"), dir.Path() + "\n");
  EXPECT_EQ(List(), std::vector<std::string>{dir.Path()});
}

TEST_F(History, PuttingFoldersOnTop) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "/f" + std::to_string(i) + "\n";
  OpenWith("/a\n/b\n/c\n");
  struct Step {
    std::string folder;
    std::vector<std::string> list;
    int selected;
  } steps[] = {
      {"/c", {"/a", "/b", "/c"}, -1},             // already listed: keeps its place
      {"/a", {"/a", "/b", "/c"}, -1},             // the first entry too
      {"/B", {"/B", "/a", "/b", "/c"}, 0},        // another folder here: names are case-sensitive
      {"/b", {"/B", "/a", "/b", "/c"}, 0},
      {"/d", {"/d", "/B", "/a", "/b", "/c"}, 0},
      {"", {"/d", "/B", "/a", "/b", "/c"}, 0},    // an empty folder changes nothing
  };
  for (const Step& s : steps) {
    dlg.m_panel.PutFolderOnTop(s.folder);
    EXPECT_EQ(List(), s.list) << s.folder;
    EXPECT_EQ(dlg.ComboGetCurSel(IDC_FOLDER), s.selected) << s.folder;
  }
  dlg.Destroy();
  OpenWith(ten);
  dlg.m_panel.PutFolderOnTop("/n1");
  EXPECT_EQ(List().size(), 11u);
  dlg.m_panel.PutFolderOnTop("/n2");
  EXPECT_EQ(List().size(), 12u);
  dlg.m_panel.PutFolderOnTop("/n3");
  ASSERT_EQ(List().size(), 12u);
  EXPECT_EQ(List().front(), "/n3");
  EXPECT_EQ(List().back(), "/f9");  // the oldest went
  EXPECT_EQ(Text(IDC_FOLDER), "/n3");
}

TEST_F(History, EveryStartSavesTheList) {
  for (const char* d : {"out", "x", "y", "z"}) fs::create_directories(dir / d);
  const std::string old = dir / "x\n" + dir / "y\n" + dir / "z\n/w\n";
  OpenWith(old);
  StartTowards(dir / "out", 1);
  EXPECT_EQ(ReadFile(dir / "varo.mru"), dir / "out\n" + old);
  EXPECT_EQ(Text(IDC_FOLDER), dir / "out");
  // An entry already listed keeps its place; the file is rewritten the same.
  StartTowards(dir / "y", 2);
  EXPECT_EQ(ReadFile(dir / "varo.mru"), dir / "out\n" + old);
  // Refused starts leave the file alone.
  fs::remove(dir / "varo.mru");
  Retype(Edit(IDC_SIZE), "0");
  Click(IDC_START);
  EXPECT_EQ(Status(), "Incorrect value");
  EXPECT_FALSE(fs::exists(dir / "varo.mru"));
}

TEST_F(History, AFolderTypedRelativeIsKeptWhole) {
  const fs::path here = fs::current_path();
  fs::current_path(dir.Path());
  fs::create_directories(dir / "out");
  Open();
  int started = 0;
  for (const char* typed : {"out", "./out/", "."}) StartTowards(typed, ++started);
  fs::current_path(here);
  // Named once whole, wherever the program starts next time.
  EXPECT_EQ(ReadFile(dir / "varo.mru"), dir.Path() + "\n" + dir / "out\n");
  EXPECT_EQ(List(), (std::vector<std::string>{dir.Path(), dir / "out"}));
}

TEST_F(History, AnEmptyListSavesAnEmptyFile) {
  Open();
  dlg.m_panel.SaveFolderHistory();
  EXPECT_TRUE(fs::exists(dir / "varo.mru"));
  EXPECT_EQ(ReadFile(dir / "varo.mru"), "");
}

TEST_F(History, AFileThatCannotBeCreatedIsNotReportedAndTheListStays) {
  Open([&](CSplitterDlg& d) { d.m_panel.m_strHistoryPath = dir / "plain/varo.mru"; });
  WriteFile(dir / "plain", "a file where the folder should be");
  dlg.m_panel.PutFolderOnTop("/q");
  EXPECT_EQ(dlg.m_panel.SaveFolderHistory(), -1);
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(List(), std::vector<std::string>{"/q"});
}

ssize_t FailingWrite(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(History, AWriteErrorIsReportedAndKeepsTheOldFile) {
  OpenWith("/old\n");
  dlg.m_panel.PutFolderOnTop("/new");
  platform::Sys().write = FailingWrite;
  platform::Sys().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(dlg.m_panel.SaveFolderHistory(), -1);
  platform::ResetSys();
  EXPECT_EQ(Status(), "Folder history not saved: " + platform::ErrorText(ENOSPC));
  EXPECT_EQ(ReadFile(dir / "varo.mru"), "/old\n");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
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
