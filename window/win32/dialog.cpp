#include "window/win32/dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "window/fit_text.h"
#include "window/paint.h"
#include "window/resources.h"
#include "window/win32/accessible.h"
#include "window/win32/script_text.h"
#include "window/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {

// ---------------------------------------------------------------------------------------
// Icons

Icon::Handles::~Handles() {
  if (large) ::DestroyIcon(large);
  if (small) ::DestroyIcon(small);
}

namespace {

// One image of an XPM; null when the text is not one.
HICON IconFromXpm(const char* const* xpm) {
  if (!xpm || !xpm[0]) return nullptr;
  int width = 0, height = 0, colours = 0, perPixel = 0;
  if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel) != 4) return nullptr;
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || colours <= 0 || perPixel <= 0 || perPixel > 2)
    return nullptr;
  struct Colour {
    std::string key;
    bool transparent;
    uint32_t bgra;
  };
  std::vector<Colour> palette;
  for (int i = 1; i <= colours; ++i) {
    const char* line = xpm[i];
    if (!line || std::strlen(line) < static_cast<size_t>(perPixel)) return nullptr;
    Colour c{std::string(line, static_cast<size_t>(perPixel)), true, 0};
    const char* value = std::strstr(line + perPixel, " c ");
    if (!value) return nullptr;
    value += 3;
    while (*value == ' ') ++value;
    unsigned rgb = 0;
    if (value[0] == '#' && std::sscanf(value + 1, "%6x", &rgb) == 1) {
      c.transparent = false;
      c.bgra = 0xFF000000u | rgb;  // a DIB pixel is B, G, R, A in memory: 0xAARRGGBB
    }
    palette.push_back(c);
  }

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!colour || !bits) return nullptr;
  const size_t maskStride = static_cast<size_t>((width + 15) / 16) * 2;
  std::vector<unsigned char> mask(maskStride * static_cast<size_t>(height), 0);
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    const char* row = xpm[1 + colours + y];
    const size_t rowLength = row ? std::strlen(row) : 0;
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(x * perPixel);
      const Colour* found = nullptr;
      if (at + static_cast<size_t>(perPixel) <= rowLength) {
        const std::string key(row + at, static_cast<size_t>(perPixel));
        for (const Colour& c : palette)
          if (c.key == key) found = &c;
      }
      const bool transparent = !found || found->transparent;
      pixels[y * width + x] = transparent ? 0 : found->bgra;
      if (transparent)
        mask[static_cast<size_t>(y) * maskStride + static_cast<size_t>(x / 8)] |=
            static_cast<unsigned char>(0x80 >> (x % 8));
    }
  }
  HBITMAP monochrome = ::CreateBitmap(width, height, 1, 1, mask.data());
  ICONINFO icon{};
  icon.fIcon = TRUE;
  icon.hbmMask = monochrome;
  icon.hbmColor = colour;
  HICON result = monochrome ? ::CreateIconIndirect(&icon) : nullptr;
  if (monochrome) ::DeleteObject(monochrome);
  ::DeleteObject(colour);
  return result;
}

}  // namespace

Icon Icon::FromXpm(const char* const* large, const char* const* small) {
  Icon icon;
  icon.m_icons = std::make_shared<Handles>();
  icon.m_icons->large = IconFromXpm(large);
  icon.m_icons->small = IconFromXpm(small);
  if (!icon.m_icons->large) std::swap(icon.m_icons->large, icon.m_icons->small);
  return icon;
}

// ---------------------------------------------------------------------------------------
// The window menu

void Menu::Bind(HWND__* window) {
  m_window = window;
  if (!window) return;
  HMENU menu = ::GetSystemMenu(window, FALSE);
  if (!menu) return;
  for (const Item& item : m_items) {
    if (item.separator)
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else
      ::AppendMenuW(menu, MF_STRING | (item.checked ? MF_CHECKED : 0u), item.id, Widen(item.text).c_str());
  }
}

