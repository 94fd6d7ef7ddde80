#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <tuple>

#include "window/dialog_impl.h"
#include "window/fit_text.h"
#include "window/paint.h"
#include "window/resources.h"
#include "window/win32/accessible.h"
#include "window/win32/native.h"
#include "window/win32/task.h"
#include "window/win32/script_text.h"
#include "window/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {

// ---------------------------------------------------------------------------------------
// Icons

struct Icon::Image {
  // FromXpm moves a lone small image here, so null in this member means there is no image at all.
  HICON large = nullptr;
  HICON small = nullptr;
  Image() = default;
  // Two owners would destroy the same handles twice; copies of an Icon share one Image instead.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (large) ::DestroyIcon(large);
    if (small) ::DestroyIcon(small);
  }
};

namespace {

// One image of an XPM; null when the text is not one.
HICON IconFromXpm(const char* const* xpm) {
  if (!xpm || !xpm[0]) return nullptr;
  int width = 0, height = 0, colours = 0, perPixel = 0;
  // The first string holds width, height, number of colours and characters per pixel: "32 32 5 1"
  // announces 5 colour lines and then 32 rows of 32 characters.
  if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel) != 4) return nullptr;
  // Limits of 256 pixels and two characters per key keep the pixel offsets below far inside the
  // range of int.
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
    // The key is cut by length and not at a blank, because a blank is itself a common key. The
    // entry starts out transparent.
    Colour c{std::string(line, static_cast<size_t>(perPixel)), true, 0};
    // The search begins behind the key, whose own characters could otherwise pass for the mark.
    // The c needs a space on both sides; a line without it makes the whole icon fail.
    const char* value = std::strstr(line + perPixel, " c ");
    if (!value) return nullptr;
    value += 3;
    while (*value == ' ') ++value;
    unsigned rgb = 0;
    // A hexadecimal colour makes the entry opaque: "#FF8000" gives rgb 0xFF8000 and the pixel
    // 0xFFFF8000. "None" and colour names stay transparent.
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
  // CreateBitmap wants mask rows padded to 16 bits: a width of 20 gives (20 + 15) / 16 = 2 words,
  // so 4 bytes.
  const size_t maskStride = static_cast<size_t>((width + 15) / 16) * 2;
  std::vector<unsigned char> mask(maskStride * static_cast<size_t>(height), 0);
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    // Rows follow the header and the colour lines, so with 5 colours the first row is xpm[6]. The
    // array must hold each line that the header announces, since its length is not passed along.
    const char* row = xpm[1 + colours + y];
    const size_t rowLength = row ? std::strlen(row) : 0;
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(x * perPixel);
      const Colour* found = nullptr;
      // Where a row is missing or ends early, its remaining pixels have no key and turn
      // transparent, as they do for an unknown key.
      if (at + static_cast<size_t>(perPixel) <= rowLength) {
        const std::string key(row + at, static_cast<size_t>(perPixel));
        for (const Colour& c : palette)
          if (c.key == key) found = &c;
      }
      const bool transparent = !found || found->transparent;
      // A transparent pixel needs both a zero colour and a set mask bit, or the background would
      // not show through unchanged. Mask bits run from the left: x = 10 sets 0x80 >> 2 = 0x20 in
      // the row's second byte.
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
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether it succeeded or not.
  if (monochrome) ::DeleteObject(monochrome);
  ::DeleteObject(colour);
  return result;
}

}  // namespace

Icon Icon::FromXpm(const char* const* large, const char* const* small) {
  Icon icon;
  icon.m_image = std::make_shared<Image>();
  icon.m_image->large = IconFromXpm(large);
  icon.m_image->small = IconFromXpm(small);
  // With the only image moved to large, IsNull and Large need to look at one member; Small falls
  // back to large in turn.
  if (!icon.m_image->large) std::swap(icon.m_image->large, icon.m_image->small);
  return icon;
}

bool Icon::IsNull() const { return !m_image || !m_image->large; }

// The handle stays the Icon's property: it is valid while some copy of the Icon lives, and the
// caller must not destroy it.
HICON__* Native::Large(const Icon& icon) { return icon.m_image ? icon.m_image->large : nullptr; }

HICON__* Native::Small(const Icon& icon) {
  if (!icon.m_image) return nullptr;
  return icon.m_image->small ? icon.m_image->small : icon.m_image->large;
}

// ---------------------------------------------------------------------------------------
// Painting

