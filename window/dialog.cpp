/*
 * Keeps the dialog's state that needs no window system, such as menu items, the bytes behind
 * control texts, combo entries and timers, and hands what has to appear on screen to m_impl.
 * Events come the other way: the Dialog::Impl methods pass them to the dialog's virtual handlers,
 * inside Guard except in Tell and MayDrop. Control states exist from AddControl until Detached;
 * outside that span setters do nothing and getters return an empty, false or negative value.
 * DoModal and Create reopen the dispatcher, which Destroying and Destroy shut down.
 */
#include "window/dialog.h"

#include <algorithm>

#include "window/dialog_impl.h"
#include "window/text.h"

namespace varo::platform {

// ---------------------------------------------------------------------------------------
// The window menu

void Menu::AppendSeparator() {
  m_items.push_back(Item{true, 0, {}});
  if (m_shown) m_shown->Append(m_items.back());
}

void Menu::AppendItem(unsigned id, const std::string& text) {
  m_items.push_back(Item{false, id, text});
  if (m_shown) m_shown->Append(m_items.back());
}

void Menu::AppendSubmenu(const std::string& text, std::vector<Item> items) {
  m_items.push_back(Item{false, 0, text, false, std::move(items)});
  if (m_shown) m_shown->Append(m_items.back());
}

void Menu::SetChecked(unsigned id, bool checked) {
  for (Item& item : m_items)
    if (!item.separator && item.id == id) item.checked = checked;
  if (m_shown) m_shown->Check(id, checked);
}

// While a menu is shown, the list is read back from it into m_read, so the next call overwrites
// what an earlier returned reference refers to.
const std::vector<Menu::Item>& Menu::Items() const {
  if (!m_shown) return m_items;
  m_read = m_shown->Read();
  return m_read;
}

// Replays the items gathered so far, in order; later changes go to both lists. The pointer is kept
// bare, so pass null before the shown menu goes away.
void Menu::Show(Shown* shown) {
  m_shown = shown;
  if (shown)
    for (const Item& item : m_items) shown->Append(item);
}

// ---------------------------------------------------------------------------------------
// The window system's events

bool Dialog::Impl::Init() {
  bool result = true;
  Guard([&] { result = dialog.OnInitDialog(); });
  return result;
}

void Dialog::Impl::Destroying() {
  // Workers are refused from now on: the dialog's thread may be about to wait for them.
  dialog.m_dispatcher.Shutdown();
  Guard([&] { dialog.OnDestroy(); });
  // No bar is left on the taskbar or the dock for a window that has gone.
  if (dialog.m_taskState != TaskState::Idle) {
    // The dialog can be shown again, and SetProgress passes this state on with each value, so an
    // old one would reappear on the taskbar.
    dialog.m_taskState = TaskState::Idle;
    ShowTaskProgress(TaskState::Idle, 0);
  }
}

void Dialog::Impl::Notify(int id, int notification) {
  if (!Live()) return;
  Guard([&] { dialog.OnCommand(id, notification); });
}

// Runs without Guard: the program itself caused the change, so an exception from the handler
// reaches the caller of SetItemText.
void Dialog::Impl::Tell(int id, int notification) {
  if (Live()) dialog.OnCommand(id, notification);
}

// A nonzero count means a setter below is at work, and the report is only its echo. Reports that
// arrive after the setter has returned count as the user's.
void Dialog::Impl::UserChange(int id, int notification) {
  if (dialog.m_programSet == 0) Notify(id, notification);
}

void Dialog::Impl::Timer(int id) {
  // A tick may still arrive after KillTimer; its id is no longer in m_timers, so it is dropped.
  if (!Live() || !dialog.m_timers.count(id)) return;
  Guard([&] { dialog.OnTimer(id); });
}

void Dialog::Impl::Close() {
  Guard([&] { dialog.OnClose(); });
}

void Dialog::Impl::Cancel() {
  Guard([&] { dialog.OnCancel(); });
}

bool Dialog::Impl::MayDrop() const { return dialog.CanDropFiles(); }

void Dialog::Impl::Drop(const std::vector<std::string>& paths) {
  // Asked again although MayDrop has answered, since the dialog may have become busy between the
  // drag and the drop.
  if (paths.empty() || !dialog.CanDropFiles()) return;
  Guard([&] { dialog.OnDropFiles(paths); });
}

void Dialog::Impl::Help() {
  Guard([&] { dialog.RouteCommand(ID_HELP); });
}

bool Dialog::Impl::Paint(Painter& painter) {
  bool painted = false;
  Guard([&] { painted = dialog.OnPaint(painter); });
  return painted;
}

void Dialog::Impl::SysCommand(unsigned id) {
  Guard([&] { dialog.OnSysCommand(id); });
}

// Must run while an exception is being handled, or current_exception gives null. The first error
// is kept, later ones are dropped, and DoModal rethrows it once the window has ended.
void Dialog::Impl::Fail() {
  if (!dialog.m_error) dialog.m_error = std::current_exception();
  dialog.EndDialog(-1);
}

// The state keeps a pointer to the template entry, which must therefore outlive it. The returned
// reference stays valid as other controls are added, because the map holds pointers, but a second
// control with the same id destroys the first state.
Dialog::Control& Dialog::Impl::AddControl(const ControlTemplate& c) {
  auto state = std::make_unique<Control>();
  state->tmpl = &c;
  state->hasProgramText = true;
  state->programBytes = c.kind == ControlKind::Progress ? std::string() : c.text;
  state->programShown = DisplayForm(state->programBytes);
  Control& made = *state;
  dialog.m_controls[c.id] = std::move(state);
  return made;
}

void Dialog::Impl::Detached() {
  dialog.m_controls.clear();
  dialog.m_timers.clear();
}

// ---------------------------------------------------------------------------------------
// The dialog

namespace {

// The program's own change of a control, which the window system may report as the
// user's.
class ProgramSets {
 public:
  // A count rather than a flag lets setters nest: when an inner one ends, 2 drops to 1 and reports
  // stay suppressed until the outer one ends too.
  explicit ProgramSets(int& count) : m_count(count) { ++m_count; }
  ~ProgramSets() { --m_count; }
  ProgramSets(const ProgramSets&) = delete;
  ProgramSets& operator=(const ProgramSets&) = delete;

