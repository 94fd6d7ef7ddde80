// Source and destination checks, masks, choosers and drops, through the real dialog.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "tests/ui/ui_fixture.h"

namespace varo::test {
namespace {

// Folders in which no new file can be created, for the write probe (tests run as root,
// so permissions cannot refuse it).
std::string g_noWrite;
// Refuses only opens with O_CREAT, so files already in the folder can still be read. The match is
// a plain prefix comparison: the folder needs its closing slash, or "ro" would also cover
// "ro.bin". The test for an empty g_noWrite is needed because a comparison over length 0 matches
// any path.
int RefusingOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) && !g_noWrite.empty() && std::strncmp(path, g_noWrite.c_str(), g_noWrite.size()) == 0) {
    errno = EACCES;
    return -1;
  }
  return platform::RealSys().open(path, flags, mode);
}
// The replacement is a plain function that can capture nothing, so the folder reaches it through
// g_noWrite, which is set before the hook goes in.
void RefuseNewFilesIn(const std::string& folder) {
  g_noWrite = folder;
  platform::Sys().open = RefusingOpen;
}

class Checks : public DialogFixture {
 protected:
  std::vector<std::string> Listing(const std::string& folder) { return List(folder); }
};

TEST_F(Checks, AtStartOnlyTheSourceCanBeUsed) {
  // The expected constant is cut to its low seven bits, while MaskOf is compared whole and so must
  // not return anything above them.
  EXPECT_EQ(MaskOf(dlg), (MASK_SOURCE_ONLY) & 0x7F);
  EXPECT_EQ(Text(IDC_START), "Разрезать");
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(dlg.ComboCount(IDC_UNIT), 5);
  EXPECT_EQ(dlg.ComboGetCurSel(IDC_UNIT), 3);
  EXPECT_EQ(Text(IDC_UNIT), "Floppy 1.44");
  // Position ties a unit to its size: entry 3, preselected above as Floppy 1.44, must carry
  // 1457152. Reordering the list without its item data fails here.
  const int64_t bytes[] = {1, 1024, 1048576, 1457152, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dlg.ComboGetItemData(IDC_UNIT, i), bytes[i]);
}

TEST_F(Checks, SourceOutcomes) {
  MakeFolder(dir / "ro");
  WriteFile(dir / "a.bin", "0123456789");
  WriteFile(dir / "a.bin.@0", "0123");
  WriteFile(dir / "ro/b.bin", "0123456789");
  WriteFile(dir / "ro/b.bin.@0", "0123");
  RefuseNewFilesIn(dir / "ro/");
  struct Case {
    std::string typed;
    std::string status, button;
    int mask;
  } cases[] = {
      {"abc", "", "Разрезать", MASK_SOURCE_ONLY},
      {dir / "missing.bin", "Source file not found", "Разрезать", MASK_SOURCE_ONLY},
      {dir / "a.bin", "Source file ready", "Spill", MASK_SPILL_READY},
      {dir / "ro/b.bin", "Folder cannot be written: Permission denied", "Spill", MASK_NO_DESTINATION},
      {dir / "a.bin.@0", "Source file ready", "Build", MASK_BUILD_READY},
      {dir / "ro/b.bin.@0", "Folder cannot be written: Permission denied", "Build", MASK_NO_DESTINATION},
      {dir.Path(), "'" + dir.Path() + "' is a folder, not a file", "Build", MASK_SOURCE_ONLY},
  };
  for (const Case& c : cases) {
    Retype(IDC_SOURCE, c.typed);
    EXPECT_EQ(Status(), c.status) << c.typed;
    EXPECT_EQ(Text(IDC_START), c.button) << c.typed;
    EXPECT_EQ(driver::Shown(dlg, IDC_START), c.button) << "what the user sees is what the program holds";
    EXPECT_EQ(MaskOf(dlg), (c.mask) & 0x7F) << c.typed;
  }
}

