/*
 * Answers a screen reader's WM_GETOBJECT for a control with a wrapper around the system's
 * accessibility object. The exported functions reach a control through TellOf, which subclasses it
 * on first use and ties a Told record to it. When the message arrives, NamedProc builds a
 * NamedAccessible from the system's object and a copy of that record. The wrapper answers name,
 * description and, where the system's role is not the expected one, role, value and entries; other
 * questions go to the system's object. The record lives until the control's WM_NCDESTROY.
 */
#include "window/win32/accessible.h"

#include "window/win32/win32.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>

namespace varo::platform {

namespace {

// What the program tells of a control beyond what the system knows: its name where its
// text does not name it or is drawn shortened, the whole of a text that is drawn shortened.
struct Told {
  // Kept apart from an empty name: once set, even an empty name replaces the system's.
  bool named = false;
  std::wstring name, description;
};

// Plain stands for all that KindOf does not recognise; such a control keeps the system's role,
// value and children.
enum class Kind { Plain, Combo, List, Progress, Button, Text };

Kind KindOf(HWND control) {
  wchar_t name[32] = {};
  ::GetClassNameW(control, name, 32);
  // The class name alone is not enough: check boxes, radio buttons and group boxes are of class
  // Button too, but their type bits lie above BS_DEFPUSHBUTTON, so they end as Plain.
  const LONG style = ::GetWindowLongW(control, GWL_STYLE);
  if (::lstrcmpiW(name, L"Button") == 0 && (style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) return Kind::Button;
  if (::lstrcmpiW(name, L"Static") == 0 && (style & SS_TYPEMASK) <= SS_SIMPLE && (style & SS_TYPEMASK) != SS_ICON)
    return Kind::Text;
  if (::lstrcmpiW(name, L"ComboBox") == 0) return Kind::Combo;
  // ComboLBox is the class of the list that belongs to a combo box; it takes the same list
  // messages as a ListBox.
  if (::lstrcmpiW(name, L"ComboLBox") == 0 || ::lstrcmpiW(name, L"ListBox") == 0) return Kind::List;
  if (::lstrcmpiW(name, PROGRESS_CLASSW) == 0) return Kind::Progress;
  return Kind::Plain;
}

LONG RoleOf(Kind kind) {
  switch (kind) {
    case Kind::Combo:
      return ROLE_SYSTEM_COMBOBOX;
    case Kind::List:
      return ROLE_SYSTEM_LIST;
    case Kind::Progress:
      return ROLE_SYSTEM_PROGRESSBAR;
    case Kind::Button:
      return ROLE_SYSTEM_PUSHBUTTON;
    case Kind::Text:
      return ROLE_SYSTEM_STATICTEXT;
    default:
      // Zero tells the constructor that there is no role to expect and so nothing to fill in.
      return 0;
  }
}

HWND ListOf(HWND combo) {
  COMBOBOXINFO info{};
  // GetComboBoxInfo fails unless the size is set beforehand.
  info.cbSize = sizeof info;
  return ::GetComboBoxInfo(combo, &info) ? info.hwndList : nullptr;
}

std::wstring ListText(HWND list, LONG index) {
  const LRESULT length = ::SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  // LB_ERR is negative: an index outside the list gives an empty text.
  if (length < 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  // LB_GETTEXTLEN may report more than the text really holds, so the buffer is cut at the
  // terminator that LB_GETTEXT wrote.
  text.resize(::wcslen(text.c_str()));
  return text;
}

// CHILDID_SELF is 0 and entries count from 1, so a child is never both the control itself and an
// entry.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

HRESULT Give(const std::wstring& text, BSTR* out) {
  *out = ::SysAllocString(text.c_str());
  // The caller owns the string. An empty text still yields an allocated BSTR, so null means only
  // that memory ran out.
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The system's own object for the control, with what the program tells of it; where the
// system does not know the control for what it is (Wine knows no combo box, list or
// progress bar, nor a button or a text by its role), also the role, value and entries a
// screen reader expects of one.
class NamedAccessible final : public IAccessible {
 public:
  // Takes over the caller's reference to the system's object without an AddRef; the destructor
  // releases it.
  NamedAccessible(IAccessible* standard, HWND control, const Told& told)
      : m_standard(standard), m_control(control), m_told(told), m_kind(KindOf(control)) {
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{};
    const LONG expected = RoleOf(m_kind);
    // Filling in is decided once, by comparing roles: a combo box whose system object already says
    // ROLE_SYSTEM_COMBOBOX is left alone, while a different role or a failed call turns it on.
    m_fillIn = expected != 0 && !(SUCCEEDED(m_standard->get_accRole(self, &role)) && role.vt == VT_I4 &&
                                  role.lVal == expected);
    if (m_fillIn && m_kind == Kind::Combo) m_list = ListOf(control);
    long count = 0;
    // A failed count is taken as no children, which makes a combo box's list child 1.
    if (FAILED(m_standard->get_accChildCount(&count))) count = 0;
    m_standardChildren = count;
  }
  NamedAccessible(const NamedAccessible&) = delete;
  NamedAccessible& operator=(const NamedAccessible&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    // The children's enumeration and the window behind it are the system's.
    return m_standard->QueryInterface(riid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG refs = ::InterlockedDecrement(&m_refs);
    // The destructor is private, so the object can only live on the heap and end here.
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return m_standard->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return m_standard->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return m_standard->GetIDsOfNames(riid, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
    return m_standard->Invoke(id, riid, locale, flags, params, result, exception, argError);
  }

  // IAccessible: the name is ours, for the control itself.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!name) return E_POINTER;
    // Child ids start at 1 and list indexes at 0: child 3 is the entry at index 2.
    if (IsEntry(child)) return Give(ListText(m_control, child.lVal - 1), name);
    if (!IsSelf(child) || !m_told.named) return m_standard->get_accName(child, name);
    return Give(m_told.name, name);
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return m_standard->get_accParent(parent); }
  // A filled-in combo box has its list after the system's children; a filled-in list its
  // entries as simple children.
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    // The list's count is asked anew each time, since entries come and go; LB_ERR (-1) becomes 0.
    if (!count) return E_POINTER;
    if (m_fillIn && m_kind == Kind::List) {
      *count = static_cast<long>(std::max<LRESULT>(0, ::SendMessageW(m_control, LB_GETCOUNT, 0, 0)));
      return S_OK;
    }
    *count = m_standardChildren + (m_list ? 1 : 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An entry has no object of its own. S_FALSE with a null object tells the client to go on
    // asking this one with the entry's id.
    if (IsEntry(child)) return S_FALSE;
    // The list follows the system's children: with two of those it is child 3. Its window is asked
    // through WM_GETOBJECT in turn, so NamedProc answers for it where TellOf reached it.
    if (m_list && child.vt == VT_I4 && child.lVal == m_standardChildren + 1)
      return ::AccessibleObjectFromWindow(m_list, static_cast<DWORD>(OBJID_CLIENT), IID_IDispatch,
                                          reinterpret_cast<void**>(out));
    return m_standard->get_accChild(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (!value) return E_POINTER;
    if (m_fillIn && IsSelf(child)) {
      if (m_kind == Kind::Combo) {
        // A drop-down list's text is its selected entry.
        std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(m_control)) + 1, L'\0');
        // The buffer has room for the terminator; resizing to the count copied drops it again.
        text.resize(static_cast<size_t>(::GetWindowTextW(m_control, text.data(), static_cast<int>(text.size()))));
        return Give(text, value);
      }
      if (m_kind == Kind::Progress) {
        const auto low = static_cast<long long>(::SendMessageW(m_control, PBM_GETRANGE, TRUE, 0));
        const auto high = static_cast<long long>(::SendMessageW(m_control, PBM_GETRANGE, FALSE, 0));
        const auto at = static_cast<long long>(::SendMessageW(m_control, PBM_GETPOS, 0, 0));
        // Measured from the low end and rounded down: at 2550 in a range of 0 to 10000 this gives
        // 25. An empty range gives 0 instead of a division by zero.
        const long long percent = high > low ? (at - low) * 100 / (high - low) : 0;
        return Give(std::to_wstring(percent) + L"%", value);
      }
    }
    return m_standard->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    if (!text) return E_POINTER;
    // Unlike the name, an empty description counts as none given, and the system's is used.
    if (IsSelf(child) && !m_told.description.empty()) return Give(m_told.description, text);
    return m_standard->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!role) return E_POINTER;
    if (m_fillIn && (IsSelf(child) || IsEntry(child))) {
      role->vt = VT_I4;
      role->lVal = IsSelf(child) ? RoleOf(m_kind) : ROLE_SYSTEM_LISTITEM;
      return S_OK;
    }
    return m_standard->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (!state) return E_POINTER;
    if (IsEntry(child)) {
      const LRESULT selected = ::SendMessageW(m_control, LB_GETCURSEL, 0, 0);
      state->vt = VT_I4;
      // Without a selection LB_GETCURSEL gives -1, which no entry matches, as their indexes start
      // at 0.
      state->lVal = STATE_SYSTEM_SELECTABLE | (selected == child.lVal - 1 ? STATE_SYSTEM_SELECTED : 0);
      return S_OK;
    }
    return m_standard->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return m_standard->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return m_standard->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
    return m_standard->get_accKeyboardShortcut(child, keys);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return m_standard->get_accFocus(child); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return m_standard->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return m_standard->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return m_standard->accSelect(flags, child); }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    return m_standard->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return m_standard->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
    return m_standard->accHitTest(x, y, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return m_standard->accDoDefaultAction(child);
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return m_standard->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return m_standard->put_accValue(child, value);
  }

 private:
  ~NamedAccessible() { m_standard->Release(); }
  bool IsEntry(const VARIANT& child) const {
    // True only for a filled-in list, so callers need not test m_fillIn again. There is no upper
    // bound: an id past the end reads as an empty name.
    return m_fillIn && m_kind == Kind::List && child.vt == VT_I4 && child.lVal > 0;
  }
  IAccessible* m_standard;
  HWND m_control;
  // A copy, because a client may hold this object after the control and its record are gone. It
  // does not follow later changes; a new WM_GETOBJECT brings an object with the new texts.
  Told m_told;
  Kind m_kind;
  bool m_fillIn = false;
  // Set only for a filled-in combo box, so a non-null value also implies m_fillIn.
  HWND m_list = nullptr;
  long m_standardChildren = 0;
  // Starts at the creator's own reference, which NamedProc gives back.
  LONG m_refs = 1;
};

constexpr UINT_PTR kNamedId = 0x5641;  // the subclass's own id

LRESULT CALLBACK NamedProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                           DWORD_PTR data) {
  // Both sides are cut to 32 bits, because OBJID_CLIENT is negative and the upper half of a 64-bit
  // lParam may or may not carry its sign.
  if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == static_cast<LONG>(OBJID_CLIENT)) {
    IAccessible* standard = nullptr;
    // On failure the message goes on below, and the control answers as it would without this
    // procedure.
    if (SUCCEEDED(::CreateStdAccessibleObject(control, OBJID_CLIENT, IID_IAccessible,
                                              reinterpret_cast<void**>(&standard)))) {
      auto* named = new NamedAccessible(standard, control, *reinterpret_cast<const Told*>(data));
      const LRESULT result = ::LresultFromObject(IID_IAccessible, wParam, static_cast<IAccessible*>(named));
      // LresultFromObject holds a reference of its own for the client, so this gives back only the
      // creator's; had it failed, the object would be deleted here.
      named->Release();
      return result;
    }
  }
  if (message == WM_NCDESTROY) {
    // WM_NCDESTROY is the last message a window gets, so nothing reads the record afterwards. The
    // message is still passed on for the control's own cleanup.
    delete reinterpret_cast<Told*>(data);
    ::RemoveWindowSubclass(control, NamedProc, id);
  }
  return ::DefSubclassProc(control, message, wParam, lParam);
}

// What is told of the control, from now on answered to WM_GETOBJECT.
Told& TellOf(HWND control) {
  // The object is handed over through COM, which the dialog's thread then needs.
  thread_local const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  (void)com;
  DWORD_PTR told = 0;
  // The subclass's data is the only place the record is kept, so a second call for the same
  // control finds the first one's record instead of adding another.
  if (!::GetWindowSubclass(control, NamedProc, kNamedId, &told)) {
    told = reinterpret_cast<DWORD_PTR>(new Told);
    ::SetWindowSubclass(control, NamedProc, kNamedId, told);
    // A combo box's list is read as a list too.
    if (KindOf(control) == Kind::Combo)
      if (HWND list = ListOf(control)) TellOf(list);
  }
  // The reference holds until the control is destroyed; callers use it at once and do not keep it.
  return *reinterpret_cast<Told*>(told);
}

}  // namespace

void ExposeToScreenReaders(HWND__* window) {
  if (!window) return;
  TellOf(window);
  // Visits direct children only. A record left empty changes no name or description, but lets the
  // missing roles be filled in.
  for (HWND c = ::GetWindow(window, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) TellOf(c);
}

void SetAccessibleName(HWND__* control, const std::wstring& name) {
  if (!control) return;
  Told& told = TellOf(control);
  // No event is raised here, unlike in AnnounceName: a reader learns the name when it next asks.
  told.named = true;
  told.name = name;
}

void AnnounceName(HWND__* control, const std::wstring& text) {
  if (!control) return;
  Told& told = TellOf(control);
  // Repeating the same text stays silent. The first call is always announced, even for an empty
  // text, as named is still false then.
  if (told.named && told.name == text) return;
  told.named = true;
  // Stored before the event, since a screen reader may ask for the name as soon as it hears of the
  // change.
  told.name = text;
  ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

void AnnounceDescription(HWND__* control, const std::wstring& text) {
  if (!control) return;
  Told& told = TellOf(control);
  // A new record's description is empty, so a first empty text raises no event.
  if (told.description == text) return;
  told.description = text;
  ::NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

void AnnounceValue(HWND__* control) {
  if (!control) return;
  // No value is stored: get_accValue reads the bar's position when asked. The call only makes sure
  // that the control answers through NamedProc.
  TellOf(control);
  ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace varo::platform