 private:
  int& m_count;
};

}  // namespace

// Derived classes are not constructed yet when NewDialogImpl receives the dialog, so a virtual
// call made from there would not reach their overrides.
Dialog::Dialog(DialogTemplate tmpl)
    : m_template(std::move(tmpl)), m_caption(m_template.caption), m_impl(NewDialogImpl(*this)) {}

// The derived part is already gone here, so its OnDestroy can no longer run. A class that relies
// on its override must call Destroy in its own destructor.
Dialog::~Dialog() { Destroy(); }

int Dialog::DoModal() {
  if (m_impl->HasWindow()) return -1;
  m_ended = false;
  m_result = 0;
  m_error = nullptr;
  // An earlier run left the dispatcher shut down; without this, workers would still be refused.
  m_dispatcher.Reopen();
  m_impl->RunModal();
  if (m_error) {
    std::exception_ptr error = m_error;
    m_error = nullptr;
    std::rethrow_exception(error);
  }
  return m_result;
}

void Dialog::Create() {
  if (m_impl->HasWindow()) return;
  m_ended = false;
  m_result = 0;
  m_dispatcher.Reopen();
  m_impl->CreateModeless();
}

void Dialog::Destroy() {
  m_dispatcher.Shutdown();
  m_impl->DestroyWindow();
}

void Dialog::EndDialog(int result) {
  m_ended = true;
  m_result = result;
  m_impl->End(result);
}

// Returning false lets RouteCommand offer the command to the application. An override should pass
// on ids it does not handle, or OK and Cancel stop working.
bool Dialog::OnCommand(int id, int notification) {
  if (notification != BN_CLICKED) return false;
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

void Dialog::RouteCommand(int id) {
  if (OnCommand(id, BN_CLICKED)) return;
  if (Application* app = Application::Current()) app->OnCommand(id);
}

void Dialog::OnSysCommand(unsigned id) { DefaultSysCommand(id); }

void Dialog::DefaultSysCommand(unsigned id) { m_impl->DefaultSysCommand(id); }

void Dialog::ShowSystemMenu(int screenX, int screenY) { m_impl->ShowSystemMenu(screenX, screenY); }

void Dialog::SetTimer(int id, int milliseconds) {
  if (!m_impl->HasWindow()) return;
  milliseconds = std::max(milliseconds, 0);
  // Recorded before the timer starts, because Impl::Timer ignores ids it does not find here.
  m_timers[id] = milliseconds;
  m_impl->StartTimer(id, milliseconds);
}

void Dialog::KillTimer(int id) {
  if (m_timers.erase(id)) m_impl->StopTimer(id);
}

Dialog::Control* Dialog::State(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second.get();
}

bool Dialog::HasItem(int id) const { return State(id) != nullptr; }

// The empty detail also clears one set by an earlier call.
void Dialog::SetItemText(int id, const std::string& bytes) { SetItemText(id, bytes, std::string()); }

void Dialog::SetItemText(int id, const std::string& bytes, const std::string& detail) {
  Control* s = State(id);
  if (!s) return;
  s->detail = detail;
  s->hasProgramText = true;
  s->programBytes = bytes;
  // GetItemText compares the field with this form to tell whether the user has edited it; if not,
  // it returns the original bytes, which the displayed form need not preserve.
  s->programShown = DisplayForm(bytes);
  {
    ProgramSets set(m_programSet);
    m_impl->ShowText(*s, bytes);
  }
  if (s->observer) s->observer(bytes);
  // The program's own change is told once, after the observer, as the user's would be.
  if (s->Kind() == ControlKind::Edit) m_impl->Tell(id, EN_CHANGE);
}

std::string Dialog::GetItemText(int id) const {
  Control* s = State(id);
  if (!s) return {};
  std::string shown;
  switch (s->Kind()) {
    case ControlKind::Edit:
      shown = m_impl->FieldText(*s);
      break;
    case ControlKind::DropListCombo: {
      const int index = ComboGetCurSel(id);
      return index < 0 ? std::string() : ComboText(id, index);
    }
    case ControlKind::DropDownCombo: {
      shown = m_impl->FieldText(*s);
      // Checked before the selection, so the program's own bytes win even if a list entry looks
      // the same on screen.
      if (s->hasProgramText && shown == s->programShown) break;
      // An entry the user picked gives its own bytes.
      const int index = ComboGetCurSel(id);
      // The selection counts only while the field still shows that entry; after a pick the user
      // may have typed over it.
      if (index >= 0 && DisplayForm(ComboText(id, index)) == shown) return ComboText(id, index);
      break;
    }
    default:
      return s->programBytes;  // labels and buttons change by program only
  }
  if (s->hasProgramText && shown == s->programShown) return s->programBytes;
  return shown;
}

void Dialog::EnableItem(int id, bool enable) {
  if (Control* s = State(id)) m_impl->Enable(*s, enable);
}

bool Dialog::IsItemEnabled(int id) const {
  Control* s = State(id);
  return s && m_impl->IsEnabled(*s);
}

void Dialog::SetItemReadOnly(int id, bool readOnly) {
  Control* s = State(id);
  if (s && s->Kind() == ControlKind::Edit) m_impl->SetReadOnly(*s, readOnly);
}

bool Dialog::IsItemReadOnly(int id) const {
  Control* s = State(id);
  return s && s->Kind() == ControlKind::Edit && m_impl->IsReadOnly(*s);
}

void Dialog::SetItemFocus(int id) {
  if (Control* s = State(id)) m_impl->Focus(*s);
}

int Dialog::ComboCount(int id) const {
  Control* s = State(id);
  return s && s->IsCombo() ? static_cast<int>(s->entries.size()) : -1;
}

int Dialog::ComboAdd(int id, const std::string& bytes) {
  Control* s = State(id);
  if (!s || !s->IsCombo()) return -1;
  int index = -1;
  {
    ProgramSets set(m_programSet);
    index = m_impl->ComboAdd(*s, bytes);
  }
  if (index < 0) return -1;
  // The window system chooses the position, so the entry goes to the same place here to keep both
  // lists' indices equal. Index 1 in a list of three moves the old entries 1 and 2 to 2 and 3.
  const auto at = std::min<size_t>(static_cast<size_t>(index), s->entries.size());
  s->entries.insert(s->entries.begin() + static_cast<ptrdiff_t>(at), Control::Entry{bytes, 0});
  return index;
}

std::string Dialog::ComboText(int id, int index) const {
  Control* s = State(id);
  if (!s || index < 0 || index >= static_cast<int>(s->entries.size())) return {};
  return s->entries[static_cast<size_t>(index)].bytes;
}

// The first match wins. For an id that is no combo the count is -1, so the loop does not run and
// the result is -1.
int Dialog::ComboFindExact(int id, const std::string& text) const {
  const int count = ComboCount(id);
  for (int i = 0; i < count; ++i)
    if (EqualNoCase(ComboText(id, i), text)) return i;
  return -1;
}

void Dialog::ComboReset(int id) {
  Control* s = State(id);
  if (!s || !s->IsCombo()) return;
  {
    ProgramSets set(m_programSet);
    m_impl->ComboReset(*s);
  }
  s->entries.clear();
  s->hasProgramText = true;
  s->programBytes.clear();
  s->programShown.clear();
}

int Dialog::ComboGetCurSel(int id) const {
  Control* s = State(id);
  return s && s->IsCombo() ? m_impl->ComboCurSel(*s) : -1;
}

void Dialog::ComboSetCurSel(int id, int index) {
  Control* s = State(id);
  if (!s || !s->IsCombo()) return;
  if (index < -1 || index >= static_cast<int>(s->entries.size())) index = -1;
  {
    ProgramSets set(m_programSet);
    m_impl->ComboSelect(*s, index);
  }
  // Selecting fills the editable field, so the entry becomes the program's text. A drop list needs
  // no such record, as GetItemText reads its selection directly.
  if (s->Kind() == ControlKind::DropDownCombo && index >= 0) {
    s->hasProgramText = true;
    s->programBytes = ComboText(id, index);
    s->programShown = DisplayForm(s->programBytes);
  }
}

void Dialog::ComboSetItemData(int id, int index, int64_t data) {
  Control* s = State(id);
  if (s && index >= 0 && index < static_cast<int>(s->entries.size())) s->entries[static_cast<size_t>(index)].data = data;
}

int64_t Dialog::ComboGetItemData(int id, int index) const {
  Control* s = State(id);
  // The -1 for a bad index looks the same as a stored -1; entries start with 0.
  if (!s || index < 0 || index >= static_cast<int>(s->entries.size())) return -1;
  return s->entries[static_cast<size_t>(index)].data;
}

void Dialog::SetProgress(int id, uint64_t done, uint64_t total) {
  Control* s = State(id);
  if (!s || s->Kind() != ControlKind::Progress) return;
  int value = 0;
  if (total > 0) {
    if (done > total) done = total;
    // Scales to 0..10000, rounding down: 1 of 3 gives 3333. In 64-bit integers the product would
    // overflow once done passes about 1.8e15.
    value = static_cast<int>(static_cast<long double>(done) * 10000.0L / static_cast<long double>(total));
  }
  m_impl->SetProgress(*s, value);
  m_impl->ShowTaskProgress(m_taskState, value);
}

void Dialog::SetProgressState(int id, TaskState state) {
  Control* s = State(id);
  if (!s || s->Kind() != ControlKind::Progress) return;
  m_taskState = state;
  // Only the state changes; the bar's present value is sent along with it.
  m_impl->ShowTaskProgress(state, m_impl->Progress(*s));
}

int Dialog::ProgressPermyriad(int id) const {
  Control* s = State(id);
  return s && s->Kind() == ControlKind::Progress ? m_impl->Progress(*s) : -1;
}

void Dialog::SetProgressText(int id, const std::string& text, const std::string& shorter) {
  Control* s = State(id);
  if (!s || s->Kind() != ControlKind::Progress) return;
  // ProgressText returns this full text whatever the bar has room for; ShownText asks for what is
  // actually displayed.
  s->programBytes = text;
  s->shorter = shorter;
  m_impl->SetProgressText(*s, text);
}

std::string Dialog::ProgressText(int id) const {
  Control* s = State(id);
  return s && s->Kind() == ControlKind::Progress ? s->programBytes : std::string();
}

std::string Dialog::ShownText(int id) const {
  Control* s = State(id);
  if (!s) return {};
  if (s->Kind() == ControlKind::Progress || s->Kind() == ControlKind::Label) return m_impl->Shown(*s);
  return GetItemText(id);
}

std::string Dialog::ItemToolTip(int id) const {
  Control* s = State(id);
  return s ? m_impl->ToolTip(*s) : std::string();
}

void Dialog::SetWindowText(const std::string& text) {
  m_caption = text;
  m_impl->SetCaption(text);
}

std::string Dialog::GetWindowText() const { return m_caption; }

void Dialog::SetTextObserver(int id, std::function<void(const std::string&)> observer) {
  if (Control* s = State(id)) s->observer = std::move(observer);
}

void Dialog::SetIcon(const Icon& icon) {
  m_icon = icon;
  m_impl->SetIcon(icon);
}

bool Dialog::IsIconic() const { return m_impl->IsIconic(); }
bool Dialog::IsInFront() const { return m_impl->IsInFront(); }

// ---------------------------------------------------------------------------------------

namespace {
Application* g_application = nullptr;
}

Application::Application() { g_application = this; }

Application::~Application() {
  // An older instance that ends after a newer one was created must not clear the newer one's
  // pointer.
  if (g_application == this) g_application = nullptr;
}

Application* Application::Current() { return g_application; }

}  // namespace varo::platform