void Menu::AppendSeparator() {
  m_items.push_back(Item{true, 0, {}});
  if (m_window)
    if (HMENU menu = ::GetSystemMenu(m_window, FALSE)) ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void Menu::AppendItem(unsigned id, const std::string& text) {
  m_items.push_back(Item{false, id, text});
  if (m_window)
    if (HMENU menu = ::GetSystemMenu(m_window, FALSE)) ::AppendMenuW(menu, MF_STRING, id, Widen(text).c_str());
}

void Menu::SetChecked(unsigned id, bool checked) {
  for (Item& item : m_items)
    if (!item.separator && item.id == id) item.checked = checked;
  if (m_window)
    if (HMENU menu = ::GetSystemMenu(m_window, FALSE))
      ::CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

const std::vector<Menu::Item>& Menu::Items() const {
  HMENU menu = m_window ? ::GetSystemMenu(m_window, FALSE) : nullptr;
  if (!menu) return m_items;
  m_shown.clear();
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE;
    info.dwTypeData = text;
    info.cch = 255;
    if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    const bool separator = (info.fType & MFT_SEPARATOR) != 0;
    m_shown.push_back(Item{separator, separator ? 0u : info.wID, separator ? std::string() : Narrow(text, info.cch),
                           (info.fState & MFS_CHECKED) != 0});
  }
  return m_shown;
}

// ---------------------------------------------------------------------------------------
// Painting

struct Painter::Paint {
  PAINTSTRUCT ps{};
};

Painter::Painter(HWND__* window) : m_window(window) {}

Painter::~Painter() {
  if (m_dc) ::EndPaint(m_window, &m_paint->ps);
}

HDC__* Painter::Context() {
  if (!m_dc) {
    m_paint = std::make_unique<Paint>();
    m_dc = ::BeginPaint(m_window, &m_paint->ps);
  }
  return m_dc;
}

int ClientWidth(const Dialog& dialog) {
  RECT r{};
  if (dialog.Window()) ::GetClientRect(dialog.Window(), &r);
  return r.right - r.left;
}

int ClientHeight(const Dialog& dialog) {
  RECT r{};
  if (dialog.Window()) ::GetClientRect(dialog.Window(), &r);
  return r.bottom - r.top;
}

int IconWidth() { return ::GetSystemMetrics(SM_CXICON); }
int IconHeight() { return ::GetSystemMetrics(SM_CYICON); }

void EraseIconBackground(Painter& painter, const Dialog& /*dialog*/) {
  ::SendMessageW(painter.m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(painter.Context()), 0);
}

void DrawIcon(Painter& painter, int x, int y, const Icon& icon) {
  if (icon.Large()) ::DrawIcon(painter.Context(), x, y, icon.Large());
}

// ---------------------------------------------------------------------------------------
// The template

namespace {

class Words {
 public:
  void Word(unsigned v) { m_w.push_back(static_cast<uint16_t>(v)); }
  void Dword(uint32_t v) {
    Word(v & 0xFFFFu);
    Word(v >> 16);
  }
  void Short(int v) { Word(static_cast<uint16_t>(static_cast<int16_t>(v))); }
  void Text(const std::string& utf8) {
    for (wchar_t c : Widen(utf8)) Word(static_cast<uint16_t>(c));
    Word(0);
  }
  void AlignDword() {
    if (m_w.size() % 2) Word(0);
  }
  std::vector<uint16_t> Take() { return std::move(m_w); }

 private:
  std::vector<uint16_t> m_w;
};

constexpr unsigned kButtonClass = 0x0080;
constexpr unsigned kEditClass = 0x0081;
constexpr unsigned kStaticClass = 0x0082;
constexpr unsigned kComboClass = 0x0085;

DWORD ControlStyle(const ControlTemplate& c) {
  DWORD s = WS_CHILD | WS_VISIBLE;
  if (c.styles & style::Disabled) s |= WS_DISABLED;
  if (c.styles & style::TabStop) s |= WS_TABSTOP;
  if (c.styles & style::Group) s |= WS_GROUP;
  if (c.styles & style::VScroll) s |= WS_VSCROLL;
  switch (c.kind) {
    case ControlKind::PushButton: s |= BS_PUSHBUTTON; break;
    case ControlKind::DefPushButton: s |= BS_DEFPUSHBUTTON; break;
    case ControlKind::Edit:
      s |= ES_LEFT;
      if (c.styles & style::AutoScroll) s |= ES_AUTOHSCROLL;
      if (!(c.styles & style::NoBorder)) s |= WS_BORDER;
      if (c.styles & style::ReadOnly) s |= ES_READONLY;
      break;
    case ControlKind::DropDownCombo: s |= CBS_DROPDOWN; break;
    case ControlKind::DropListCombo: s |= CBS_DROPDOWNLIST | CBS_NOINTEGRALHEIGHT; break;
    case ControlKind::Label:
      s |= SS_LEFT;
      if (c.styles & style::NoPrefix) s |= SS_NOPREFIX;
      // Wraps over two lines, '&' shown as it is, and hit by the mouse for its tooltip.
      if (c.styles & style::PathEllipsis) s |= SS_NOPREFIX | SS_NOTIFY;
      break;
    case ControlKind::Divider: s |= SS_BLACKFRAME; break;
    case ControlKind::Icon: s |= SS_ICON; break;
    case ControlKind::Progress: break;
  }
  return s;
}

}  // namespace

std::vector<uint16_t> Dialog::BuildTemplate(const DialogTemplate& tmpl) {
  Words w;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
  DWORD exStyle = 0;
  if (tmpl.minimizeBox) {
    // The main window: a task-bar button of its own.
    style |= WS_MINIMIZEBOX;
    exStyle |= WS_EX_APPWINDOW;
  }
  w.Word(1);       // version
  w.Word(0xFFFF);  // extended template
  w.Dword(0);      // help id
  w.Dword(exStyle);
  w.Dword(style);
  w.Word(static_cast<unsigned>(tmpl.controls.size()));
  w.Short(0);
  w.Short(0);
  w.Short(tmpl.cx);
  w.Short(tmpl.cy);
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.Text(tmpl.caption);
  w.Word(static_cast<unsigned>(tmpl.pointSize));
  w.Word(FW_NORMAL);
  // Not italic; the charset: the dialogs speak Russian, so a face with Cyrillic letters on
  // every system (the default would take a Western bitmap font without them there).
  w.Word(static_cast<unsigned>(RUSSIAN_CHARSET) << 8);
  w.Text(tmpl.fontFace.empty() ? std::string("MS Shell Dlg") : tmpl.fontFace);
  for (const ControlTemplate& c : tmpl.controls) {
    w.AlignDword();
    w.Dword(0);  // help id
    w.Dword(0);  // extended style
    w.Dword(ControlStyle(c));
    w.Short(c.x);
    w.Short(c.y);
    w.Short(c.cx);
    w.Short(c.cy);
    w.Dword(static_cast<uint32_t>(c.id));
    switch (c.kind) {
      case ControlKind::PushButton:
      case ControlKind::DefPushButton:
        w.Word(0xFFFF);
        w.Word(kButtonClass);
        break;
      case ControlKind::Edit:
        w.Word(0xFFFF);
        w.Word(kEditClass);
        break;
      case ControlKind::DropDownCombo:
      case ControlKind::DropListCombo:
        w.Word(0xFFFF);
        w.Word(kComboClass);
        break;
      case ControlKind::Label:
      case ControlKind::Divider:
      case ControlKind::Icon:
        w.Word(0xFFFF);
        w.Word(kStaticClass);
        break;
      case ControlKind::Progress:
        w.Text("msctls_progress32");
        break;
    }
    // The icon comes from the registry, not from the program's resources.
    const bool hasText = c.kind != ControlKind::Icon && c.kind != ControlKind::Divider &&
                         c.kind != ControlKind::Progress;
    w.Text(hasText ? c.text : std::string());
    w.Word(0);  // no creation data
  }
  return w.Take();
}

// ---------------------------------------------------------------------------------------
// The dialog

struct Dialog::ControlState {
  const ControlTemplate* tmpl = nullptr;
  HWND hwnd = nullptr;
  // The last text the program set, as bytes and as shown; the bytes are read back
  // while the control still shows exactly that.
  bool hasProgramText = false;
  std::string programBytes;
  std::wstring programDisplay;
  std::function<void(const std::string&)> observer;
  // A control that shortens its text: its one line in the dialog, and its tooltip.
  RECT line{};
  HWND tip = nullptr;
  struct Entry {
    std::string bytes;
    int64_t data = 0;
  };
  std::vector<Entry> entries;  // of a combo box, in list order
};

namespace {

std::wstring WindowText(HWND hwnd) {
  const int length = ::GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

std::wstring ComboItemText(HWND combo, int index) {
  const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

bool IsCombo(const ControlTemplate& c) {
  return c.kind == ControlKind::DropDownCombo || c.kind == ControlKind::DropListCombo;
}

bool IsButton(const ControlTemplate& c) {
  return c.kind == ControlKind::PushButton || c.kind == ControlKind::DefPushButton;
}

HWND OwnerFor(const Dialog* dialog) {
  Application* app = Application::Current();
  if (app && app->m_pMainWnd && app->m_pMainWnd != dialog && app->m_pMainWnd->Window())
    return app->m_pMainWnd->Window();
  return ::GetActiveWindow();
}

// The progress bar draws the text the program gave it over its own painting.
LRESULT CALLBACK ProgressProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto previous = reinterpret_cast<WNDPROC>(::GetPropW(bar, L"VaroPrevious"));
  if (!previous) return ::DefWindowProcW(bar, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    ::RemovePropW(bar, L"VaroPrevious");
    ::RemovePropW(bar, L"VaroText");
    return ::CallWindowProcW(previous, bar, message, wParam, lParam);
  }
  const LRESULT result = ::CallWindowProcW(previous, bar, message, wParam, lParam);
  const auto* text = static_cast<const std::wstring*>(::GetPropW(bar, L"VaroText"));
  if (message == WM_PAINT && text && !text->empty()) {
    HDC dc = ::GetDC(bar);
    RECT r{};
    ::GetClientRect(bar, &r);
    ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ font = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(::GetParent(bar), WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    DrawScriptLine(dc, (r.right - ScriptWidth(dc, *text)) / 2, (r.bottom - metrics.tmHeight) / 2, *text);
    ::SelectObject(dc, font);
    ::ReleaseDC(bar, dc);
  }
  return result;
}

// Whether the font has a letter for every character of the texts.
bool HasLetters(HWND window, HFONT font, const std::vector<std::wstring>& texts) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  bool all = true;
  for (const std::wstring& text : texts) {
    std::vector<WORD> glyphs(text.size());
    if (text.empty() || ::GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                                           GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
      continue;
    for (size_t i = 0; i < text.size() && all; ++i)
      if (text[i] >= L' ' && glyphs[i] == 0xFFFF) all = false;
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return all;
}

// A tooltip for one control, empty until the control's text is shortened.
HWND AddToolTip(HWND dialog, HWND control) {
  HWND tip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  if (!tip) return nullptr;
  TOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V2_SIZE;
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = dialog;
  info.uId = reinterpret_cast<UINT_PTR>(control);
  info.lpszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  // Long texts wrap instead of running off the screen.
  ::SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 600);
  return tip;
}

void SetToolTip(HWND tip, HWND dialog, HWND control, const std::wstring& text) {
  if (!tip) return;
  TOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V2_SIZE;
  info.hwnd = dialog;
  info.uId = reinterpret_cast<UINT_PTR>(control);
  info.lpszText = const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

// The size a text takes in a control's font: one line, or wrapped at `width`.
int LineHeight(HDC dc) {
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  return std::max<int>(metrics.tmHeight, 1);
}

// The size a text takes in a control's font: one line, or wrapped at `width` as the
// status line draws it.
SIZE TextExtent(HWND control, const std::wstring& text, int width, bool wrap) {
  HDC dc = ::GetDC(control);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{0, LineHeight(dc)};
  if (wrap) {
    const std::vector<std::wstring> lines = WrapLines(dc, text, width);
    for (const std::wstring& line : lines) size.cx = std::max<LONG>(size.cx, ScriptWidth(dc, line));
    size.cy *= static_cast<LONG>(lines.size());
  } else {
    size.cx = ScriptWidth(dc, text);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return size;
}

int LineHeight(HWND control) {
  HDC dc = ::GetDC(control);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  const int height = LineHeight(dc);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return height;
}

// The status line draws its lines itself, through the script engine (script_text.h).
LRESULT CALLBACK WrappedLabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                  DWORD_PTR /*data*/) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(label, &paint);
    RECT r{};
    ::GetClientRect(label, &r);
    auto brush = reinterpret_cast<HBRUSH>(
        ::SendMessageW(::GetParent(label), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label)));
    ::FillRect(dc, &r, brush ? brush : ::GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    ::SetBkMode(dc, TRANSPARENT);
    const int height = LineHeight(dc);
    int y = 0;
    for (const std::wstring& line : WrapLines(dc, WindowText(label), r.right)) {
      DrawScriptLine(dc, 0, y, line);
      y += height;
    }
    ::SelectObject(dc, old);
    ::EndPaint(label, &paint);
    return 0;
  }
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(label, WrappedLabelProc, id);
  return ::DefSubclassProc(label, message, wParam, lParam);
}

// Pixels per dialog unit that a font gives, as the dialog manager measures its own font.
DialogUnits UnitsOf(HWND window, HFONT font) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE extent{};
  ::GetTextExtentPoint32W(dc, kLetters, 52, &extent);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return DialogUnits{static_cast<int>((extent.cx / 26 + 1) / 2), static_cast<int>(metrics.tmHeight)};
}

// Whether every label and button text of the template, drawn in the font, stays inside
// its control as the window system placed it.
bool TextsFit(HWND window, HFONT font, const DialogTemplate& tmpl) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  bool fit = true;
  HWND child = ::GetWindow(window, GW_CHILD);
  for (const ControlTemplate& c : tmpl.controls) {
    if (!child) break;
    const bool button = c.kind == ControlKind::PushButton || c.kind == ControlKind::DefPushButton;
    if (!c.text.empty() && (button || c.kind == ControlKind::Label)) {
      RECT room{};
      ::GetClientRect(child, &room);
      const std::wstring text = Widen(c.text);
      // A button's frame takes a little of its width.
      RECT need{0, 0, room.right - (button ? 6 : 0), 0};
      UINT format = DT_CALCRECT | DT_EXPANDTABS;
      if (button || (c.styles & style::PathEllipsis)) format |= DT_SINGLELINE;
      else format |= DT_WORDBREAK;
      if (c.styles & style::NoPrefix) format |= DT_NOPREFIX;
      const int maxWidth = need.right;
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need, format);
      if (need.right > maxWidth || need.bottom > room.bottom) fit = false;
    }
    child = ::GetWindow(child, GW_HWNDNEXT);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return fit;
}

// A font with the letters of the texts for a dialog whose own font lacks them, fitted to
// the template: no wider per letter than the dialog's own units, and every text inside
// its control. The same face in the Cyrillic set first, then the system's dialog face;
// each a little smaller where needed. Null when none has the letters.
HFONT FittedFont(HWND window, HFONT own, const DialogTemplate& tmpl, const DialogUnits& units,
                 const std::vector<std::wstring>& texts) {
  LOGFONTW logical{};
  if (!::GetObjectW(own, sizeof logical, &logical)) return nullptr;
  logical.lfCharSet = RUSSIAN_CHARSET;
  const LONG height = logical.lfHeight;
  HFONT fallback = nullptr;
  for (const wchar_t* face : {static_cast<const wchar_t*>(logical.lfFaceName), L"Tahoma"}) {
    LOGFONTW candidate = logical;
    ::lstrcpynW(candidate.lfFaceName, face, LF_FACESIZE);
    // Heights are negative for a character height; a quarter smaller at the most.
    const LONG size = height < 0 ? -height : height;
    for (LONG h = size; h >= std::max<LONG>(size * 3 / 4, 6); --h) {
      candidate.lfHeight = height < 0 ? -h : h;
      HFONT font = ::CreateFontIndirectW(&candidate);
      if (!font) break;
      if (!HasLetters(window, font, texts)) {
        ::DeleteObject(font);
        break;
      }
      const DialogUnits got = UnitsOf(window, font);
      if (got.baseX <= units.baseX && got.baseY <= units.baseY && TextsFit(window, font, tmpl)) {
        if (fallback) ::DeleteObject(fallback);
        return font;
      }
      if (!fallback && h == size) {
        fallback = font;  // the letters at least, should nothing fit
      } else {
        ::DeleteObject(font);
      }
    }
  }
  return fallback;
}

void InitCommonControlsOnce() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES;
    return ::InitCommonControlsEx(&icc) != FALSE;
  }();
  (void)done;
}

}  // namespace

