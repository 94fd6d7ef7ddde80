#include "window/win32/file_dialog.h"
#include "window/seams.h"


#include "window/win32/dialog.h"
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

}  // namespace

struct FileDialogHook {
  static UINT_PTR CALLBACK Hook(HWND child, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK Frame(HWND frame, UINT message, WPARAM wParam, LPARAM lParam);
  static void Notify(FileDialog& self, HWND frame, UINT code);
};

// The hook gets a child of the system's dialog; the dialog itself is its parent.
UINT_PTR CALLBACK FileDialogHook::Hook(HWND child, UINT message, WPARAM /*wParam*/, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const auto* ofn = reinterpret_cast<const OPENFILENAMEW*>(lParam);
    ::SetWindowLongPtrW(child, GWLP_USERDATA, static_cast<LONG_PTR>(ofn->lCustData));
    return 0;
  }
  auto* self = reinterpret_cast<FileDialog*>(::GetWindowLongPtrW(child, GWLP_USERDATA));
  if (!self || message != WM_NOTIFY) return 0;
  // Nothing may unwind through the window system: the dialog closes, DoModal throws.
  try {
    Notify(*self, ::GetParent(child), reinterpret_cast<const NMHDR*>(lParam)->code);
  } catch (...) {
    if (!self->m_error) self->m_error = std::current_exception();
    ::PostMessageW(::GetParent(child), WM_COMMAND, IDCANCEL, 0);
  }
  return 0;
}

void FileDialogHook::Notify(FileDialog& self, HWND frame, UINT code) {
  if (code == CDN_INITDONE) {
    self.m_window = frame;
    // Confirming the name the program put in the field takes what the dialog shows, also
    // where the system would rather move to a folder of that name.
    self.m_previousProc = ::SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Frame));
    ::SetPropW(frame, L"VaroFileDialog", &self);
    self.m_folder = FolderShown(frame);
    self.OnInitDone();
  } else if (code == CDN_FOLDERCHANGE && self.m_window) {
    // Also for the first folder, after the system has filled its field.
    self.MoveToFolder(FolderShown(frame));
    // Having moved to a folder typed into the field, the system empties the field after
    // telling: the program's text goes back in then.
    ::PostMessageW(frame, RestoreFieldMessage(), 0, 0);
  }
}

LRESULT CALLBACK FileDialogHook::Frame(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<FileDialog*>(::GetPropW(frame, L"VaroFileDialog"));
  if (!self) return ::DefWindowProcW(frame, message, wParam, lParam);
  const auto previous = reinterpret_cast<WNDPROC>(self->m_previousProc);
  if (message == RestoreFieldMessage()) {
    HWND field = NameField(frame);
    if (field && !self->m_fieldText.empty() && ::GetWindowTextLengthW(field) == 0)
      ::SetWindowTextW(field, Widen(self->m_fieldText).c_str());
    return 0;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED && !self->m_fieldText.empty()) {
    try {
      if (self->GetControlText(kFileNameField) == self->m_fieldText) {
        self->m_placeholderConfirmed = true;
        self->m_path = self->m_folder;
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
    ::SetWindowLongPtrW(frame, GWLP_WNDPROC, self->m_previousProc);
    self->m_window = nullptr;
  }
  return ::CallWindowProcW(previous, frame, message, wParam, lParam);
}

FileDialog::FileDialog(bool openDialog, std::string title, std::vector<FileFilter> filters)
    : m_open(openDialog), m_title(std::move(title)), m_filters(std::move(filters)) {}

FileDialog::~FileDialog() = default;

std::wstring FileDialog::FilterBlock(const std::vector<FileFilter>& filters) {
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

void FileDialog::SetControlText(int control, const std::string& text) {
  if (control != kFileNameField) return;
  m_fieldText = text;
  // Straight to the field: where it is a combo box, the system may not map edt1 to it.
  if (HWND field = NameField(m_window)) ::SetWindowTextW(field, Widen(text).c_str());
}

std::string FileDialog::GetControlText(int control) const {
  if (control != kFileNameField) return {};
  if (HWND field = NameField(m_window)) {
    const int length = ::GetWindowTextLengthW(field);
    std::wstring shown(static_cast<size_t>(length) + 1, L'\0');
    shown.resize(static_cast<size_t>(std::max(::GetWindowTextW(field, shown.data(), length + 1), 0)));
    // The program's bytes while the field still shows them.
    if (shown != Widen(m_fieldText)) return Narrow(shown);
  }
  return m_fieldText;
}

void FileDialog::SetConfirmOverwrite(bool confirm) {
  m_confirmOverwrite = confirm;
  // The system reads the flags again when the user confirms.
  if (m_ofn) {
    if (confirm)
      m_ofn->Flags |= OFN_OVERWRITEPROMPT;
    else
      m_ofn->Flags &= ~static_cast<DWORD>(OFN_OVERWRITEPROMPT);
  }
}

void FileDialog::MoveToFolder(const std::string& folder) {
  m_folder = folder;
  OnFolderChange();
}

int FileDialog::DoModal() {
  m_path.clear();
  if (FileDialogAnswer answer = CurrentFileDialogAnswer()) {
    m_folder = StartFolder(m_initial);
    OnInitDone();
    return answer(*this) == IDOK ? IDOK : IDCANCEL;
  }

  const std::wstring filter = FilterBlock(m_filters);
  const std::wstring title = Widen(m_title);
  std::wstring initial = Widen(StartFolder(m_initial));
  // The dialog takes a folder only with the system's own separators.
  for (wchar_t& c : initial)
    if (c == L'/') c = L'\\';
  std::wstring file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = DefaultOwner();
  ofn.lpstrFilter = m_filters.empty() ? nullptr : filter.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = m_title.empty() ? nullptr : title.c_str();
  ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!m_open && m_confirmOverwrite) ofn.Flags |= OFN_OVERWRITEPROMPT;
  ofn.lCustData = reinterpret_cast<LPARAM>(this);
  ofn.lpfnHook = &FileDialogHook::Hook;

  m_ofn = &ofn;
  m_placeholderConfirmed = false;
  m_error = nullptr;
  const BOOL chosen = m_open ? ::GetOpenFileNameW(&ofn) : ::GetSaveFileNameW(&ofn);
  m_ofn = nullptr;
  m_window = nullptr;
  if (m_error) {
    std::exception_ptr error = m_error;
    m_error = nullptr;
    std::rethrow_exception(error);
  }
  if (m_placeholderConfirmed) return IDOK;
  if (!chosen) return IDCANCEL;
  m_path = Narrow(file.c_str(), ::wcslen(file.c_str()));
  return IDOK;
}

}  // namespace varo::platform