class Painter {
 public:
  explicit Painter(HWND window) : m_window(window) {}
  // EndPaint has to pair with BeginPaint, so it is skipped for a painter that was never used; the
  // update region is then still there for the system's painting.
  ~Painter() {
    if (m_dc) ::EndPaint(m_window, &m_paint);
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  HWND Window() const { return m_window; }
  // Painting begins with the first use: a painter left unused leaves the default course.
  HDC Context() {
    if (!m_dc) m_dc = ::BeginPaint(m_window, &m_paint);
    return m_dc;
  }
  bool Begun() const { return m_dc != nullptr; }

 private:
  HWND m_window;
  HDC m_dc = nullptr;
  PAINTSTRUCT m_paint{};
};

// Zero while there is no window, because the rectangle then stays as initialised.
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
  ::SendMessageW(painter.Window(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(painter.Context()), 0);
}

void DrawIcon(Painter& painter, int x, int y, const Icon& icon) {
  // The system's DrawIcon scales to the standard icon size, the one IconWidth and IconHeight
  // report, so a caller can centre the picture with them. A null icon draws nothing.
  if (HICON image = Native::Large(icon)) ::DrawIcon(painter.Context(), x, y, image);
}

// ---------------------------------------------------------------------------------------
// The template

namespace {

// Collects a dialog template as a run of 16-bit words. The system reads the result by position, so
// the callers must append the fields in exactly the order of the format.
class Words {
 public:
  void Word(unsigned v) { m_w.push_back(static_cast<uint16_t>(v)); }
  // Low word first, the memory order of a little-endian 32-bit value: 0x00040001 becomes 0x0001,
  // 0x0004.
  void Dword(uint32_t v) {
    Word(v & 0xFFFFu);
    Word(v >> 16);
  }
  // The signed step keeps negative coordinates in two's complement: -1 becomes 0xFFFF.
  void Short(int v) { Word(static_cast<uint16_t>(static_cast<int16_t>(v))); }
  // Writes UTF-16 with a closing zero; an empty text is therefore a single zero word, which the
  // format reads as "no text".
  void Text(const std::string& utf8) {
    for (wchar_t c : Widen(utf8)) Word(static_cast<uint16_t>(c));
    Word(0);
  }
  // Two words make a DWORD, so an odd count gets one word of padding. The count runs from the
  // start of the vector, whose heap storage is itself aligned well enough.
  void AlignDword() {
    if (m_w.size() % 2) Word(0);
  }
  std::vector<uint16_t> Take() { return std::move(m_w); }

 private:
  std::vector<uint16_t> m_w;
};

// Numbers the template format has for the predefined window classes; each follows a 0xFFFF word in
// place of a class name.
constexpr unsigned kButtonClass = 0x0080;
constexpr unsigned kEditClass = 0x0081;
constexpr unsigned kStaticClass = 0x0082;
constexpr unsigned kComboClass = 0x0085;

// Translates the neutral flags into window styles, first those valid for any kind and then those
// of the kind. An Edit has a border unless NoBorder is set, so the absence of a flag adds a style
// there.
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
    // Without CBS_NOINTEGRALHEIGHT the system would trim the dropped list to whole rows and change
    // the height given in the template.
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

std::vector<uint16_t> BuildTemplate(const DialogTemplate& tmpl) {
  Words w;
  // DS_SETFONT announces the font fields written after the caption. The two belong together: with
  // the style but no fields, or the reverse, the system would misread what follows.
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
  // The position stays zero because DS_CENTER places the window.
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
    // The texts before it have any length, so the entry could begin at an odd word, while the
    // system looks for each control on a DWORD boundary.
    w.AlignDword();
    w.Dword(0);  // help id
    w.Dword(0);  // extended style
    w.Dword(ControlStyle(c));
    w.Short(c.x);
    w.Short(c.y);
    w.Short(c.cx);
    w.Short(c.cy);
    // The extended format keeps 32 bits of the id, but WM_COMMAND brings back 16 of them, which
    // HandleMessage widens with their sign.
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
        // The progress bar has no predefined number and is named by its class, which
        // InitCommonControlsOnce must have registered before the template is used.
        w.Text("msctls_progress32");
        break;
    }
    // The icon comes from the registry, not from the program's resources.
    const bool hasText = c.kind != ControlKind::Icon && c.kind != ControlKind::Divider &&
                         c.kind != ControlKind::Progress;
    // The text field is required even for kinds that show none. An Icon's text is a resource
    // number meant for Attach, so it is held back here.
    w.Text(hasText ? c.text : std::string());
    w.Word(0);  // no creation data
  }
  return w.Take();
}

// ---------------------------------------------------------------------------------------
// The dialog