struct DialogProcAccess {
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};

INT_PTR CALLBACK DialogProcAccess::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Dialog* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<Dialog*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
  } else {
    dialog = reinterpret_cast<Dialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  if (!dialog) return FALSE;
  // Nothing may unwind through the window system: the dialog ends, DoModal throws.
  try {
    if (message == WM_INITDIALOG) dialog->Attach(hwnd);
    const INT_PTR result = dialog->Handle(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
      dialog->Detach();
    }
    return result;
  } catch (...) {
    if (!dialog->m_error) dialog->m_error = std::current_exception();
    dialog->m_ended = true;
    dialog->m_result = -1;
    if (dialog->m_inModal)
      ::EndDialog(hwnd, -1);
    else
      ::ShowWindow(hwnd, SW_HIDE);
    if (message == WM_NCDESTROY) dialog->Detach();
    return TRUE;
  }
}

Dialog::Dialog(DialogTemplate tmpl) : m_template(std::move(tmpl)), m_caption(m_template.caption) {}

Dialog::~Dialog() { Destroy(); }

int Dialog::DoModal() {
  if (m_window) return -1;
  InitCommonControlsOnce();
  m_ended = false;
  m_result = 0;
  m_error = nullptr;
  m_dispatcher.Reopen();
  DialogTemplate captioned = m_template;
  captioned.caption = m_caption;
  const std::vector<uint16_t> words = BuildTemplate(captioned);
  m_inModal = true;
  const INT_PTR shown = ::DialogBoxIndirectParamW(
      ::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), OwnerFor(this),
      DialogProcAccess::Proc, reinterpret_cast<LPARAM>(this));
  m_inModal = false;
  if (shown == -1 && !m_ended) m_result = -1;  // the window could not be made
  if (m_error) {
    std::exception_ptr error = m_error;
    m_error = nullptr;
    std::rethrow_exception(error);
  }
  return m_result;
}

