#pragma once
// Dialog windows built from template tables, as real dialogs of the window system, with
// controls reached by identifier and notifications raised the way the dialog logic
// expects of its window system:
// - an edit field notifies a change when the user edits it and when the program sets
//   its text (even to the same text);
// - a combo box notifies an edit change or a selection change only for the user's typing
//   and picks; setting its text or its selection by program raises nothing;
// - a focus notification when an edit field receives the focus;
// - a click for push buttons; Enter presses the default push button unless the focus is
//   on another push button, and nothing while that button is disabled; Escape cancels.
// Texts are UTF-8 byte strings; a text that the program set and the user did not change
// is read back byte for byte, even when it is not UTF-8.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "window/dispatch.h"

struct HWND__;
struct HICON__;
struct HDC__;
struct HFONT__;

// The system's headers define these names as macros of their own; included before this
// header, they would rename the members.
#undef SetWindowText
#undef GetWindowText
#undef DrawIcon
#undef LoadIcon
#undef LoadString

namespace varo::platform {

// A window icon in two sizes.
class Icon {
 public:
  Icon() = default;
  // Two images in XPM form, 32 x 32 and 16 x 16.
  static Icon FromXpm(const char* const* large, const char* const* small);
  bool IsNull() const { return !m_icons || !m_icons->large; }
  HICON__* Large() const { return m_icons ? m_icons->large : nullptr; }
  HICON__* Small() const { return m_icons ? (m_icons->small ? m_icons->small : m_icons->large) : nullptr; }

 private:
  struct Handles {
    HICON__* large = nullptr;
    HICON__* small = nullptr;
    ~Handles();
  };
  std::shared_ptr<Handles> m_icons;
};

// The window menu of a dialog: the layer's own commands, then what the dialog appends.
// Once the window exists, the items are those of its system menu.
class Menu {
 public:
  using Item = MenuItem;
  void AppendSeparator();
  void AppendItem(unsigned id, const std::string& text);
  // Shows a check mark beside the item, or none.
  void SetChecked(unsigned id, bool checked);
  const std::vector<Item>& Items() const;

 private:
  friend class Dialog;
  void Bind(HWND__* window);
  std::vector<Item> m_items;  // appended by the dialog
  HWND__* m_window = nullptr;
  mutable std::vector<Item> m_shown;
};

class Dialog;

// Painting of a dialog's client area, for OnPaint (window/paint.h).
class Painter {
 public:
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

 private:
  friend class Dialog;
  friend void EraseIconBackground(Painter& painter, const Dialog& dialog);
  friend void DrawIcon(Painter& painter, int x, int y, const Icon& icon);
  explicit Painter(HWND__* window);
  HDC__* Context();
  HWND__* m_window;
  HDC__* m_dc = nullptr;
  struct Paint;
  std::unique_ptr<Paint> m_paint;
};

class Dialog {
 public:
  explicit Dialog(DialogTemplate tmpl);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Creates the window, runs OnInitDialog and the modal loop, destroys the window;
  // returns what EndDialog was given.
  int DoModal();
  // The same in steps, without a loop of its own (tests drive the events themselves):
  // a modeless dialog; its messages need IsDialogMessage in the caller's loop.
  void Create();
  void Destroy();
  bool IsEnded() const { return m_ended; }
  int Result() const { return m_result; }
  void EndDialog(int result);

  // Controls by identifier; an unknown identifier is ignored, reads give empty values.
  bool HasItem(int id) const;
  HWND__* Item(int id) const;
  void SetItemText(int id, const std::string& text);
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

  void SetProgress(int id, uint64_t done, uint64_t total);
  int ProgressPermyriad(int id) const;
  // A text shown on the progress bar; empty shows none. Read back whole.
  void SetProgressText(int id, const std::string& text);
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
  HWND__* Window() const { return m_window; }
  const DialogUnits& Units() const { return m_units; }
  const DialogTemplate& Template() const { return m_template; }

  // For worker threads: runs fn on the dialog's thread and waits for it. False, with fn
  // not run, once the dialog is shutting down.
  bool RunOnDialogThread(const std::function<void()>& fn) { return m_dispatcher.Run(fn); }

  // Window-menu command; the default course is the system's (minimise, close, move...).
  virtual void OnSysCommand(unsigned id);
  // A command the dialog does not handle goes on to the application.
  void RouteCommand(int id);

  // The in-memory template the window system builds the dialog from.
  static std::vector<uint16_t> BuildTemplate(const DialogTemplate& tmpl);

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
  // Whether files dropped on the window are taken now.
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
  struct ControlState;
  friend struct DialogProcAccess;
  ControlState* State(int id) const;
  void Attach(HWND__* window);
  intptr_t Handle(unsigned message, uintptr_t wParam, intptr_t lParam);
  void Detach();
  void Notify(int id, int notification);
  void SetWindowTextOf(ControlState* s, const std::wstring& text);

  DialogTemplate m_template;
  std::string m_caption;
  HFONT__* m_font = nullptr;  // ours, where the template's font lacks letters of the texts
  DialogThreadDispatcher m_dispatcher;
  DialogUnits m_units;
  HWND__* m_window = nullptr;
  std::map<int, std::unique_ptr<ControlState>> m_controls;
  Menu m_systemMenu;
  Icon m_icon;
  bool m_ended = false;
  bool m_inModal = false;
  bool m_destroying = false;
  int m_result = 0;
  int m_programSet = 0;           // > 0 while the program changes a control
  bool m_inSysCommand = false;    // handling WM_SYSCOMMAND now
  bool m_sysDefault = false;      // ... and the default course was asked for
  std::exception_ptr m_error;     // thrown in a handler; DoModal throws it on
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