namespace {

// The buffer has one place more for the terminator: a length of 5 allocates 6. The reported length
// may be too high, so the count really copied decides the final size.
std::wstring WindowText(HWND hwnd) {
  const int length = ::GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

bool IsCombo(const ControlTemplate& c) {
  return c.kind == ControlKind::DropDownCombo || c.kind == ControlKind::DropListCombo;
}

bool IsButton(const ControlTemplate& c) {
  return c.kind == ControlKind::PushButton || c.kind == ControlKind::DefPushButton;
}

// The owner is disabled while the modal dialog runs and stays beneath it. The main window is
// preferred, unless it is this very dialog or has no window yet; the thread's active window,
// possibly null, is the substitute.
HWND OwnerFor(const Dialog* dialog) {
  Application* app = Application::Current();
  if (app && app->m_pMainWnd && app->m_pMainWnd != dialog && app->m_pMainWnd->Window())
    return app->m_pMainWnd->Window();
  return ::GetActiveWindow();
}

// Luminance of a colour on the scale the contrast of texts is measured on.
double Luminance(COLORREF colour) {
  auto channel = [](int value) {
    const double v = value / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(GetRValue(colour)) + 0.7152 * channel(GetGValue(colour)) + 0.0722 * channel(GetBValue(colour));
}

double Contrast(COLORREF a, COLORREF b) {
  const double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Of the system's text colours, the one that stands out more from what the bar drew at a
// point: themes fill bars in light colours, high-contrast and classic schemes in the
// selection's dark or bright one.
COLORREF TextColourOver(HDC dc, int x, int y, COLORREF fallback) {
  const COLORREF under = ::GetPixel(dc, x, y);
  if (under == CLR_INVALID) return fallback;
  const COLORREF text = ::GetSysColor(COLOR_BTNTEXT), selected = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
  return Contrast(under, text) >= Contrast(under, selected) ? text : selected;
}

// The bar's text over its painting, the part over the filled bar and the part over the
// rest each in the colour that reads there.
void DrawBarText(HWND bar, HDC dc, const std::wstring& text) {
  RECT r{};
  ::GetClientRect(bar, &r);
  PBRANGE range{};
  ::SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  const auto at = static_cast<long long>(::SendMessageW(bar, PBM_GETPOS, 0, 0));
  const long long span = static_cast<long long>(range.iHigh) - range.iLow;
  const int filled = static_cast<int>(
      span > 0 ? r.left + (r.right - r.left) * std::clamp<long long>(at - range.iLow, 0, span) / span : r.left);
  ::SetBkMode(dc, TRANSPARENT);
  HGDIOBJ font = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(::GetParent(bar), WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  const int x = (r.right - ScriptWidth(dc, text)) / 2, y = (r.bottom - metrics.tmHeight) / 2;
  const int middle = (r.top + r.bottom) / 2;
  // Sampled before any text is drawn.
  const COLORREF overFill = TextColourOver(dc, (r.left + filled) / 2, middle, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
  const COLORREF overRest = TextColourOver(dc, (filled + r.right) / 2, middle, ::GetSysColor(COLOR_BTNTEXT));
  const int left = r.left, right = r.right;
  for (const auto& [from, to, colour] : {std::tuple{left, filled, overFill}, std::tuple{filled, right, overRest}}) {
    if (from >= to) continue;
    const int saved = ::SaveDC(dc);
    ::IntersectClipRect(dc, from, r.top, to, r.bottom);
    ::SetTextColor(dc, colour);
    DrawScriptLine(dc, x, y, text);
    ::RestoreDC(dc, saved);
  }
  ::SelectObject(dc, font);
}

// The progress bar draws the text the program gave it over its own painting, on the
// screen and into a picture of the window alike.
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
    DrawBarText(bar, dc, *text);
    ::ReleaseDC(bar, dc);
  } else if (message == WM_PRINTCLIENT && text && !text->empty()) {
    DrawBarText(bar, reinterpret_cast<HDC>(wParam), *text);
  }
  return result;
}

// Whether the font has a letter for every character of the texts.
bool HasLetters(HWND window, HFONT font, const std::vector<std::wstring>& texts) {
  // Looks up the glyph of each character; a missing one comes back as 0xFFFF, and a single one
  // makes the answer false. Characters below the space, such as a line feed, are exempt. An empty
  // text or a failed lookup counts as covered.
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
  // The dialog owns the tip window, so the system destroys it together with the dialog.
  HWND tip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  if (!tip) return nullptr;
  TOOLINFOW info{};
  // The size without the structure's last member is accepted by older common controls libraries
  // too, which refuse the full one.
  info.cbSize = TTTOOLINFOW_V2_SIZE;
  // TTF_IDISHWND ties the tip to the control's window and not to a rectangle, so it still fits
  // after ShowText moves the label. TTF_SUBCLASS lets the tip watch the mouse without relayed
  // messages.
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
  // Null after a failed AddToolTip. Otherwise the dialog and control handles below must be the
  // pair registered there, as they are how the tip finds its entry.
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
  // If the metrics cannot be read they stay zero; the lower limit of 1 protects ShowText, which
  // divides by this height.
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
  // Three lines of height 13 give cy = 39, and cx is the widest of them. A caller compares cx with
  // the width to learn whether a line still sticks out.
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

void PaintWrappedLabel(HWND label, HDC dc) {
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
}

// The status line draws its lines itself, through the script engine (script_text.h).
LRESULT CALLBACK WrappedLabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                  DWORD_PTR /*data*/) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = ::BeginPaint(label, &paint);
      PaintWrappedLabel(label, dc);
      ::EndPaint(label, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintWrappedLabel(label, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_SETTEXT: {
      // Wine's label draws a new text at once in its own way, and asks for no painting
      // where its place stays the same: the text is only stored, and painted here.
      const LRESULT result = ::DefWindowProcW(label, message, wParam, lParam);
      ::InvalidateRect(label, nullptr, TRUE);
      return result;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(label, WrappedLabelProc, id);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(label, message, wParam, lParam);
}

// A disabled push button's text, drawn over the one the system drew: Wine draws it into
// a picture as wide as the letters' advances, which cuts off what a last letter reaches
// beyond (the bowl of "ь" in "Разрезать"). Greyed and embossed as the system's.
void PaintDisabledLabel(HWND button, HDC dc) {
  const std::wstring text = WindowText(button);
  if (text.empty()) return;
  RECT inside{};
  ::GetClientRect(button, &inside);
  // Inside the frame, the default button's extra line included.
  ::InflateRect(&inside, -3, -3);
  if (inside.right <= inside.left || inside.bottom <= inside.top) return;
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(button, WM_GETFONT, 0, 0)));
  ::FillRect(dc, &inside, ::GetSysColorBrush(COLOR_BTNFACE));
  ::SetBkMode(dc, TRANSPARENT);
  RECT at = inside;
  ::OffsetRect(&at, 1, 1);
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP;
  ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &at, format);
  ::OffsetRect(&at, -1, -1);
  ::SetTextColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &at, format);
  ::SelectObject(dc, old);
}

LRESULT CALLBACK PushButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                DWORD_PTR /*data*/) {
  switch (message) {
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      const LRESULT result = ::DefSubclassProc(button, message, wParam, lParam);
      if (!::IsWindowEnabled(button)) {
        HDC dc = message == WM_PRINTCLIENT ? reinterpret_cast<HDC>(wParam) : ::GetDC(button);
        PaintDisabledLabel(button, dc);
        if (message == WM_PAINT) ::ReleaseDC(button, dc);
      }
      return result;
    }
    case WM_SETTEXT: {
      // A new text may be drawn at once, past this procedure: paint it again here.
      const LRESULT result = ::DefSubclassProc(button, message, wParam, lParam);
      if (!::IsWindowEnabled(button)) ::InvalidateRect(button, nullptr, FALSE);
      return result;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(button, PushButtonProc, id);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(button, message, wParam, lParam);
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
  // The width of 52 letters divided by 26 is twice the average; adding 1 before halving rounds it.
  // An extent of 338 gives 13, then 14 / 2 = 7.
  return DialogUnits{static_cast<int>((extent.cx / 26 + 1) / 2), static_cast<int>(metrics.tmHeight)};
}

// Whether every label and button text of the template, drawn in the font, stays inside
// its control as the window system placed it.
bool TextsFit(HWND window, HFONT font, const DialogTemplate& tmpl) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  bool fit = true;
  // Controls and child windows are walked in step, so the child advances below for entries that
  // are not measured as well.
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
      // Buttons and path labels are judged as a single line; other labels may wrap and then mostly
      // fail by height.
      if (button || (c.styles & style::PathEllipsis)) format |= DT_SINGLELINE;
      else format |= DT_WORDBREAK;
      if (c.styles & style::NoPrefix) format |= DT_NOPREFIX;
      // Saved first because DrawTextW overwrites the rectangle with the size needed. A button 100
      // wide leaves 94, so a text that needs 97 comes back wider than maxWidth and does not fit.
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
  // The caller owns the font that comes back; Attach keeps it in m_font and Detach deletes it. A
  // font that cannot be described gives null.
  if (!::GetObjectW(own, sizeof logical, &logical)) return nullptr;
  logical.lfCharSet = RUSSIAN_CHARSET;
  const LONG height = logical.lfHeight;
  HFONT fallback = nullptr;
  for (const wchar_t* face : {static_cast<const wchar_t*>(logical.lfFaceName), L"Tahoma"}) {
    LOGFONTW candidate = logical;
    ::lstrcpynW(candidate.lfFaceName, face, LF_FACESIZE);
    // Heights are negative for a character height; a quarter smaller at the most.
    const LONG size = height < 0 ? -height : height;
    // A height of 16 is tried from 16 down to 12. The floor of 6 keeps the text legible, and a
    // font that is already below it gets no attempt.
    for (LONG h = size; h >= std::max<LONG>(size * 3 / 4, 6); --h) {
      candidate.lfHeight = height < 0 ? -h : h;
      HFONT font = ::CreateFontIndirectW(&candidate);
      if (!font) break;
      // A smaller size of the same face would lack the letters as well, so the search goes on with
      // the next face.
      if (!HasLetters(window, font, texts)) {
        ::DeleteObject(font);
        break;
      }
      const DialogUnits got = UnitsOf(window, font);
      // The system has already laid out the controls in the old units. A font with larger units
      // could pass outside them, so both the units and the real texts are tested.
      if (got.baseX <= units.baseX && got.baseY <= units.baseY && TextsFit(window, font, tmpl)) {
        if (fallback) ::DeleteObject(fallback);
        return font;
      }
      // Just the first face that has the letters is kept, at full size; the other rejected fonts
      // are deleted at once so that no handle leaks.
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
  // The static is initialised once, on the first dialog. It must come before the template is used,
  // as the progress bar's and the tooltip's classes are registered here.
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES;
    return ::InitCommonControlsEx(&icc) != FALSE;
  }();
  (void)done;
}

}  // namespace
// The window menu is the system's own menu of the window.
class WindowMenu final : public Menu::Shown {
 public:
  explicit WindowMenu(HWND window) : m_window(window) {}
  void Append(const Menu::Item& item) override {
    if (HMENU menu = ::GetSystemMenu(m_window, FALSE)) AppendTo(menu, item);
  }
  void Check(unsigned id, bool checked) override {
    if (HMENU menu = ::GetSystemMenu(m_window, FALSE))
      ::CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
  }
  std::vector<Menu::Item> Read() const override { return ReadFrom(::GetSystemMenu(m_window, FALSE)); }