void Dialog::Create() {
  if (m_window) return;
  InitCommonControlsOnce();
  m_ended = false;
  m_result = 0;
  m_dispatcher.Reopen();
  DialogTemplate captioned = m_template;
  captioned.caption = m_caption;
  const std::vector<uint16_t> words = BuildTemplate(captioned);
  HWND hwnd = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                           reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), nullptr,
                                           DialogProcAccess::Proc, reinterpret_cast<LPARAM>(this));
  if (hwnd && !m_ended) ::ShowWindow(hwnd, SW_SHOW);
}

void Dialog::Destroy() {
  m_dispatcher.Shutdown();
  if (m_window) ::DestroyWindow(m_window);  // OnDestroy runs in WM_DESTROY
  Detach();
}

void Dialog::Attach(HWND__* window) {
  m_window = window;
  m_destroying = false;
  RECT unit{0, 0, 4, 8};
  ::MapDialogRect(window, &unit);
  m_units.baseX = unit.right;
  m_units.baseY = unit.bottom;

  // The children come in template order.
  HWND child = ::GetWindow(window, GW_CHILD);
  for (const ControlTemplate& c : m_template.controls) {
    if (!child) break;
    if (c.kind == ControlKind::Icon) {
      const Icon icon = LoadIcon(std::atoi(c.text.c_str()));
      if (!icon.IsNull()) ::SendMessageW(child, STM_SETICON, reinterpret_cast<WPARAM>(icon.Large()), 0);
    } else if (c.kind == ControlKind::Progress) {
      ::SendMessageW(child, PBM_SETRANGE32, 0, 10000);
    }
    if (c.id != IDC_STATIC) {
      auto state = std::make_unique<ControlState>();
      state->tmpl = &c;
      state->hwnd = child;
      state->hasProgramText = true;
      state->programBytes = c.kind == ControlKind::Progress ? std::string() : c.text;
      state->programDisplay = Widen(state->programBytes);
      if (c.kind == ControlKind::Progress || (c.kind == ControlKind::Label && (c.styles & style::PathEllipsis))) {
        ::GetWindowRect(child, &state->line);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&state->line), 2);
        state->tip = AddToolTip(window, child);
        if (c.kind == ControlKind::Label) ::SetWindowSubclass(child, WrappedLabelProc, 1, 0);
      }
      if (c.kind == ControlKind::Progress) {
        ::SetPropW(child, L"VaroText", &state->programDisplay);
        ::SetPropW(child, L"VaroPrevious", reinterpret_cast<HANDLE>(::SetWindowLongPtrW(
                                               child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ProgressProc))));
      }
      m_controls[c.id] = std::move(state);
    }
    if (!c.accessibleName.empty()) {
      SetAccessibleName(child, Widen(c.accessibleName));
      // The field inside an editable list is what has the focus while the user types.
      if (c.kind == ControlKind::DropDownCombo)
        if (HWND field = ::GetWindow(child, GW_CHILD)) SetAccessibleName(field, Widen(c.accessibleName));
    }
    child = ::GetWindow(child, GW_HWNDNEXT);
  }
  // Where the system made the dialog's font without the letters of its texts (a Western
  // bitmap font for Russian texts), a Cyrillic one fitted to the template.
  std::vector<std::wstring> texts{Widen(m_caption)};
  for (const ControlTemplate& c : m_template.controls) texts.push_back(Widen(c.text));
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  if (font && !HasLetters(window, font, texts)) {
    m_font = FittedFont(window, font, m_template, m_units, texts);
    if (m_font) {
      for (HWND c = ::GetWindow(window, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    }
  }
  if (!m_icon.IsNull()) {
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon.Large()));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon.Small()));
  }
  m_systemMenu.Bind(window);
  ::DragAcceptFiles(window, TRUE);
}