TEST_F(Checks, AcceptedSourceProposesItsFolder) {
  MakeFolder(dir / "x.@y");
  WriteFile(dir / "x.@y/report.bin", "data");
  WriteFile(dir / "x.@y/report.bin.@sha256", "list");
  WriteFile(dir / "ro.bin", "data");
  // A read-only source is fine: it is only read.
  fs::permissions(FsPath(dir / "ro.bin"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  struct Case {
    std::string source, folder, button;
  } cases[] = {
      {dir / "x.@y/report.bin", dir / "x.@y", "Spill"},  // ".@" in a folder's name means nothing
      {dir / "x.@y/report.bin.@sha256", dir / "x.@y", "Build"},  // the list starts a join of its set
      {dir / "ro.bin", dir.Path(), "Spill"},
  };
  for (const Case& c : cases) {
    ChooseSource(c.source);
    EXPECT_EQ(Status(), "Source file ready");
    EXPECT_EQ(Text(IDC_FOLDER), c.folder);
    EXPECT_EQ(Text(IDC_START), c.button);
    // The field shows the folder without a closing separator, while the member keeps it with one:
    // "x.@y" in the field becomes "x.@y/" in the member.
    EXPECT_EQ(dlg.m_strDestination, c.folder + kSep);
  }
}

TEST_F(Checks, ASourceWithoutFolderProposesTheCurrentFolder) {
  // A bare name is looked up in the current folder, so the test has to stand in the folder that
  // holds report.bin.
  InFolder here(dir.Path());
  WriteFile(dir / "report.bin", "data");
  Type(IDC_SOURCE, "report.bin");
  // The name has no folder part, so the proposal is spelled "." and not left empty. The mask below
  // shows that it passes the destination check like a full path.
  EXPECT_EQ(Text(IDC_FOLDER), ".");
  EXPECT_EQ(Status(), "Source file ready");
  EXPECT_EQ(MaskOf(dlg), (MASK_SPILL_READY) & 0x7F);
}

TEST_F(Checks, DestinationOutcomesAndTheProbeLeavesNoTrace) {
  MakeFolder(dir / "out");
  WriteFile(dir / "out/test", "keep me");
  WriteFile(dir / "a.bin", "0123456789");
  WriteFile(dir / "a.bin.@0", "0123");
  WriteFile(dir / "plain", "not a folder");
  struct Case {
    std::string source, folder;
    int mask;
    std::string destination, status;
  } cases[] = {
      {dir / "a.bin", dir / "out", MASK_SPILL_READY, dir / "out/", "Source file ready"},
      {dir / "a.bin", dir / "out/", MASK_SPILL_READY, dir / "out/", "Source file ready"},
      // Not there: the start offers to make it. In a file's place: nothing can be made.
      {dir / "a.bin", dir / "nowhere", MASK_SPILL_READY, dir / "nowhere/", "Folder not found"},
      {dir / "a.bin", dir / "nowhere/deeper", MASK_SPILL_READY, dir / "nowhere/deeper/", "Folder not found"},
      {dir / "a.bin", dir / "plain", MASK_NO_DESTINATION, dir / "plain/", "Folder not found"},
      {dir / "a.bin", dir / "plain/sub", MASK_NO_DESTINATION, dir / "plain/sub/", "Folder not found"},
      {dir / "a.bin.@0", dir / "out", MASK_BUILD_READY, dir / "out/", "Source file ready"},
      {dir / "a.bin.@0", dir / "nowhere", MASK_BUILD_READY, dir / "nowhere/", "Folder not found"},
  };
  for (const Case& c : cases) {
    ChooseSource(c.source);
    Fill(IDC_FOLDER, c.folder);
    EXPECT_EQ(MaskOf(dlg), (c.mask) & 0x7F) << c.folder;
    EXPECT_EQ(dlg.m_strDestination, c.destination) << c.folder;
    // A locked button says why; a folder that passes again brings the source's text back.
    EXPECT_EQ(Status(), c.status) << c.folder;
  }
  EXPECT_EQ(ReadFile(dir / "out/test"), "keep me");
  EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"test"});
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.bin", "a.bin.@0", "out", "plain"}));
}

