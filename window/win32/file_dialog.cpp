#include "window/file_dialog.h"

#include <exception>

#include "window/dialog_template.h"
#include "window/file_dialog_impl.h"
#include "window/win32/native.h"
#include "window/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {

namespace {

// The explorer dialog's file-name field: an edit field, or the edit field of a combo box.
HWND NameField(HWND dialog) {
  if (!dialog) return nullptr;
  if (HWND edit = ::GetDlgItem(dialog, kFileNameField)) return edit;
  constexpr int kNameCombo = 0x47C;
  return ::GetDlgItem(dialog, kNameCombo);
}

std::string FolderShown(HWND dialog) {
  const LRESULT needed = ::SendMessageW(dialog, CDM_GETFOLDERPATH, 0, 0);
  if (needed <= 0) return {};
  std::wstring folder(static_cast<size_t>(needed), L'\0');
  const LRESULT got = ::SendMessageW(dialog, CDM_GETFOLDERPATH, static_cast<WPARAM>(needed),
                                     reinterpret_cast<LPARAM>(folder.data()));
  if (got <= 0) return {};
  folder.resize(static_cast<size_t>(got) - 1);
  return Narrow(folder);
}

UINT RestoreFieldMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"VaroFileDialogRestoreField");
  return message;
}

HWND DefaultOwner() {
  Application* app = Application::Current();
  if (app && app->m_pMainWnd) return app->m_pMainWnd->Window();
  return nullptr;
}

// The system's common dialog, followed through its hook.
class Win32FileDialog final : public FileDialog::Impl {
 public:
  using Impl::Impl;

  int Run() override;
  void ShowFieldText(const std::string& text) override {
    // Straight to the field: where it is a combo box, the system may not map edt1 to it.
    if (HWND field = NameField(m_window)) ::SetWindowTextW(field, Widen(text).c_str());
  }
  bool FieldText(std::string& text) const override {
    HWND field = NameField(m_window);
    if (!field) return false;
    const int length = ::GetWindowTextLengthW(field);
    std::wstring shown(static_cast<size_t>(length) + 1, L'\0');
    shown.resize(static_cast<size_t>(std::max(::GetWindowTextW(field, shown.data(), length + 1), 0)));
    text = Narrow(shown);
    return true;
  }
  void ConfirmOverwriteChanged() override {
    // The system reads the flags again when the user confirms.
    if (!m_ofn) return;
    if (ConfirmOverwrite())
      m_ofn->Flags |= OFN_OVERWRITEPROMPT;
    else
      m_ofn->Flags &= ~static_cast<DWORD>(OFN_OVERWRITEPROMPT);
  }

  HWND Window() const { return m_window; }

 private:
  static UINT_PTR CALLBACK Hook(HWND child, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK Frame(HWND frame, UINT message, WPARAM wParam, LPARAM lParam);
  void Notify(HWND frame, UINT code);

  // While the system's dialog runs:
  HWND m_window = nullptr;
  OPENFILENAMEW* m_ofn = nullptr;
  WNDPROC m_previousProc = nullptr;
  bool m_placeholderConfirmed = false;
  std::exception_ptr m_error;
};

// The hook gets a child of the system's dialog; the dialog itself is its parent.
UINT_PTR CALLBACK Win32FileDialog::Hook(HWND child, UINT message, WPARAM /*wParam*/, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const auto* ofn = reinterpret_cast<const OPENFILENAMEW*>(lParam);
    ::SetWindowLongPtrW(child, GWLP_USERDATA, static_cast<LONG_PTR>(ofn->lCustData));
    return 0;
  }
  auto* self = reinterpret_cast<Win32FileDialog*>(::GetWindowLongPtrW(child, GWLP_USERDATA));
  if (!self || message != WM_NOTIFY) return 0;
  // Nothing may unwind through the window system: the dialog closes, DoModal throws.
  try {
    self->Notify(::GetParent(child), reinterpret_cast<const NMHDR*>(lParam)->code);
  } catch (...) {
    if (!self->m_error) self->m_error = std::current_exception();
    ::PostMessageW(::GetParent(child), WM_COMMAND, IDCANCEL, 0);
  }
  return 0;
}

void Win32FileDialog::Notify(HWND frame, UINT code) {
  if (code == CDN_INITDONE) {
    m_window = frame;
    // Confirming the name the program put in the field takes what the dialog shows, also
    // where the system would rather move to a folder of that name.
    m_previousProc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Frame)));
    ::SetPropW(frame, L"VaroFileDialog", this);
    SetFolder(FolderShown(frame));
    InitDone();
  } else if (code == CDN_FOLDERCHANGE && m_window) {
    // Also for the first folder, after the system has filled its field.
    MoveTo(FolderShown(frame));
    // Having moved to a folder typed into the field, the system empties the field after
    // telling: the program's text goes back in then.
    ::PostMessageW(frame, RestoreFieldMessage(), 0, 0);
  }
}