void Dialog::Detach() {
  if (m_font) ::DeleteObject(m_font);
  m_font = nullptr;
  m_systemMenu.Bind(nullptr);
  m_window = nullptr;
  m_controls.clear();
  m_destroying = false;
}

void Dialog::EndDialog(int result) {
  m_ended = true;
  m_result = result;
  if (!m_window) return;
  if (m_inModal)
    ::EndDialog(m_window, result);
  else
    ::ShowWindow(m_window, SW_HIDE);
}

intptr_t Dialog::Handle(unsigned message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog() ? TRUE : FALSE;
    case WM_COMMAND: {
      const int id = static_cast<int>(static_cast<int16_t>(LOWORD(wParam)));
      const int code = HIWORD(wParam);
      HWND from = reinterpret_cast<HWND>(lParam);
      ControlState* s = State(id);
      if (!from || !s || s->hwnd != from) {
        // A menu, an accelerator, Enter or Escape: a command.
        if (!from || (s == nullptr && code == BN_CLICKED)) Notify(id, BN_CLICKED);
        return TRUE;
      }
      const ControlTemplate& c = *s->tmpl;
      if (IsButton(c)) {
        if (code == BN_CLICKED) Notify(id, BN_CLICKED);
      } else if (c.kind == ControlKind::Edit) {
        if (code == EN_SETFOCUS || (code == EN_CHANGE && m_programSet == 0)) Notify(id, code);
      } else if (IsCombo(c)) {
        if ((code == CBN_SELCHANGE || code == CBN_EDITCHANGE) && m_programSet == 0) Notify(id, code);
      }
      return TRUE;
    }
    case WM_TIMER:
      OnTimer(static_cast<int>(wParam));
      return TRUE;
    case WM_SYSCOMMAND: {
      const bool wasIn = m_inSysCommand, wasDefault = m_sysDefault;
      m_inSysCommand = true;
      m_sysDefault = false;
      OnSysCommand(static_cast<unsigned>(wParam));
      const bool fallThrough = m_sysDefault;
      m_inSysCommand = wasIn;
      m_sysDefault = wasDefault;
      return fallThrough ? FALSE : TRUE;
    }
    case WM_CLOSE:
      // The dialog decides; it ends itself when it closes.
      OnClose();
      return TRUE;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wParam);
      if (!CanDropFiles()) {
        ::DragFinish(drop);
        return TRUE;
      }
      std::vector<std::string> paths;
      const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(static_cast<size_t>(length) + 1, L'\0');
        ::DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        paths.push_back(Narrow(path));
      }
      ::DragFinish(drop);
      if (!paths.empty()) OnDropFiles(paths);
      return TRUE;
    }
    case WM_PAINT: {
      Painter painter(m_window);
      const bool painted = OnPaint(painter);
      return (painted || painter.m_dc) ? TRUE : FALSE;
    }
    case WM_QUERYDRAGICON:
      // Returned as it stands, not through the message result.
      return reinterpret_cast<INT_PTR>(m_icon.Large());
    case WM_HELP:
      RouteCommand(ID_HELP);
      return TRUE;
    case WM_CONTEXTMENU: {
      // A right click on the background (labels let it through) opens the window menu, as
      // on Linux; a field keeps its own menu.
      if (reinterpret_cast<HWND>(wParam) != m_window) return FALSE;
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (lParam == -1) {
        // From the keyboard: at the client area's corner.
        at = POINT{0, 0};
        ::ClientToScreen(m_window, &at);
      }
      ShowSystemMenu(at.x, at.y);
      return TRUE;
    }
    case WM_DESTROY:
      m_destroying = true;
      m_dispatcher.Shutdown();
      OnDestroy();
      return FALSE;
    default:
      return FALSE;
  }
}