TEST_F(Checks, EmptiedSourceThenFolderEditThenStart) {
  WriteFile(dir / "a.bin", "0123456789");
  ChooseSource(dir / "a.bin");
  Retype(IDC_SOURCE, "");
  Fill(IDC_FOLDER, dir.Path());
  // Filling in a good folder gives the ready mask even with an empty source field, so the refusal
  // has to come from the check that Start makes itself.
  EXPECT_EQ(MaskOf(dlg), (MASK_SPILL_READY) & 0x7F);
  Click(IDC_START);
  EXPECT_EQ(Status(), "Source file not found");
  EXPECT_EQ(MaskOf(dlg), (MASK_SOURCE_ONLY) & 0x7F);
  EXPECT_FALSE(Exists(dir / "varo.mru"));
}

int g_unlinkRefusals = 0;
std::string g_refusedFolder;
// Refuses only in the test's folder: the folder field is typed a character at a time,
// and the probes of the folders on the way (the temporary folder itself) must go.
int RefusingUnlink(const char* path) {
  // Searching backwards from position 0 can match only there, which makes this a starts-with test.
  // With "/tmp/t/" as the refused folder, a probe directly in "/tmp/" goes on to the real unlink.
  if (std::strstr(path, ".varo-probe-") && std::string(path).rfind(g_refusedFolder, 0) == 0) {
    ++g_unlinkRefusals;
    errno = EBUSY;
    return -1;
  }
  return platform::RealSys().unlink(path);
}

TEST_F(Checks, AProbeThatCannotBeRemovedIsReported) {
  WriteFile(dir / "a.bin", "0123456789");
  ChooseSource(dir / "a.bin");
  ASSERT_EQ(MaskOf(dlg), (MASK_SPILL_READY) & 0x7F);
  g_refusedFolder = dir.Path() + kSep;
  // Hooked only after the source has passed, so the refusal meets the probes of the Fill below and
  // not the one made for the proposed folder. The prefix is set first, since an empty one would
  // match any probe.
  platform::Sys().unlink = RefusingUnlink;
  Fill(IDC_FOLDER, dir.Path());
  platform::ResetSys();
  // With no refusal counted, the hook was never reached and the status would prove nothing.
  EXPECT_GT(g_unlinkRefusals, 0);
  // Only the start of the message is compared, because the test does not know how the probe's name
  // ends.
  EXPECT_EQ(Status().rfind("Cannot remove test file " + (dir / ".varo-probe-"), 0), 0u) << Status();
  // The refused probes are really on disk, so they are deleted here, after ResetSys has put the
  // real unlink back.
  for (const std::string& name : List(dir.Path()))
    if (name.rfind(".varo-probe-", 0) == 0) Remove(dir / name);
}

TEST_F(Checks, SourceChooserConfirmAndCancel) {
  WriteFile(dir / "a.bin", "0123456789");
  Type(IDC_SOURCE, dir / "typed");
  platform::SetFileDialogAnswer([](platform::FileDialog& d) {
    EXPECT_TRUE(d.IsOpenDialog());
    EXPECT_EQ(d.Title(), "Select file for operation");
    EXPECT_EQ(d.Filters().size(), 2u);
    EXPECT_EQ(d.Filters()[1].pattern, " *.@*");
    return platform::IDCANCEL;
  });
  Click(IDC_BROWSE_SOURCE);
  EXPECT_EQ(Text(IDC_SOURCE), dir / "typed");
  // Cancelling changes nothing: the typed path stays, and so does the message it had earned before
  // the chooser opened.
  EXPECT_EQ(Status(), "Source file not found");
  ChooseSource(dir / "a.bin");
  EXPECT_EQ(Text(IDC_SOURCE), dir / "a.bin");
  EXPECT_EQ(Status(), "Source file ready");
}

