#pragma once
// Dialog windows built from template tables, as real dialogs of the window system, with
// controls reached by identifier and notifications raised the way the dialog logic
// expects of its window system:
// - an edit field notifies a change when the user edits it and when the program sets
//   its text (even to the same text), once, after the text's observer;
// - a combo box notifies an edit change or a selection change only for the user's typing
//   and picks; setting its text or its selection by program raises nothing;
// - a focus notification when an edit field receives the focus;
// - a click for push buttons; Enter presses the default push button unless the focus is
//   on another push button, and nothing while that button is disabled; Escape cancels.
// Nothing is notified once the window is going. What a handler that the window system
// calls throws ends the dialog (result -1) and comes out of DoModal: nothing unwinds
// through the window system's loop.
// Texts are UTF-8 byte strings; a text that the program set and the user did not change
// is read back byte for byte, even when the window system cannot show it.
//
// The class is the same for every window system; each backend (window/qt, window/win32)
// gives its window and controls behind Impl (window/dialog_impl.h).
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "window/task.h"

#include "window/dialog_template.h"
#include "window/dispatch.h"

// The system's headers define these names as macros of their own; included before this
// header, they would rename the members.
#undef SetWindowText
#undef GetWindowText
#undef DrawIcon
#undef LoadIcon
#undef LoadString

namespace varo::platform {

// The window system's own objects behind these classes, for the backend and its tests:
// defined in window/qt/native.h and window/win32/native.h.
struct Native;

// Painting of a dialog's client area, for OnPaint (window/paint.h); the backend's own.
class Painter;

// A window icon in two sizes; copies share the window system's images.
class Icon {
 public:
  Icon() = default;
  // Two images in XPM form, 32 x 32 and 16 x 16.
  static Icon FromXpm(const char* const* large, const char* const* small);
  bool IsNull() const;

 private:
  friend struct Native;
  struct Image;
  std::shared_ptr<Image> m_image;
};

// The window menu of a dialog: the layer's own commands, then what the dialog appends.
// Once the window exists, the items are those the window system shows.
class Menu {
 public:
  using Item = MenuItem;
  void AppendSeparator();
  void AppendItem(unsigned id, const std::string& text);
  // An item that opens a submenu of items; theirs are the ids the dialog is sent.
  void AppendSubmenu(const std::string& text, std::vector<Item> items);
  // Shows a check mark beside the item, or none.
  void SetChecked(unsigned id, bool checked);
  const std::vector<Item>& Items() const;

  // A menu of the window system's own that follows the items (none where the layer
  // shows its menu itself).
  class Shown {
   public:
    virtual ~Shown() = default;
    virtual void Append(const Item& item) = 0;
    virtual void Check(unsigned id, bool checked) = 0;
    virtual std::vector<Item> Read() const = 0;
  };
  // Takes every item appended so far into shown, and from now on each change; null
  // lets go.
  void Show(Shown* shown);

 private:
  std::vector<Item> m_items;  // appended by the dialog
  Shown* m_shown = nullptr;
  mutable std::vector<Item> m_read;
};

class Dialog {
 public:
  explicit Dialog(DialogTemplate tmpl);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Creates the window, runs OnInitDialog and the modal loop, destroys the window;
  // returns what EndDialog was given. The other windows of the program take no input
  // meanwhile.
  int DoModal();
  // The same in steps, without a loop of its own (tests drive the events themselves).
  void Create();
  void Destroy();
  bool IsEnded() const { return m_ended; }
  int Result() const { return m_result; }
  void EndDialog(int result);

  // Controls by identifier; an unknown identifier is ignored, reads give empty values.
  bool HasItem(int id) const;
  void SetItemText(int id, const std::string& text);
  // A status line's text with what explains it: the detail is its tooltip and what a
  // screen reader reads as its description, until the next text.
  void SetItemText(int id, const std::string& text, const std::string& detail);
  std::string GetItemText(int id) const;
  void EnableItem(int id, bool enable);
  bool IsItemEnabled(int id) const;
  void SetItemReadOnly(int id, bool readOnly);
  bool IsItemReadOnly(int id) const;
  void SetItemFocus(int id);

  int ComboCount(int id) const;
  // Adds at the end; returns the index. Selects nothing and leaves the field's text.
  int ComboAdd(int id, const std::string& text);
  std::string ComboText(int id, int index) const;
  // Index of the entry equal to text ignoring letter case, or -1.
  int ComboFindExact(int id, const std::string& text) const;
  void ComboReset(int id);
  int ComboGetCurSel(int id) const;
  void ComboSetCurSel(int id, int index);
  void ComboSetItemData(int id, int index, int64_t data);
  int64_t ComboGetItemData(int id, int index) const;