void Dialog::Notify(int id, int notification) {
  if (!m_window || m_destroying) return;
  OnCommand(id, notification);
}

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

void Dialog::SetTimer(int id, int milliseconds) {
  if (!m_window) return;
  ::SetTimer(m_window, static_cast<UINT_PTR>(id), static_cast<UINT>(std::max(milliseconds, 0)), nullptr);
}

void Dialog::KillTimer(int id) {
  if (m_window) ::KillTimer(m_window, static_cast<UINT_PTR>(id));
}

void Dialog::RouteCommand(int id) {
  if (OnCommand(id, BN_CLICKED)) return;
  if (Application* app = Application::Current()) app->OnCommand(id);
}

Dialog::ControlState* Dialog::State(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second.get();
}

bool Dialog::HasItem(int id) const { return State(id) != nullptr; }

HWND__* Dialog::Item(int id) const {
  ControlState* s = State(id);
  return s ? s->hwnd : nullptr;
}

void Dialog::SetWindowTextOf(ControlState* s, const std::wstring& text) {
  ++m_programSet;
  ::SetWindowTextW(s->hwnd, text.c_str());
  --m_programSet;
}

void Dialog::SetItemText(int id, const std::string& bytes) {
  ControlState* s = State(id);
  if (!s) return;
  const std::wstring text = Widen(bytes);
  s->hasProgramText = true;
  s->programBytes = bytes;
  s->programDisplay = text;
  const ControlKind kind = s->tmpl->kind;
  if (kind == ControlKind::Label && (s->tmpl->styles & style::PathEllipsis)) {
    // Two lines where one is too short, the second in the room above; names shortened
    // where two are too short.
    const int width = s->line.right - s->line.left, line = LineHeight(s->hwnd);
    auto lines = [&](const std::wstring& t) {
      const SIZE need = TextExtent(s->hwnd, t, width, true);
      return need.cx <= width ? need.cy / line : 100;
    };
    const std::wstring shown = Widen(FitText(bytes, [&](const std::string& t) { return lines(Widen(t)) <= 2; }));
    RECT r = s->line;
    if (lines(shown) > 1) r.top -= line;
    ::MoveWindow(s->hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    SetWindowTextOf(s, shown);
    SetToolTip(s->tip, m_window, s->hwnd, shown == text ? std::wstring() : text);
  } else if (kind != ControlKind::DropListCombo && kind != ControlKind::Divider && kind != ControlKind::Icon &&
             kind != ControlKind::Progress) {
    SetWindowTextOf(s, text);
  }
  if (s->observer) s->observer(bytes);
  // The program's own change is told once, after the observer, as the user's would be.
  if (kind == ControlKind::Edit) Notify(id, EN_CHANGE);
}

std::string Dialog::GetItemText(int id) const {
  ControlState* s = State(id);
  if (!s) return {};
  std::wstring shown;
  const ControlKind kind = s->tmpl->kind;
  if (kind == ControlKind::Edit) {
    shown = WindowText(s->hwnd);
  } else if (kind == ControlKind::DropListCombo) {
    const int index = ComboGetCurSel(id);
    return index < 0 ? std::string() : ComboText(id, index);
  } else if (kind == ControlKind::DropDownCombo) {
    shown = WindowText(s->hwnd);
    if (!(s->hasProgramText && shown == s->programDisplay)) {
      const int index = ComboGetCurSel(id);
      if (index >= 0 && ComboItemText(s->hwnd, index) == shown) return ComboText(id, index);
    }
  } else {
    return s->programBytes;  // labels and buttons change by program only
  }
  if (s->hasProgramText && shown == s->programDisplay) return s->programBytes;
  return Narrow(shown);
}

void Dialog::EnableItem(int id, bool enable) {
  if (ControlState* s = State(id)) ::EnableWindow(s->hwnd, enable ? TRUE : FALSE);
}

bool Dialog::IsItemEnabled(int id) const {
  ControlState* s = State(id);
  return s && ::IsWindowEnabled(s->hwnd);
}

void Dialog::SetItemReadOnly(int id, bool readOnly) {
  ControlState* s = State(id);
  if (s && s->tmpl->kind == ControlKind::Edit) ::SendMessageW(s->hwnd, EM_SETREADONLY, readOnly ? TRUE : FALSE, 0);
}

bool Dialog::IsItemReadOnly(int id) const {
  ControlState* s = State(id);
  return s && s->tmpl->kind == ControlKind::Edit && (::GetWindowLongW(s->hwnd, GWL_STYLE) & ES_READONLY);
}

void Dialog::SetItemFocus(int id) {
  ControlState* s = State(id);
  // Through the dialog manager, so that the default button follows.
  if (s && m_window) ::SendMessageW(m_window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(s->hwnd), TRUE);
}

int Dialog::ComboCount(int id) const {
  ControlState* s = State(id);
  return s && IsCombo(*s->tmpl) ? static_cast<int>(s->entries.size()) : -1;
}

int Dialog::ComboAdd(int id, const std::string& bytes) {
  ControlState* s = State(id);
  if (!s || !IsCombo(*s->tmpl)) return -1;
  ++m_programSet;
  const LRESULT index = ::SendMessageW(s->hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(bytes).c_str()));
  --m_programSet;
  if (index < 0) return -1;
  s->entries.insert(s->entries.begin() + std::min<ptrdiff_t>(index, static_cast<ptrdiff_t>(s->entries.size())),
                    ControlState::Entry{bytes, 0});
  return static_cast<int>(index);
}