TEST_F(Checks, FolderChooserYieldsTheFolderItShowed) {
  MakeFolder(dir / "sub");
  WriteFile(dir / "a.bin", "0123456789");
  ChooseSource(dir / "a.bin");
  // Held in an optional so that the current folder can change in mid-test: emplace ends the old
  // stay before it begins the new one. For now the current folder differs from the one in the
  // field, so the two cannot be confused.
  std::optional<InFolder> here(std::in_place, dir.Path());
  Fill(IDC_FOLDER, dir / "sub");
  std::vector<std::string> fields;
  // Notes the name field as the chooser opens, before act can move anything. act is copied into
  // the answer, which stays installed after this helper has returned.
  auto answer = [&](std::function<int(platform::FileDialog&)> act) {
    platform::SetFileDialogAnswer([&fields, act](platform::FileDialog& d) {
      fields.push_back(d.GetControlText(platform::kFileNameField));
      return act(d);
    });
    Click(IDC_BROWSE_FOLDER);
  };
  // Confirmed at once: the folder it opened in, the one in the field (not the current one).
  answer([](platform::FileDialog& d) {
    EXPECT_FALSE(d.IsOpenDialog());
    EXPECT_TRUE(d.PicksFolder());
    EXPECT_EQ(d.Title(), "Destination folder");
    return platform::IDOK;
  });
  EXPECT_EQ(fields.back(), dir / "sub/...");
  EXPECT_EQ(Text(IDC_FOLDER), dir / "sub");
  EXPECT_EQ(dlg.m_strDestination, dir / "sub/");
  // Moving about updates the name field; a typed name is not used.
  answer([&](platform::FileDialog& d) {
    d.MoveToFolder(dir / "sub/");
    fields.push_back(d.GetControlText(platform::kFileNameField));
    d.MoveToFolder(dir.Path());
    fields.push_back(d.GetControlText(platform::kFileNameField));
    d.SetControlText(platform::kFileNameField, "typed-name");
    return platform::IDOK;
  });
  // This round added three entries: one at opening and one after each move. The last two are
  // checked here, and the slash given with "sub/" must not appear twice.
  EXPECT_EQ(fields[fields.size() - 2], dir / "sub/...");
  EXPECT_EQ(fields.back(), dir / "...");
  EXPECT_EQ(Text(IDC_FOLDER), dir.Path());
  EXPECT_EQ(dlg.m_strDestination, dir.Path() + kSep);
  // A folder that is not there: the chooser opens at the nearest one above it, and
  // cancelling leaves the field as the user typed it.
  here.emplace(dir / "sub");
  // The current folder is now sub, while the nearest existing folder above this path is dir, so
  // the expected "..." entry directly under dir cannot stem from the current folder.
  Fill(IDC_FOLDER, dir / "nowhere/deeper");
  const std::string status = Status();
  answer([](platform::FileDialog&) { return platform::IDCANCEL; });
  EXPECT_EQ(fields.back(), dir / "...");
  EXPECT_EQ(Text(IDC_FOLDER), dir / "nowhere/deeper");
  EXPECT_EQ(driver::Shown(dlg, IDC_FOLDER), dir / "nowhere/deeper");
  EXPECT_EQ(Status(), status);
}

TEST_F(Checks, FileChooserOpensWhereTheSourceIs) {
  MakeFolder(dir / "sub");
  MakeFolder(dir / "program");
  MakeFolder(dir / "picked");
  WriteFile(dir / "sub/a.bin", "0123456789");
  WriteFile(dir / "picked/b.bin", "0123456789");
  // Started as from a menu: the current folder is the program's own.
  std::optional<InFolder> here(std::in_place, dir / "program");
  std::vector<std::string> opened;
  std::string pick;
  platform::SetFileDialogAnswer([&](platform::FileDialog& d) {
    opened.push_back(d.GetFolderPath());
    if (pick.empty()) return platform::IDCANCEL;
    d.ChooseFile(pick);
    pick.clear();
    return platform::IDOK;
  });
  // Nothing named yet, nothing picked, no history: the user's documents.
  Click(IDC_BROWSE_SOURCE);
  Retype(IDC_SOURCE, dir / "sub/a.bin");
  Click(IDC_BROWSE_SOURCE);
  // A name in a folder that has gone: the nearest folder above.
  Retype(IDC_SOURCE, dir / "sub/gone/x.bin");
  const std::string status = Status();
  Click(IDC_BROWSE_SOURCE);
  // Cancelled: the field and the status as they were.
  EXPECT_EQ(Text(IDC_SOURCE), dir / "sub/gone/x.bin");
  EXPECT_EQ(Status(), status);
  // A file picked, then the field emptied: where it was picked.
  pick = dir / "picked/b.bin";
  Click(IDC_BROWSE_SOURCE);
  EXPECT_EQ(Text(IDC_SOURCE), dir / "picked/b.bin");
  Retype(IDC_SOURCE, "");
  Click(IDC_BROWSE_SOURCE);
  platform::SetFileDialogAnswer(nullptr);
  here.reset();
  const std::string documents = platform::DocumentsFolder();
  ASSERT_FALSE(documents.empty());
  EXPECT_NE(documents, dir / "program");
  EXPECT_EQ(opened, (std::vector<std::string>{documents, dir / "sub", dir / "sub", dir / "sub", dir / "picked"}));
}