 private:
  static void AppendTo(HMENU menu, const Menu::Item& item) {
    if (item.separator) {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if (!item.submenu.empty()) {
      // The window menu owns the popup and destroys it with itself.
      HMENU popup = ::CreatePopupMenu();
      if (!popup) return;
      for (const Menu::Item& inner : item.submenu) AppendTo(popup, inner);
      ::AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), Widen(item.text).c_str());
    } else {
      ::AppendMenuW(menu, MF_STRING | (item.checked ? MF_CHECKED : 0u), item.id, Widen(item.text).c_str());
    }
  }
  static std::vector<Menu::Item> ReadFrom(HMENU menu) {
    std::vector<Menu::Item> items;
    const int count = menu ? ::GetMenuItemCount(menu) : 0;
    for (int i = 0; i < count; ++i) {
      wchar_t text[256] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_SUBMENU;
      info.dwTypeData = text;
      info.cch = 255;
      if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
      const bool separator = (info.fType & MFT_SEPARATOR) != 0;
      items.push_back(Menu::Item{separator, separator || info.hSubMenu ? 0u : info.wID,
                                 separator ? std::string() : Narrow(text, info.cch), (info.fState & MFS_CHECKED) != 0,
                                 info.hSubMenu ? ReadFrom(info.hSubMenu) : std::vector<Menu::Item>{}});
    }
    return items;
  }