std::string Dialog::ComboText(int id, int index) const {
  ControlState* s = State(id);
  if (!s || index < 0 || index >= static_cast<int>(s->entries.size())) return {};
  return s->entries[static_cast<size_t>(index)].bytes;
}

int Dialog::ComboFindExact(int id, const std::string& text) const {
  const int count = ComboCount(id);
  for (int i = 0; i < count; ++i)
    if (EqualNoCase(ComboText(id, i), text)) return i;
  return -1;
}

void Dialog::ComboReset(int id) {
  ControlState* s = State(id);
  if (!s || !IsCombo(*s->tmpl)) return;
  ++m_programSet;
  ::SendMessageW(s->hwnd, CB_RESETCONTENT, 0, 0);
  if (s->tmpl->kind == ControlKind::DropDownCombo) ::SetWindowTextW(s->hwnd, L"");
  --m_programSet;
  s->entries.clear();
  s->hasProgramText = true;
  s->programBytes.clear();
  s->programDisplay.clear();
}

int Dialog::ComboGetCurSel(int id) const {
  ControlState* s = State(id);
  if (!s || !IsCombo(*s->tmpl)) return -1;
  return static_cast<int>(::SendMessageW(s->hwnd, CB_GETCURSEL, 0, 0));
}

void Dialog::ComboSetCurSel(int id, int index) {
  ControlState* s = State(id);
  if (!s || !IsCombo(*s->tmpl)) return;
  if (index < -1 || index >= static_cast<int>(s->entries.size())) index = -1;
  ++m_programSet;
  ::SendMessageW(s->hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  --m_programSet;
  if (s->tmpl->kind == ControlKind::DropDownCombo && index >= 0) {
    s->hasProgramText = true;
    s->programBytes = ComboText(id, index);
    s->programDisplay = ComboItemText(s->hwnd, index);
  }
}

void Dialog::ComboSetItemData(int id, int index, int64_t data) {
  ControlState* s = State(id);
  if (s && index >= 0 && index < static_cast<int>(s->entries.size()))
    s->entries[static_cast<size_t>(index)].data = data;
}

int64_t Dialog::ComboGetItemData(int id, int index) const {
  ControlState* s = State(id);
  if (!s || index < 0 || index >= static_cast<int>(s->entries.size())) return -1;
  return s->entries[static_cast<size_t>(index)].data;
}

void Dialog::SetProgress(int id, uint64_t done, uint64_t total) {
  ControlState* s = State(id);
  if (!s || s->tmpl->kind != ControlKind::Progress) return;
  int value = 0;
  if (total > 0) {
    if (done > total) done = total;
    value = static_cast<int>(static_cast<long double>(done) * 10000.0L / static_cast<long double>(total));
  }
  ::SendMessageW(s->hwnd, PBM_SETPOS, static_cast<WPARAM>(value), 0);
}

int Dialog::ProgressPermyriad(int id) const {
  ControlState* s = State(id);
  if (!s || s->tmpl->kind != ControlKind::Progress) return -1;
  return static_cast<int>(::SendMessageW(s->hwnd, PBM_GETPOS, 0, 0));
}

void Dialog::SetProgressText(int id, const std::string& text) {
  ControlState* s = State(id);
  if (!s || s->tmpl->kind != ControlKind::Progress) return;
  s->programBytes = text;
  RECT client{};
  ::GetClientRect(s->hwnd, &client);
  const int width = client.right - client.left - 2 * m_units.ToPixelsX(4);
  s->programDisplay =
      Widen(FitText(text, [&](const std::string& t) { return TextExtent(s->hwnd, Widen(t), width, false).cx <= width; }));
  SetToolTip(s->tip, m_window, s->hwnd, s->programDisplay == Widen(text) ? std::wstring() : Widen(text));
  ::InvalidateRect(s->hwnd, nullptr, TRUE);
}

std::string Dialog::ShownText(int id) const {
  ControlState* s = State(id);
  if (!s) return {};
  if (s->tmpl->kind == ControlKind::Progress) return Narrow(s->programDisplay);
  if (s->tmpl->kind == ControlKind::Label) return Narrow(WindowText(s->hwnd));
  return GetItemText(id);
}

std::string Dialog::ItemToolTip(int id) const {
  ControlState* s = State(id);
  if (!s || !s->tip) return {};
  std::wstring text(4096, L'\0');
  TOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V2_SIZE;
  info.hwnd = m_window;
  info.uId = reinterpret_cast<UINT_PTR>(s->hwnd);
  info.lpszText = text.data();
  ::SendMessageW(s->tip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&info));
  return Narrow(text.c_str(), ::wcslen(text.c_str()));
}