LRESULT CALLBACK Win32FileDialog::Frame(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<Win32FileDialog*>(::GetPropW(frame, L"VaroFileDialog"));
  if (!self) return ::DefWindowProcW(frame, message, wParam, lParam);
  const WNDPROC previous = self->m_previousProc;
  const std::string& fieldText = self->FieldTextSet();
  if (message == RestoreFieldMessage()) {
    HWND field = NameField(frame);
    if (field && !fieldText.empty() && ::GetWindowTextLengthW(field) == 0)
      ::SetWindowTextW(field, Widen(fieldText).c_str());
    return 0;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED && !fieldText.empty()) {
    try {
      if (self->dialog.GetControlText(kFileNameField) == fieldText) {
        self->m_placeholderConfirmed = true;
        self->SetPath(self->dialog.GetFolderPath());
        return ::CallWindowProcW(previous, frame, WM_COMMAND, IDCANCEL, 0);
      }
    } catch (...) {
      if (!self->m_error) self->m_error = std::current_exception();
      return ::CallWindowProcW(previous, frame, WM_COMMAND, IDCANCEL, 0);
    }
    // A typed folder: the system moves there, or stays, and empties the field either way.
    const LRESULT result = ::CallWindowProcW(previous, frame, message, wParam, lParam);
    if (::IsWindow(frame)) ::PostMessageW(frame, RestoreFieldMessage(), 0, 0);
    return result;
  }
  if (message == WM_NCDESTROY) {
    ::RemovePropW(frame, L"VaroFileDialog");
    ::SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    self->m_window = nullptr;
  }
  return ::CallWindowProcW(previous, frame, message, wParam, lParam);
}

int Win32FileDialog::Run() {
  const std::wstring filter = FilterBlock(dialog.Filters());
  const std::wstring title = Widen(dialog.Title());
  std::wstring initial = Widen(StartFolder(Initial()));
  // The dialog takes a folder only with the system's own separators.
  for (wchar_t& c : initial)
    if (c == L'/') c = L'\\';
  std::wstring file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = DefaultOwner();
  ofn.lpstrFilter = dialog.Filters().empty() ? nullptr : filter.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = dialog.Title().empty() ? nullptr : title.c_str();
  ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!dialog.IsOpenDialog() && ConfirmOverwrite()) ofn.Flags |= OFN_OVERWRITEPROMPT;
  ofn.lCustData = reinterpret_cast<LPARAM>(this);
  ofn.lpfnHook = &Hook;

  m_ofn = &ofn;
  m_placeholderConfirmed = false;
  m_error = nullptr;
  const BOOL chosen = dialog.IsOpenDialog() ? ::GetOpenFileNameW(&ofn) : ::GetSaveFileNameW(&ofn);
  m_ofn = nullptr;
  m_window = nullptr;
  if (m_error) {
    std::exception_ptr error = m_error;
    m_error = nullptr;
    std::rethrow_exception(error);
  }
  if (m_placeholderConfirmed) return IDOK;
  if (!chosen) return IDCANCEL;
  SetPath(Narrow(file.c_str(), ::wcslen(file.c_str())));
  return IDOK;
}

}  // namespace

std::unique_ptr<FileDialog::Impl> NewFileDialogImpl(FileDialog& dialog) { return std::make_unique<Win32FileDialog>(dialog); }

std::string DocumentsFolder() {
  wchar_t path[MAX_PATH] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
  return Narrow(path, ::wcslen(path));
}

HWND__* Native::Window(const FileDialog& dialog) { return static_cast<const Win32FileDialog&>(*dialog.m_impl).Window(); }

std::wstring FilterBlock(const std::vector<FileFilter>& filters) {
  std::wstring block;
  for (const FileFilter& filter : filters) {
    block += Widen(filter.text);
    block.push_back(L'\0');
    // The system matches the pattern as it stands: drop the blanks before it. A pattern
    // of blanks alone stands for no file; no name holds '<'.
    std::wstring pattern = Widen(filter.pattern);
    pattern.erase(0, pattern.find_first_not_of(L' ') == std::wstring::npos ? pattern.size()
                                                                            : pattern.find_first_not_of(L' '));
    block += pattern.empty() ? std::wstring(L"<>") : pattern;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace varo::platform
