/*
 * Builds a dialog template and a dialog subclass that appends what it is told to plain vectors,
 * which tests then compare. Commands and system commands go on to the base class after they are
 * recorded, while timer ticks and drops stop at the recorder. The fixture creates the window,
 * waits for it to be shown and clears the events, so a test body starts from an empty event list.
 * Teardown destroys the window and then runs the events still pending.
 */
#pragma once
// A dialog of every kind of control, recording what the layer tells it, created and
// brought to the front for each test; the same on every window system.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/window/events.h"
#include "window/dialog.h"

namespace varo::test {

enum { ID_EDIT = 10, ID_COMBO, ID_LIST, ID_GO, ID_OTHER, ID_LABEL, ID_PATH, ID_BAR, ID_SECOND };

inline platform::DialogTemplate TestTemplate() {
  namespace style = platform::style;
  using K = platform::ControlKind;
  platform::DialogTemplate t;
  t.caption = "Проба";
  t.cx = 196;
  t.cy = 120;
  t.fontFace = "No Such Face";
  t.minimizeBox = true;
  // Tests depend on the starting states here: ID_GO is disabled and ID_SECOND is read-only.
  t.controls = {
      {ID_OTHER, K::PushButton, "...", 173, 26, 16, 14, style::TabStop},
      {ID_EDIT, K::Edit, "", 7, 26, 162, 12, style::TabStop | style::AutoScroll},
      {ID_COMBO, K::DropDownCombo, "", 7, 48, 161, 68, style::TabStop | style::VScroll},
      {ID_SECOND, K::Edit, "", 7, 66, 30, 12, style::TabStop | style::ReadOnly},
      {ID_LIST, K::DropListCombo, "", 42, 66, 61, 62, style::TabStop},
      {ID_GO, K::DefPushButton, "Разрезать", 117, 65, 72, 15, style::TabStop | style::Disabled},
      {ID_LABEL, K::Label, "Файл:", 7, 14, 25, 11, style::Group},
      {platform::IDC_STATIC, K::Divider, "", 7, 84, 182, 2, 0},
      {ID_PATH, K::Label, "", 9, 92, 176, 9, style::PathEllipsis},
      {ID_BAR, K::Progress, "", 7, 104, 182, 8, 0},
  };
  return t;
}

class Recorder : public platform::Dialog {
 public:
  explicit Recorder(platform::DialogTemplate tmpl = TestTemplate()) : Dialog(std::move(tmpl)) {}
  std::vector<std::pair<int, int>> events;
  std::vector<int> timers;
  std::vector<std::vector<std::string>> drops;
  std::vector<unsigned> sysCommands;
  bool dropsAllowed = true;
  // When set, the dialog's own course for these: true when it handled the command.
  std::function<bool(unsigned)> sysHandler;
  std::function<void()> onClose;

  int Count(int id, int notification) const {
    int n = 0;
    for (const auto& e : events) n += (e.first == id && e.second == notification);
    return n;
  }
  void OnSysCommand(unsigned id) override {
    // Recorded before sysHandler runs, so a command the handler takes over is in the list too.
    sysCommands.push_back(id);
    if (!(sysHandler && sysHandler(id))) Dialog::OnSysCommand(id);
  }
  using Dialog::OnCommand;
  using Dialog::ShowSystemMenu;

 protected:
  bool OnCommand(int id, int notification) override {
    events.emplace_back(id, notification);
    return Dialog::OnCommand(id, notification);
  }
  void OnTimer(int id) override { timers.push_back(id); }
  bool CanDropFiles() const override { return dropsAllowed; }
  void OnDropFiles(const std::vector<std::string>& paths) override { drops.push_back(paths); }
  void OnClose() override {
    // A hook replaces the base behaviour entirely, so one that does nothing leaves the dialog
    // open.
    if (onClose)
      onClose();
    else
      Dialog::OnClose();
  }
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg.Create();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(Show(dlg)) << "the dialog never came to the front";
    // Creating and showing the dialog can itself notify, for example about focus, and that must
    // not enter the counts.
    dlg.events.clear();
  }
  void TearDown() override {
    dlg.Destroy();
    RunEvents();
  }
  Recorder dlg;
};

}  // namespace varo::test