std::string Dialog::ProgressText(int id) const {
  ControlState* s = State(id);
  return s && s->tmpl->kind == ControlKind::Progress ? s->programBytes : std::string();
}

void Dialog::SetWindowText(const std::string& text) {
  m_caption = text;
  if (m_window) ::SetWindowTextW(m_window, Widen(text).c_str());
}

std::string Dialog::GetWindowText() const { return m_caption; }

void Dialog::SetTextObserver(int id, std::function<void(const std::string&)> observer) {
  if (ControlState* s = State(id)) s->observer = std::move(observer);
}

void Dialog::SetIcon(const Icon& icon) {
  m_icon = icon;
  if (!m_window) return;
  ::SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon.Large()));
  ::SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon.Small()));
}

bool Dialog::IsIconic() const { return m_window && ::IsIconic(m_window); }

void Dialog::OnSysCommand(unsigned id) { DefaultSysCommand(id); }

void Dialog::DefaultSysCommand(unsigned id) {
  if (m_inSysCommand) {
    m_sysDefault = true;  // the dialog manager's default course follows
    return;
  }
  if (m_window) ::DefWindowProcW(m_window, WM_SYSCOMMAND, id, 0);
}

void Dialog::ShowSystemMenu(int screenX, int screenY) {
  if (!m_window) return;
  HMENU menu = ::GetSystemMenu(m_window, FALSE);
  if (!menu) return;
  const BOOL chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screenX, screenY, 0, m_window, nullptr);
  if (chosen && m_window) ::SendMessageW(m_window, WM_SYSCOMMAND, static_cast<WPARAM>(chosen), 0);
}

// ---------------------------------------------------------------------------------------

namespace {
Application* g_application = nullptr;
}

Application::Application() { g_application = this; }

Application::~Application() {
  if (g_application == this) g_application = nullptr;
}

Application* Application::Current() { return g_application; }

}  // namespace varo::platform
