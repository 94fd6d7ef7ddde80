#pragma once
// What a window backend gives the one Dialog class (window/dialog.h): its window and
// controls behind Dialog::Impl. The rules of the layer, what is notified when, the
// program's texts, the lists' entries and the timers, are kept here, in the portable
// part; a backend delivers the window system's events to the calls below and does
// what the virtual functions ask of it. For the window layer's own sources only.
#include <string>
#include <vector>

#include "window/dialog.h"
#include "window/text.h"

namespace varo::platform {

// What the layer keeps of a control, the same for every window system.
struct Dialog::Control {
  const ControlTemplate* tmpl = nullptr;
  // The last text the program set, as bytes and as the window system shows them; the
  // bytes are read back while the control still shows exactly that.
  bool hasProgramText = false;
  std::string programBytes;
  std::string programShown;
  // A shorter wording of a progress text, for where it does not fit even with its names
  // shortened.
  std::string shorter;
  // What explains a label's text (Dialog::SetItemText).
  std::string detail;
  std::function<void(const std::string&)> observer;
  struct Entry {
    std::string bytes;
    int64_t data = 0;
  };
  std::vector<Entry> entries;  // of a combo box, in list order

  int Id() const { return tmpl->id; }
  ControlKind Kind() const { return tmpl->kind; }
  bool IsCombo() const { return Kind() == ControlKind::DropDownCombo || Kind() == ControlKind::DropListCombo; }
};

struct Dialog::Impl {
  explicit Impl(Dialog& owner) : dialog(owner) {}
  virtual ~Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // --- The window ---
  virtual bool HasWindow() const = 0;
  // The window exists and is not going: its events reach the dialog.
  virtual bool Live() const = 0;
  // Creates the window, runs OnInitDialog (Init) and the modal loop, destroys the window.
  // The result is the dialog's, set by EndDialog or by a failure.
  virtual void RunModal() = 0;
  // Creates the window and runs OnInitDialog, without a loop; shows it unless ended.
  virtual void CreateModeless() = 0;
  // Runs OnDestroy (Destroying), then destroys the window.
  virtual void DestroyWindow() = 0;
  // Ends the modal loop with result, or hides a modeless window.
  virtual void End(int result) = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetIcon(const Icon& icon) = 0;
  virtual bool IsIconic() const = 0;
  virtual bool IsInFront() const = 0;
  // The progress outside the window; permyriad from 0 to 10000.
  virtual void ShowTaskProgress(TaskState state, int permyriad) = 0;
  virtual void StartTimer(int id, int milliseconds) = 0;
  virtual void StopTimer(int id) = 0;
  virtual void DefaultSysCommand(unsigned id) = 0;
  virtual void ShowSystemMenu(int screenX, int screenY) = 0;

  // --- The controls; the layer has checked each control's kind ---
  // Shows a text the program set: fields, editable lists, labels, buttons.
  virtual void ShowText(Control& c, const std::string& bytes) = 0;
  // UTF-8 of what an edit field or an editable list's field holds now.
  virtual std::string FieldText(const Control& c) const = 0;
  virtual void Enable(Control& c, bool enable) = 0;
  virtual bool IsEnabled(const Control& c) const = 0;
  virtual void SetReadOnly(Control& c, bool readOnly) = 0;
  virtual bool IsReadOnly(const Control& c) const = 0;
  virtual void Focus(Control& c) = 0;
  // Adds an entry at the end of a list; its index, or -1. Selects nothing and leaves
  // the field's text.
  virtual int ComboAdd(Control& c, const std::string& bytes) = 0;
  // Empties a list and its field.
  virtual void ComboReset(Control& c) = 0;
  virtual int ComboCurSel(const Control& c) const = 0;
  // Selects entry index (-1: none), and shows it in an editable list's field.
  virtual void ComboSelect(Control& c, int index) = 0;
  virtual void SetProgress(Control& c, int permyriad) = 0;
  virtual int Progress(const Control& c) const = 0;
  virtual void SetProgressText(Control& c, const std::string& text) = 0;
  // What a label or a progress bar shows, shortened where it shortens.
  virtual std::string Shown(const Control& c) const = 0;
  virtual std::string ToolTip(const Control& c) const = 0;

  // --- The window system's events, delivered by the backend ---
  // Each runs the dialog's handler; what it throws ends the dialog (Fail).
  bool Init();
  // The window is going: workers are refused, OnDestroy runs.
  void Destroying();
  // A notification of a control, or a command.
  void Notify(int id, int notification);
  // The same for a change the program made itself: what the handler throws goes to the
  // program's call, as any call's would.
  void Tell(int id, int notification);
  // A change the user made; the program's own changes the layer tells itself.
  void UserChange(int id, int notification);
  void Timer(int id);
  void Close();
  // Escape.
  void Cancel();
  bool MayDrop() const;
  void Drop(const std::vector<std::string>& paths);
  void Help();
  bool Paint(Painter& painter);
  void SysCommand(unsigned id);
  // A handler threw: the first failure is kept for DoModal, and the dialog ends.
  void Fail();
  template <typename F>
  void Guard(F&& f) {
    try {
      f();
    } catch (...) {
      Fail();
    }
  }

  // The backend made a control of the template / lost the window with its controls.
  Control& AddControl(const ControlTemplate& c);
  void Detached();
  DialogUnits& Units() { return dialog.m_units; }
  const DialogTemplate& Template() const { return dialog.m_template; }
  const std::string& Caption() const { return dialog.m_caption; }
  const Icon& WindowIcon() const { return dialog.m_icon; }
  Menu& SystemMenu() { return dialog.m_systemMenu; }
  Control* State(int id) const { return dialog.State(id); }
  bool Ended() const { return dialog.m_ended; }
  void SetResult(int result) { dialog.m_result = result; }

  Dialog& dialog;
};

// The backend's part of a new dialog.
std::unique_ptr<Dialog::Impl> NewDialogImpl(Dialog& dialog);

}  // namespace varo::platform