 private:
  HWND m_window;
};

// The dialog as a dialog of the system's dialog manager.
class Win32Dialog final : public Dialog::Impl {
 public:
  using Impl::Impl;
  // The window goes while this object is still whole, because WM_DESTROY and WM_NCDESTROY come
  // back into it through Proc.
  ~Win32Dialog() override { DestroyWindow(); }

  // A control's window; for those that shorten their text, its one line in the dialog,
  // its tooltip and what it shows.
  struct Handle {
    HWND hwnd = nullptr;
    // The place from the template in client pixels. ShowText starts from it at each change and
    // does not update it.
    RECT line{};
    HWND tip = nullptr;
    // ProgressProc reads this through a pointer stored on the window, so the entry must not move;
    // a std::map leaves its entries in place as others are added.
    std::wstring display;
  };

  HWND Window() const { return m_window; }
  // Null before Attach, after Detach and for an id that was not recorded.
  HWND HandleOf(const Dialog::Control& c) const {
    auto it = m_handles.find(c.Id());
    return it == m_handles.end() ? nullptr : it->second.hwnd;
  }

  bool HasWindow() const override { return m_window != nullptr; }
  bool Live() const override { return m_window != nullptr && !m_destroying; }
  void RunModal() override;
  void CreateModeless() override;
  void DestroyWindow() override {
    if (m_window) ::DestroyWindow(m_window);  // OnDestroy runs in WM_DESTROY
    Detach();
  }
  void End(int result) override {
    if (!m_window) return;
    if (m_inModal)
      ::EndDialog(m_window, result);
    else
      ::ShowWindow(m_window, SW_HIDE);
  }
  void SetCaption(const std::string& text) override {
    if (m_window) ::SetWindowTextW(m_window, Widen(text).c_str());
  }
  void SetIcon(const Icon& icon) override {
    if (!m_window) return;
    ::SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Native::Large(icon)));
    ::SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(Native::Small(icon)));
  }
  bool IsIconic() const override { return m_window && ::IsIconic(m_window); }
  bool IsInFront() const override { return m_window && ::GetForegroundWindow() == m_window && !::IsIconic(m_window); }
  void ShowTaskProgress(TaskState state, int permyriad) override { ShowTaskbarProgress(m_window, state, permyriad); }
  void StartTimer(int id, int milliseconds) override {
    ::SetTimer(m_window, static_cast<UINT_PTR>(id), static_cast<UINT>(milliseconds), nullptr);
  }
  void StopTimer(int id) override {
    if (m_window) ::KillTimer(m_window, static_cast<UINT_PTR>(id));
  }
  void DefaultSysCommand(unsigned id) override {
    if (m_inSysCommand) {
      m_sysDefault = true;  // the dialog manager's default course follows
      return;
    }
    if (m_window) ::DefWindowProcW(m_window, WM_SYSCOMMAND, id, 0);
  }
  void ShowSystemMenu(int screenX, int screenY) override {
    if (!m_window) return;
    HMENU menu = ::GetSystemMenu(m_window, FALSE);
    if (!menu) return;
    const BOOL chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screenX, screenY, 0, m_window, nullptr);
    if (chosen && m_window) ::SendMessageW(m_window, WM_SYSCOMMAND, static_cast<WPARAM>(chosen), 0);
  }

  void ShowText(Dialog::Control& c, const std::string& bytes) override;
  std::string FieldText(const Dialog::Control& c) const override { return Narrow(WindowText(HandleOf(c))); }
  void Enable(Dialog::Control& c, bool enable) override { ::EnableWindow(HandleOf(c), enable ? TRUE : FALSE); }
  bool IsEnabled(const Dialog::Control& c) const override { return ::IsWindowEnabled(HandleOf(c)) != FALSE; }
  void SetReadOnly(Dialog::Control& c, bool readOnly) override {
    ::SendMessageW(HandleOf(c), EM_SETREADONLY, readOnly ? TRUE : FALSE, 0);
  }
  bool IsReadOnly(const Dialog::Control& c) const override {
    return (::GetWindowLongW(HandleOf(c), GWL_STYLE) & ES_READONLY) != 0;
  }
  void Focus(Dialog::Control& c) override {
    // Through the dialog manager, so that the default button follows.
    if (m_window) ::SendMessageW(m_window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(HandleOf(c)), TRUE);
  }
  int ComboAdd(Dialog::Control& c, const std::string& bytes) override {
    const LRESULT index = ::SendMessageW(HandleOf(c), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(bytes).c_str()));
    return index < 0 ? -1 : static_cast<int>(index);
  }
  void ComboReset(Dialog::Control& c) override {
    ::SendMessageW(HandleOf(c), CB_RESETCONTENT, 0, 0);
    if (c.Kind() == ControlKind::DropDownCombo) ::SetWindowTextW(HandleOf(c), L"");
  }
  int ComboCurSel(const Dialog::Control& c) const override {
    return static_cast<int>(::SendMessageW(HandleOf(c), CB_GETCURSEL, 0, 0));
  }
  void ComboSelect(Dialog::Control& c, int index) override {
    ::SendMessageW(HandleOf(c), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  void SetProgress(Dialog::Control& c, int permyriad) override {
    if (::SendMessageW(HandleOf(c), PBM_SETPOS, static_cast<WPARAM>(permyriad), 0) != permyriad)
      AnnounceValue(HandleOf(c));
  }
  int Progress(const Dialog::Control& c) const override {
    return static_cast<int>(::SendMessageW(HandleOf(c), PBM_GETPOS, 0, 0));
  }
  void SetProgressText(Dialog::Control& c, const std::string& text) override;
  std::string Shown(const Dialog::Control& c) const override {
    if (c.Kind() == ControlKind::Progress) return Narrow(m_handles.at(c.Id()).display);
    return Narrow(WindowText(HandleOf(c)));
  }
  std::string ToolTip(const Dialog::Control& c) const override;

  static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // The template is copied to put in the current caption, so that one set before the window
  // existed shows from the start.
  std::vector<uint16_t> Words() const {
    DialogTemplate captioned = Template();
    captioned.caption = Caption();
    return BuildTemplate(captioned);
  }
  void Attach(HWND window);
  void Detach();
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_window = nullptr;
  HFONT m_font = nullptr;  // ours, where the template's font lacks letters of the texts
  std::map<int, Handle> m_handles;
  std::unique_ptr<WindowMenu> m_menu;
  bool m_inModal = false;
  bool m_destroying = false;
  bool m_inSysCommand = false;  // handling WM_SYSCOMMAND now
  bool m_sysDefault = false;    // ... and the default course was asked for
};

bool Dialog::WindowMenuOffersHelp() { return false; }

std::unique_ptr<Dialog::Impl> NewDialogImpl(Dialog& dialog) { return std::make_unique<Win32Dialog>(dialog); }

// The cast relies on NewDialogImpl, which makes a Win32Dialog.
HWND__* Native::Window(const Dialog& dialog) { return static_cast<const Win32Dialog&>(*dialog.m_impl).Window(); }

HWND__* Native::Item(const Dialog& dialog, int id) {
  const Dialog::Control* c = dialog.State(id);
  return c ? static_cast<const Win32Dialog&>(*dialog.m_impl).HandleOf(*c) : nullptr;
}

INT_PTR CALLBACK Win32Dialog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Win32Dialog* self = nullptr;
  // The pointer given at creation arrives with this message; kept in the window's DWLP_USER slot,
  // it serves the later ones.
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Win32Dialog*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
  } else {
    self = reinterpret_cast<Win32Dialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  // WM_SETFONT, for one, arrives before WM_INITDIALOG, when no object is known yet. FALSE leaves
  // such messages to the dialog manager.
  if (!self) return FALSE;
  // Nothing may unwind through the window system: the dialog ends, DoModal throws.
  try {
    // Attach has to come first: HandleMessage calls Init for this same message, and Init may
    // already need the controls' windows.
    if (message == WM_INITDIALOG) self->Attach(hwnd);
    const INT_PTR result = self->HandleMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
      self->Detach();
    }
    return result;
  } catch (...) {
    self->Fail();
    // The window disappears despite the exception, so the handles must still be dropped.
    if (message == WM_NCDESTROY) self->Detach();
    return TRUE;
  }
}