// A new window, its field empty: the newest folder of the history, not the current one.
TEST_F(Checks, ChoosersOfANewWindowOpenAtTheNewestFolderOfTheHistory) {
  MakeFolder(dir / "program");
  MakeFolder(dir / "recent");
  MakeFolder(dir / "older");
  WriteFile(dir / "varo.mru", dir / "recent" + "\n" + dir / "older" + "\n");
  std::optional<InFolder> here(std::in_place, dir / "program");
  dlg.Destroy();
  Open();
  std::vector<std::string> opened;
  platform::SetFileDialogAnswer([&opened](platform::FileDialog& d) {
    opened.push_back(d.GetFolderPath());
    return platform::IDCANCEL;
  });
  Click(IDC_BROWSE_SOURCE);
  platform::SetFileDialogAnswer(nullptr);
  here.reset();
  EXPECT_EQ(opened, (std::vector<std::string>{dir / "recent"}));
}

TEST_F(Checks, PickingAHistoryEntryChecksIt) {
  WriteFile(dir / "a.bin", "0123456789");
  ChooseSource(dir / "a.bin");
  dlg.ComboAdd(IDC_FOLDER, dir / "nowhere");
  dlg.ComboAdd(IDC_FOLDER, dir.Path());
  Press(IDC_FOLDER, driver::Key::Down);
  EXPECT_EQ(Text(IDC_FOLDER), dir / "nowhere");
  EXPECT_EQ(Status(), "Folder not found");  // to be made at the start
  EXPECT_EQ(MaskOf(dlg), (MASK_SPILL_READY) & 0x7F);
  Press(IDC_FOLDER, driver::Key::Down);
  EXPECT_EQ(Text(IDC_FOLDER), dir.Path());
  EXPECT_EQ(Status(), "Source file ready");
  EXPECT_EQ(MaskOf(dlg), (MASK_SPILL_READY) & 0x7F);
}

// A folder dropped is the destination once there is a source, and no source before.
TEST_F(Checks, ADroppedFolderBecomesTheDestination) {
  MakeFolder(dir / "dropped");
  WriteFile(dir / "a.bin", "0123456789");
  Drop(dir / "dropped");
  EXPECT_EQ(Text(IDC_SOURCE), dir / "dropped");
  std::string folderText = "'";  // appended: the 32-bit compiler sees a false overlap in "'" + ...
  folderText += dir / "dropped";
  folderText += "' is a folder, not a file";
  EXPECT_EQ(Status(), folderText);
  EXPECT_EQ(MaskOf(dlg), MASK_SOURCE_ONLY & 0x7F);
  Retype(IDC_SOURCE, dir / "a.bin");
  ASSERT_EQ(Text(IDC_FOLDER), dir.Path());
  Drop(dir / "dropped");
  EXPECT_EQ(Text(IDC_SOURCE), dir / "a.bin");
  EXPECT_EQ(Text(IDC_FOLDER), dir / "dropped");
  EXPECT_EQ(MaskOf(dlg), MASK_SPILL_READY & 0x7F);
  PickUnit(0);  // bytes
  Retype(IDC_SIZE, "5");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(ReadFile(dir / "dropped/a.bin.@1"), "56789");
}

TEST_F(Checks, ADroppedFileBecomesTheSource) {
  const std::string file = dir / "перетащен.bin";
  WriteFile(file, "0123456789");
  Drop(file);
  EXPECT_EQ(Text(IDC_SOURCE), file);
  EXPECT_EQ(Status(), "Source file ready");
  EXPECT_EQ(MaskOf(dlg), (MASK_SPILL_READY) & 0x7F);
  // The drop must reach the member as well as the field, with the Cyrillic name intact in both.
  EXPECT_EQ(dlg.m_strSource, file);
}

}  // namespace
}  // namespace varo::test