  // The one place that moves the bar: the taskbar button or the dock's launcher follow
  // it, in the state last set.
  void SetProgress(int id, uint64_t done, uint64_t total);
  void SetProgressState(int id, TaskState state);
  int ProgressPermyriad(int id) const;
  // A text shown on the progress bar; empty shows none. Read back whole. `shorter` says
  // the same in fewer words, for a bar too narrow for the text with its names shortened.
  void SetProgressText(int id, const std::string& text, const std::string& shorter = {});
  std::string ProgressText(int id) const;
  // What a control shows of its text: the status line and the progress bar shorten a
  // text too wide for them, and give the whole as their tooltip ("" when not shortened).
  std::string ShownText(int id) const;
  std::string ItemToolTip(int id) const;

  // The caption of the window (and of its task-bar button).
  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;

  // A repeating timer of the dialog: OnTimer(id) every interval until killed.
  void SetTimer(int id, int milliseconds);
  void KillTimer(int id);

  // Called with the new text each time the program sets the text of this control.
  void SetTextObserver(int id, std::function<void(const std::string&)> observer);

  void SetIcon(const Icon& icon);
  Menu& GetSystemMenu() { return m_systemMenu; }
  bool IsIconic() const;
  // The window is the one the user works in: active and not minimised.
  bool IsInFront() const;
  const DialogUnits& Units() const { return m_units; }
  const DialogTemplate& Template() const { return m_template; }

  // The window system's own window and controls (QWidget* on Qt, HWND on Win32), for
  // the backend and its tests: they compile where window/<backend>/native.h is included.
  template <typename N = Native>
  auto Window() const {
    return N::Window(*this);
  }
  template <typename N = Native>
  auto Item(int id) const {
    return N::Item(*this, id);
  }

  // For worker threads: runs fn on the dialog's thread and waits for it. False, with fn
  // not run, once the dialog is shutting down.
  bool RunOnDialogThread(const std::function<void()>& fn) { return m_dispatcher.Run(fn); }

  // Whether the window's own menu carries the help item: on Linux the title bar's menu is
  // the window manager's, and F1 is told nowhere else; on Windows F1 is the system's.
  static bool WindowMenuOffersHelp();

  // Window-menu command; the default course is the window system's (minimise, close...).
  virtual void OnSysCommand(unsigned id);
  // A command the dialog does not handle goes on to the application.
  void RouteCommand(int id);

  // The window system's part, and what the layer keeps of each control: for the
  // backends only (window/dialog_impl.h).
  struct Impl;
  struct Control;

 protected:
  virtual bool OnInitDialog() { return true; }
  // Control notifications; true when handled. The default course ends the dialog for
  // IDOK and IDCANCEL clicks.
  virtual bool OnCommand(int id, int notification);
  virtual void OnOK() { EndDialog(IDOK); }
  // Escape, and the default course of a close.
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // The close box, Alt+F4 and the window menu's close.
  virtual void OnClose() { OnCancel(); }
  virtual void OnTimer(int /*id*/) {}
  // Whether files dragged over the window may be dropped now.
  virtual bool CanDropFiles() const { return true; }
  virtual void OnDropFiles(const std::vector<std::string>& /*paths*/) {}
  // Painting; false for the default course.
  virtual bool OnPaint(Painter& /*painter*/) { return false; }
  // The modal loop has ended; the controls still exist.
  virtual void OnDestroy() {}
  void DefaultSysCommand(unsigned id);
  // Opens the window menu at a screen position, as the right mouse button would.
  void ShowSystemMenu(int screenX, int screenY);

 private:
  friend struct Native;
  Control* State(int id) const;

  DialogTemplate m_template;
  std::string m_caption;
  DialogThreadDispatcher m_dispatcher;
  DialogUnits m_units;
  std::map<int, std::unique_ptr<Control>> m_controls;
  std::map<int, int> m_timers;  // running now: interval by identifier
  Menu m_systemMenu;
  TaskState m_taskState = TaskState::Idle;
  Icon m_icon;
  bool m_ended = false;
  int m_result = 0;
  int m_programSet = 0;        // > 0 while the program changes a control
  std::exception_ptr m_error;  // thrown in a handler; DoModal throws it on
  std::unique_ptr<Impl> m_impl;
};

// The application: commands that no dialog handles end here.
class Application {
 public:
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  static Application* Current();
  virtual bool OnCommand(int /*id*/) { return false; }
  Dialog* m_pMainWnd = nullptr;
};

}  // namespace varo::platform
