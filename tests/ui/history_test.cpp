// The folder history: loaded at start, a started operation's folder put on top and saved.
#include <cerrno>
#include <cstdlib>

#include "platform/file.h"

#include "tests/ui/history_fixture.h"

namespace varo::test {
namespace {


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
  };
  std::vector<Step> steps = {
      {"/c", {"/a", "/b", "/c"}, -1},  // already listed: keeps its place
      {"/a", {"/a", "/b", "/c"}, -1},  // the first entry too
  };
  if (kNamesIgnoreCase) {
    // The same folder where names ignore case: it keeps its place.
    steps.push_back({"/B", {"/a", "/b", "/c"}, -1});
    steps.push_back({"/d", {"/d", "/a", "/b", "/c"}, 0});
    steps.push_back({"", {"/d", "/a", "/b", "/c"}, 0});  // an empty folder changes nothing
  } else {
    // Another folder where names are case-sensitive.
    steps.push_back({"/B", {"/B", "/a", "/b", "/c"}, 0});
    steps.push_back({"/b", {"/B", "/a", "/b", "/c"}, 0});
    steps.push_back({"/d", {"/d", "/B", "/a", "/b", "/c"}, 0});
    steps.push_back({"", {"/d", "/B", "/a", "/b", "/c"}, 0});  // an empty folder changes nothing
  }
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
  for (const char* d : {"out", "x", "y", "z"}) MakeFolder(dir / d);
  const std::string old = dir / "x\n" + dir / "y\n" + dir / "z\n/w\n";
  OpenWith(old);
  StartTowards(dir / "out", 1);
  EXPECT_EQ(ReadFile(dir / "varo.mru"), dir / "out\n" + old);
  EXPECT_EQ(Text(IDC_FOLDER), dir / "out");
  // An entry already listed keeps its place; the file is rewritten the same.
  StartTowards(dir / "y", 2);
  EXPECT_EQ(ReadFile(dir / "varo.mru"), dir / "out\n" + old);
  // Refused starts leave the file alone.
  Remove(dir / "varo.mru");
  Retype(IDC_SIZE, "0");
  Click(IDC_START);
  EXPECT_EQ(Status(), "Incorrect value");
  EXPECT_FALSE(Exists(dir / "varo.mru"));
}

TEST_F(History, AnEmptyListSavesAnEmptyFile) {
  Open();
  dlg.m_panel.SaveFolderHistory();
  EXPECT_TRUE(Exists(dir / "varo.mru"));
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
  EXPECT_EQ(test::List(dir.Path()).size(), 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace varo::test