void Win32Dialog::RunModal() {
  InitCommonControlsOnce();
  const std::vector<uint16_t> words = Words();
  // Set before the call because Init runs inside it and may already call End, which must then
  // choose EndDialog.
  m_inModal = true;
  const INT_PTR shown = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr),
                                                  reinterpret_cast<LPCDLGTEMPLATEW>(words.data()),
                                                  OwnerFor(&dialog), Proc, reinterpret_cast<LPARAM>(this));
  m_inModal = false;
  // A dialog can also end with -1 as its own result; Ended tells the two cases apart.
  if (shown == -1 && !Ended()) SetResult(-1);  // the window could not be made
}

void Win32Dialog::CreateModeless() {
  InitCommonControlsOnce();
  const std::vector<uint16_t> words = Words();
  HWND hwnd = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(words.data()),
                                           nullptr, Proc, reinterpret_cast<LPARAM>(this));
  // The template does not make the window visible, so it is shown here. If Init has already ended
  // the dialog, End has hidden it, and showing it would bring it back.
  if (hwnd && !Ended()) ::ShowWindow(hwnd, SW_SHOW);
}

void Win32Dialog::Attach(HWND window) {
  m_window = window;
  m_destroying = false;
  RECT unit{0, 0, 4, 8};
  ::MapDialogRect(window, &unit);
  DialogUnits& units = Units();
  units.baseX = unit.right;
  units.baseY = unit.bottom;

  const DialogTemplate& tmpl = Template();
  // The children come in template order.
  HWND child = ::GetWindow(window, GW_CHILD);
  for (const ControlTemplate& c : tmpl.controls) {
    if (!child) break;
    if (c.kind == ControlKind::Icon) {
      const Icon icon = LoadIcon(std::atoi(c.text.c_str()));
      if (!icon.IsNull()) ::SendMessageW(child, STM_SETICON, reinterpret_cast<WPARAM>(Native::Large(icon)), 0);
    } else if (c.kind == ControlKind::Progress) {
      ::SendMessageW(child, PBM_SETRANGE32, 0, 10000);
    }
    if (IsButton(c)) ::SetWindowSubclass(child, PushButtonProc, 1, 0);
    if (c.id != IDC_STATIC) {
      AddControl(c);
      Handle& handle = m_handles[c.id];
      handle.hwnd = child;
      if (c.kind == ControlKind::Progress || (c.kind == ControlKind::Label && (c.styles & style::PathEllipsis))) {
        ::GetWindowRect(child, &handle.line);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&handle.line), 2);
        handle.tip = AddToolTip(window, child);
        if (c.kind == ControlKind::Label) ::SetWindowSubclass(child, WrappedLabelProc, 1, 0);
      }
      if (c.kind == ControlKind::Progress) {
        ::SetPropW(child, L"VaroText", &handle.display);
        ::SetPropW(child, L"VaroPrevious", reinterpret_cast<HANDLE>(::SetWindowLongPtrW(
                                               child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ProgressProc))));
      }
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
  std::vector<std::wstring> texts{Widen(Caption())};
  for (const ControlTemplate& c : tmpl.controls) texts.push_back(Widen(c.text));
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  if (font && !HasLetters(window, font, texts)) {
    m_font = FittedFont(window, font, tmpl, units, texts);
    if (m_font) {
      for (HWND c = ::GetWindow(window, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    }
  }
  if (!WindowIcon().IsNull()) SetIcon(WindowIcon());
  ExposeToScreenReaders(window);
  m_menu = std::make_unique<WindowMenu>(window);
  SystemMenu().Show(m_menu.get());
  ::DragAcceptFiles(window, TRUE);
}

void Win32Dialog::Detach() {
  // When this runs from WM_NCDESTROY the child windows are gone already, so no control still draws
  // with the font.
  if (m_font) ::DeleteObject(m_font);
  m_font = nullptr;
  // The menu holds a bare pointer to m_menu, so it must let go before the object is freed.
  SystemMenu().Show(nullptr);
  m_menu.reset();
  m_window = nullptr;
  m_handles.clear();
  Detached();
  m_destroying = false;
}

INT_PTR Win32Dialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return Init() ? TRUE : FALSE;
    case WM_COMMAND: {
      const int id = static_cast<int>(static_cast<int16_t>(LOWORD(wParam)));
      const int code = HIWORD(wParam);
      HWND from = reinterpret_cast<HWND>(lParam);
      Dialog::Control* s = State(id);
      if (!from || !s || HandleOf(*s) != from) {
        // A menu, an accelerator, Enter or Escape: a command.
        if (!from || (s == nullptr && code == BN_CLICKED)) Notify(id, BN_CLICKED);
        return TRUE;
      }
      const ControlTemplate& c = *s->tmpl;
      if (IsButton(c)) {
        if (code == BN_CLICKED) Notify(id, BN_CLICKED);
      } else if (c.kind == ControlKind::Edit) {
        if (code == EN_SETFOCUS) Notify(id, code);
        if (code == EN_CHANGE) UserChange(id, code);
      } else if (IsCombo(c)) {
        if (code == CBN_SELCHANGE || code == CBN_EDITCHANGE) UserChange(id, code);
      }
      return TRUE;
    }
    case WM_TIMER:
      Timer(static_cast<int>(wParam));
      return TRUE;
    case WM_SYSCOMMAND: {
      const bool wasIn = m_inSysCommand, wasDefault = m_sysDefault;
      m_inSysCommand = true;
      m_sysDefault = false;
      SysCommand(static_cast<unsigned>(wParam));
      const bool fallThrough = m_sysDefault;
      m_inSysCommand = wasIn;
      m_sysDefault = wasDefault;
      return fallThrough ? FALSE : TRUE;
    }
    case WM_CLOSE:
      // The dialog decides; it ends itself when it closes.
      Close();
      return TRUE;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wParam);
      if (!MayDrop()) {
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
      Drop(paths);
      return TRUE;
    }
    case WM_PAINT: {
      Painter painter(m_window);
      const bool painted = Paint(painter);
      return (painted || painter.Begun()) ? TRUE : FALSE;
    }
    case WM_QUERYDRAGICON:
      // Returned as it stands, not through the message result.
      return reinterpret_cast<INT_PTR>(Native::Large(WindowIcon()));
    case WM_HELP:
      Help();
      return TRUE;
    case WM_CONTEXTMENU: {
      // A right click on the background (labels let it through) opens the window menu, as
      // on Linux; so do Shift+F10 and the Menu key on a control without a menu of its own
      // (buttons and lists pass them up; a field keeps its own menu).
      const bool keyboard = lParam == -1;
      if (!keyboard && reinterpret_cast<HWND>(wParam) != m_window) return FALSE;
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (keyboard) {
        // Under the control the keys were pressed on, or at the client area's corner.
        RECT from{};
        at = POINT{0, 0};
        ::ClientToScreen(m_window, &at);
        if (reinterpret_cast<HWND>(wParam) != m_window && ::GetWindowRect(reinterpret_cast<HWND>(wParam), &from))
          at = POINT{from.left, from.bottom};
      }
      ShowSystemMenu(at.x, at.y);
      return TRUE;
    }
    case WM_DESTROY:
      m_destroying = true;
      Destroying();
      return FALSE;
    default:
      return FALSE;
  }
}

