/*
 * Gives a control a name for assistive technology by subclassing its window and answering the
 * accessibility request with a COM wrapper. SetAccessibleName stores a heap copy of the name as
 * the subclass's data. NamedProc reads it when WM_GETOBJECT asks for the client object and builds
 * a fresh wrapper around the system's standard object. The wrapper answers the name query for the
 * control itself and forwards the other accessibility calls. The stored string lives until a new
 * name replaces it or the control's window is destroyed.
 */
#include "window/win32/accessible.h"

#include "window/win32/win32.h"

#include <oleacc.h>

namespace varo::platform {

namespace {

// The system's own object for the control in every respect but its name.
class NamedAccessible final : public IAccessible {
 public:
  // Takes over the caller's reference to the standard object without an AddRef; the destructor
  // gives it back. The name is copied, so a client may keep this object after the control's string
  // has been deleted.
  NamedAccessible(IAccessible* standard, std::wstring name) : m_standard(standard), m_name(std::move(name)) {}
  NamedAccessible(const NamedAccessible&) = delete;
  NamedAccessible& operator=(const NamedAccessible&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Answered here so that the client keeps the wrapper; passed on, the request would yield the
    // standard object with its own name.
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
    // The count is kept in a local because m_refs is gone once the object has deleted itself.
    const LONG refs = ::InterlockedDecrement(&m_refs);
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
    // CHILDID_SELF, a zero in a VT_I4 variant, means the control; other ids name parts inside it
    // and keep the system's names.
    if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return m_standard->get_accName(child, name);
    *name = ::SysAllocString(m_name.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return m_standard->get_accParent(parent); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return m_standard->get_accChildCount(count); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    return m_standard->get_accChild(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return m_standard->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return m_standard->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return m_standard->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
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
  // Private, so that the object ends through Release and cannot be put on the stack.
  ~NamedAccessible() { m_standard->Release(); }
  IAccessible* m_standard;
  std::wstring m_name;
  // The creator holds the first reference and must release it.
  LONG m_refs = 1;
};

constexpr UINT_PTR kNamedId = 0x5641;  // the subclass's own id

LRESULT CALLBACK NamedProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                           DWORD_PTR data) {
  // Both sides are cut to 32 bits: OBJID_CLIENT is negative, and a 64-bit lParam may hold it with
  // or without sign extension.
  if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == static_cast<LONG>(OBJID_CLIENT)) {
    IAccessible* standard = nullptr;
    // Should the system fail to make its object, the message falls through and the control answers
    // as it would without a name.
    if (SUCCEEDED(::CreateStdAccessibleObject(control, OBJID_CLIENT, IID_IAccessible,
                                              reinterpret_cast<void**>(&standard)))) {
      auto* named = new NamedAccessible(standard, *reinterpret_cast<const std::wstring*>(data));
      const LRESULT result = ::LresultFromObject(IID_IAccessible, wParam, static_cast<IAccessible*>(named));
      // LresultFromObject takes a reference of its own on success, so the creator's is dropped
      // here. On failure this destroys the wrapper, and the error code goes back as the result.
      named->Release();
      return result;
    }
  }
  if (message == WM_NCDESTROY) {
    // WM_NCDESTROY is the last message a window gets, so nobody asks for the string afterwards.
    delete reinterpret_cast<std::wstring*>(data);
    ::RemoveWindowSubclass(control, NamedProc, id);
  }
  return ::DefSubclassProc(control, message, wParam, lParam);
}

}  // namespace

void SetAccessibleName(HWND__* control, const std::wstring& name) {
  if (!control) return;
  // The object is handed over through COM, which the dialog's thread then needs.
  thread_local const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  (void)com;
  DWORD_PTR previous = 0;
  // A second call for the same control finds the first string here and frees it; setting the
  // subclass again with the same procedure and id replaces the data instead of stacking. Call it
  // on the control's own thread, as subclassing does not work across threads.
  if (::GetWindowSubclass(control, NamedProc, kNamedId, &previous)) delete reinterpret_cast<std::wstring*>(previous);
  ::SetWindowSubclass(control, NamedProc, kNamedId, reinterpret_cast<DWORD_PTR>(new std::wstring(name)));
}

}  // namespace varo::platform
