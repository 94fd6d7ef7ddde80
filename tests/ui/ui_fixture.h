#pragma once
// Drives the real main dialog of the window backend (driver.h), on files in a temporary
// folder; the same tests for every backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/operation.h"
#include "platform/sys.h"
#include "tests/ui/driver.h"
#include "ui/control_panel.h"
#include "ui/resource.h"
#include "ui/splitter_dlg.h"
#include "window/file_dialog.h"
#include "window/message_box.h"
#include "window/shell.h"
// Last: the platform's own headers may define names that the program's headers use.
#include "files.h"

namespace varo::test {

namespace fs = std::filesystem;

// A temporary folder whose names are written with '/' in the tests and spelled with the
// platform's separator.
class TestDir : public TempDir {
 public:
  std::string operator/(std::string name) const {
    std::replace(name.begin(), name.end(), '/', kSep);
    return TempDir::operator/(name);
  }
};

// The current folder for a while.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : m_previous(fs::current_path()) { fs::current_path(FsPath(folder)); }
  ~InFolder() { fs::current_path(m_previous); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path m_previous;
};

// Compares file contents without printing megabytes on a mismatch.
inline ::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at " << at;
}

// The mask the controls show now, in the bits of the control masks (0x80 stands for none).
inline int MaskOf(CSplitterDlg& dlg) {
  int mask = 0;
  if (!dlg.IsItemReadOnly(IDC_SOURCE)) mask |= 0x40;
  if (dlg.IsItemEnabled(IDC_BROWSE_SOURCE)) mask |= 0x20;
  if (dlg.IsItemEnabled(IDC_FOLDER)) mask |= 0x10;
  if (dlg.IsItemEnabled(IDC_BROWSE_FOLDER)) mask |= 0x08;
  if (!dlg.IsItemReadOnly(IDC_SIZE)) mask |= 0x04;
  if (dlg.IsItemEnabled(IDC_UNIT)) mask |= 0x02;
  if (dlg.IsItemEnabled(IDC_START)) mask |= 0x01;
  return mask;
}

// Holds the worker inside its writes until released, or until the operation is
// cancelled, so that a test sees it running at a known point. The hold takes effect at
// the first write once `after` bytes have been copied; the dialog's own writes (the
// history) are never held.
class Hold {
 public:
  static Hold& Gate() {
    static Hold gate;
    return gate;
  }
  void After(uint64_t bytes) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_dialogThread = std::this_thread::get_id();
      m_after = bytes;
      m_held = true;
      m_reached = false;
    }
    platform::Sys().copy_file_range = [](int in, off_t* inOff, int out, off_t* outOff, size_t count, unsigned flags) {
      Gate().Wait();
      return platform::RealSys().copy_file_range(in, inOff, out, outOff, count, flags);
    };
    platform::Sys().pwrite = [](int fd, const void* buf, size_t count, off_t offset) {
      Gate().Wait();
      return platform::RealSys().pwrite(fd, buf, count, offset);
    };
    platform::Sys().write = [](int fd, const void* buf, size_t count) {
      Gate().Wait();
      return platform::RealSys().write(fd, buf, count);
    };
  }
  bool Reached() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reached;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
    m_cond.notify_all();
  }

 private:
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (std::this_thread::get_id() == m_dialogThread) return;
    if (!m_held || !g_pOperation || g_pOperation->BytesDone() < m_after) return;
    m_reached = true;
    m_cond.notify_all();
    while (m_held && !(g_pOperation && g_pOperation->Gate().IsCancelled()))
      m_cond.wait_for(lock, std::chrono::milliseconds(1));
  }
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::thread::id m_dialogThread;
  uint64_t m_after = 0;
  bool m_held = false;
  bool m_reached = false;
};

// Destinations as the platform's query of a file system reports them, installed in its
// seam (one definition per backend): a FAT32 stick with 64 GiB free; a disk of the
// platform's usual kind with 3.5 MiB free.
void SeeAFatStick();
void SeeASmallDisk();

class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    Release();
    dlg.Destroy();
    platform::SetFileDialogAnswer(nullptr);
    platform::SetMessageBoxAnswer(nullptr);
    platform::ResetSys();
  }
  // Answers every question of the dialog with `answer` and records it; a question the
  // test did not expect fails it (and is answered No).
  void AnswerQuestions(int answer) {
    platform::SetMessageBoxAnswer([this, answer](const platform::MessageBoxRequest& request) {
      questions.push_back(request.text);
      return answer;
    });
  }
  void RefuseQuestions() {
    platform::SetMessageBoxAnswer([](const platform::MessageBoxRequest& request) {
      ADD_FAILURE() << "unexpected question: " << request.text;
      return platform::IDNO;
    });
  }

  // Creates the dialog; a batch request or settings go in before.
  void Open(const std::function<void(CSplitterDlg&)>& before = {}) {
    RefuseQuestions();
    dlg.m_panel.m_strHistoryPath = dir / "varo.mru";
    if (before) before(dlg);
    dlg.Create();
    if (dlg.IsEnded()) return;
    ASSERT_TRUE(driver::Show(dlg)) << "the dialog did not come up";
  }

  std::string Text(int id) { return dlg.GetItemText(id); }
  std::string Status() { return Text(IDC_STATUS); }

  void Type(int id, const std::string& text) { driver::Type(dlg, id, text); }
  void Retype(int id, const std::string& text) { driver::Retype(dlg, id, text); }
  void Fill(int id, const std::string& text) { driver::Fill(dlg, id, text); }
  void Press(int id, driver::Key key) { driver::Press(dlg, id, key); }
  void Focus(int id) { driver::Focus(dlg, id); }
  void Click(int id) { driver::Click(dlg, id); }
  void PickUnit(int index) { driver::PickUnit(dlg, index); }
  void Drop(const std::string& path) { driver::Drop(dlg, path); }
  void CloseBox() { driver::CloseBox(dlg); }
  bool WaitFor(const std::function<bool()>& done, int milliseconds) { return driver::WaitFor(dlg, done, milliseconds); }
  void Idle(int milliseconds) { driver::Idle(dlg, milliseconds); }

  // Chooses the source through the file chooser.
  void ChooseSource(const std::string& path) {
    platform::SetFileDialogAnswer([path](platform::FileDialog& d) {
      d.ChooseFile(path);
      return platform::IDOK;
    });
    Click(IDC_BROWSE_SOURCE);
    platform::SetFileDialogAnswer(nullptr);
  }
  // Waits until the dialog has shown the end of its n-th operation.
  bool WaitDone(int n = 1) {
    return WaitFor([&] { return dlg.m_nCompleted >= n; }, 30000);
  }

  // The worker's hold (Hold above).
  void HoldAfter(uint64_t bytes) { Hold::Gate().After(bytes); }
  bool WaitHeld() { return WaitFor([] { return Hold::Gate().Reached(); }, 20000); }
  void Release() { Hold::Gate().Release(); }

  TestDir dir;
  CSplitterDlg dlg;
  std::vector<std::string> questions;
};

}  // namespace varo::test