void Win32Dialog::ShowText(Dialog::Control& c, const std::string& bytes) {
  const std::wstring text = Widen(bytes);
  const ControlKind kind = c.Kind();
  Handle& handle = m_handles[c.Id()];
  if (kind == ControlKind::Label && (c.tmpl->styles & style::PathEllipsis)) {
    // Two lines where one is too short, the second in the room above; names shortened
    // where two are too short.
    const int width = handle.line.right - handle.line.left, line = LineHeight(handle.hwnd);
    auto lines = [&](const std::wstring& t) {
      const SIZE need = TextExtent(handle.hwnd, t, width, true);
      return need.cx <= width ? need.cy / line : 100;
    };
    const std::string fitted = FitText(bytes, [&](const std::string& t) { return lines(Widen(t)) <= 2; });
    const std::wstring shown = Widen(fitted);
    RECT r = handle.line;
    if (lines(shown) > 1) r.top -= line;
    ::MoveWindow(handle.hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    ::SetWindowTextW(handle.hwnd, shown.c_str());
    SetToolTip(handle.tip, m_window, handle.hwnd, Widen(ToolTipText(bytes, fitted, c.detail)));
    AnnounceDescription(handle.hwnd, Widen(c.detail));
    AnnounceName(handle.hwnd, text);
  } else if (kind != ControlKind::DropListCombo && kind != ControlKind::Divider && kind != ControlKind::Icon &&
             kind != ControlKind::Progress) {
    ::SetWindowTextW(handle.hwnd, text.c_str());
  }
}

void Win32Dialog::SetProgressText(Dialog::Control& c, const std::string& text) {
  Handle& handle = m_handles[c.Id()];
  RECT client{};
  ::GetClientRect(handle.hwnd, &client);
  const int width = client.right - client.left - 2 * Units().ToPixelsX(4);
  handle.display = Widen(
      FitText(text, c.shorter,
              [&](const std::string& t) { return TextExtent(handle.hwnd, Widen(t), width, false).cx <= width; }));
  SetToolTip(handle.tip, m_window, handle.hwnd, handle.display == Widen(text) ? std::wstring() : Widen(text));
  ::InvalidateRect(handle.hwnd, nullptr, TRUE);
  AnnounceDescription(handle.hwnd, Widen(text));
}

std::string Win32Dialog::ToolTip(const Dialog::Control& c) const {
  const Handle& handle = m_handles.at(c.Id());
  // Controls that do not shorten their text have no tip.
  if (!handle.tip) return {};
  // Room for 4096 characters, a longer tip being cut. The zeros make an unanswered message read as
  // an empty text.
  std::wstring text(4096, L'\0');
  TOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V2_SIZE;
  info.hwnd = m_window;
  info.uId = reinterpret_cast<UINT_PTR>(handle.hwnd);
  info.lpszText = text.data();
  ::SendMessageW(handle.tip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&info));
  return Narrow(text.c_str(), ::wcslen(text.c_str()));
}

}  // namespace varo::platform
