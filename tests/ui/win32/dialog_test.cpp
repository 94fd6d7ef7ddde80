// The main dialog's cases for Win32 alone: the system's own windows (the window menu and
// its right click, the About box, the folder chooser with its drive roots), GDI's measure
// of every text, and fields that do not scroll sideways, so that typing stops at their
// width.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "tests/ui/operation_fixture.h"
#include "tests/window/win32/win32_window_test_util.h"
#include "ui/about_dlg.h"
#include "ui/figures.h"
#include "ui/resources.h"
#include "ui/texts.h"
#include "window/win32/native.h"
#include "window/win32/script_text.h"

namespace varo::test {
namespace {

// One folder in the history: the field is too narrow to type a long path into it.
class Win32Dialog : public DialogFixture {
 protected:
  void SetUp() override {
    MakeFolder(dir / "out");
    WriteFile(dir / "varo.mru", dir / "out" + "\n");
    Open();
  }
  HWND W() { return dlg.Window(); }
  HWND Item(int id) { return dlg.Item(id); }
};

TEST_F(Win32Dialog, TypingStopsAtTheFieldsWidthAndWhatItShowsIsWhatIsRead) {
  WriteFile(dir / "s.bin", Pattern(3000));
  ChooseSource(dir / "s.bin");
  // Typing stops at the field's width, whatever the temporary folder's name; the history
  // gives its folder whole.
  const std::string typed = dir / "a folder whose name is longer than the field is wide";
  Retype(IDC_FOLDER, typed);
  EXPECT_LT(Text(IDC_FOLDER).size(), typed.size());
  driver::PickNextFolder(dlg);
  EXPECT_EQ(Text(IDC_FOLDER), dir / "out");
  EXPECT_EQ(MaskOf(dlg), MASK_SPILL_READY & 0x7F);
  // A figure too long for the size field: what it shows is what is read.
  PickUnit(UNIT_BYTE);
  const std::string figure = "104857600000000000";
  Retype(IDC_SIZE, figure);
  const std::string shown = Text(IDC_SIZE);
  EXPECT_LT(shown.size(), figure.size());
  EXPECT_EQ(shown, figure.substr(0, shown.size()));
  EXPECT_EQ(dlg.m_panel.ComputePartSize(), std::optional<uint64_t>(std::stoull(shown)));
}

// Contrast of two colours as the accessibility guidelines count it: 1 to 21.
double Contrast(COLORREF a, COLORREF b) {
  auto luminance = [](COLORREF c) {
    auto channel = [](int value) {
      const double v = value / 255.0;
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(GetRValue(c)) + 0.7152 * channel(GetGValue(c)) + 0.0722 * channel(GetBValue(c));
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The bar's text in a scheme of high contrast (white on black, the selection cyan with
// black text), as the system draws it into a picture of the window: over the filled part
// and over the rest it stands out from what it is drawn on.
TEST_F(Win32Dialog, TheBarsTextStaysReadableInHighContrastColours) {
  const int roles[] = {COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT};
  const COLORREF scheme[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255), RGB(0, 255, 255), RGB(0, 0, 0)};
  COLORREF before[std::size(roles)];
  for (size_t i = 0; i < std::size(roles); ++i) before[i] = ::GetSysColor(roles[i]);
  ASSERT_TRUE(::SetSysColors(static_cast<int>(std::size(roles)), roles, scheme));
  struct Restore {
    const int* roles;
    const COLORREF* colours;
    ~Restore() { ::SetSysColors(6, roles, colours); }
  } restore{roles, before};

  HWND bar = Item(IDC_PROGRESS);
  dlg.SetProgress(IDC_PROGRESS, 1, 2);
  dlg.SetProgressText(IDC_PROGRESS, "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");
  RECT r{};
  ::GetClientRect(bar, &r);
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP picture = ::CreateCompatibleBitmap(screen, r.right, r.bottom);
  ::ReleaseDC(nullptr, screen);
  HGDIOBJ old = ::SelectObject(dc, picture);
  ::SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  // The colour that covers most of each half is what the text is drawn on there.
  const int width = r.right;
  for (const auto& [from, to] : {std::pair{2, width / 2 - 2}, std::pair{width / 2 + 2, width - 2}}) {
    std::map<COLORREF, int> counts;
    for (int y = 2; y < r.bottom - 2; ++y)
      for (int x = from; x < to; ++x) ++counts[::GetPixel(dc, x, y)];
    ASSERT_FALSE(counts.empty());
    const COLORREF ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    int readable = 0;
    for (const auto& [colour, count] : counts)
      if (Contrast(colour, ground) >= 4.5) readable += count;
    EXPECT_GT(readable, 0) << "no text that stands out between x " << from << " and " << to;
  }
  ::SelectObject(dc, old);
  ::DeleteObject(picture);
  ::DeleteDC(dc);
}

// The bar here is too narrow for a long list's name: it gives way, the counts stay.
TEST_F(Win32Dialog, TheBarShortensTheListsNameAndKeepsTheCounts) {
  const std::string name = "фильм-с-очень-длинным-названием-из-отпуска.bin";
  WriteFile(dir / name, Pattern(3000));
  ChooseSource(dir / name);
  PickUnit(UNIT_BYTE);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  EXPECT_NE(dlg.ShownText(IDC_PROGRESS).find("3 fragments, 2 recovery files"), std::string::npos)
      << dlg.ShownText(IDC_PROGRESS);
  Remove(dir / name);
  ChooseSource(dir / (name + ".@0"));
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Verified 3 fragments against " + name + ".@sha256");
  EXPECT_EQ(dlg.ItemToolTip(IDC_PROGRESS), "Verified 3 fragments against " + name + ".@sha256");
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS).rfind("Verified 3 fragments against ", 0), 0u);
  EXPECT_NE(dlg.ShownText(IDC_PROGRESS), dlg.ProgressText(IDC_PROGRESS));
}

// Closes the About box once it is up, as the user would with Escape, noting what it shows.
struct AboutSeen {
  bool shown = false;
  std::wstring caption, web, mail;
} g_about;

void CALLBACK CloseAbout(HWND, UINT, UINT_PTR timer, DWORD) {
  // The modal loop shows the box once its queue is empty: until then, wait.
  HWND about = VisibleThreadWindow([](HWND w) { return TextOf(w) == L"О программе Varo 2.1"; });
  if (!about) return;
  ::KillTimer(nullptr, timer);
  g_about.shown = true;
  g_about.caption = TextOf(about);
  g_about.web = TextOf(::GetDlgItem(about, IDC_WEB));
  g_about.mail = TextOf(::GetDlgItem(about, IDC_MAIL));
  // To the focused control; while another program is in front, to the button.
  HWND focus = ::GetFocus();
  if (!focus || !::IsChild(about, focus)) focus = ::GetDlgItem(about, platform::IDOK);
  ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
}

TEST_F(Win32Dialog, TheWindowMenusAboutItemOpensTheAboutBox) {
  HMENU menu = ::GetSystemMenu(W(), FALSE);
  const int count = ::GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  EXPECT_EQ(::GetMenuItemID(menu, count - 1), IDM_ABOUTBOX);
  EXPECT_EQ(::GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);

  // Any command 16 to 31 opens it.
  for (WPARAM command : {WPARAM{IDM_ABOUTBOX}, WPARAM{IDM_ABOUTBOX + 15}}) {
    SCOPED_TRACE(command);
    g_about = {};
    ::SetTimer(nullptr, 0, 20, CloseAbout);
    ModalWithDeadline([&] {
      ::SendMessageW(W(), WM_SYSCOMMAND, command, 0);
      return 0;
    });
    EXPECT_TRUE(g_about.shown);
    EXPECT_EQ(g_about.web, platform::Widen(text::kWebAddress));
    EXPECT_EQ(g_about.mail, platform::Widen(text::kMailAddress));
  }
  EXPECT_FALSE(dlg.IsEnded());
}

// Every text of a dialog, drawn with the font its control really uses, inside its control,
// and every control inside the client area: nothing is cut off.
void ExpectTextsFit(HWND dialog) {
  RECT client{};
  ::GetClientRect(dialog, &client);
  for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    const std::wstring kind = ClassOf(c), shown = TextOf(c);
    SCOPED_TRACE(platform::Narrow(kind + L" \"" + shown + L"\""));
    RECT at{};
    ::GetWindowRect(c, &at);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
    EXPECT_TRUE(at.left >= 0 && at.top >= 0 && at.right <= client.right && at.bottom <= client.bottom)
        << "control at " << at.left << "," << at.top << "-" << at.right << "," << at.bottom << " outside the client area "
        << client.right << "x" << client.bottom;
    const LONG s = StyleOf(c);
    const bool label = kind == L"Static" && ((s & SS_TYPEMASK) == SS_LEFT || (s & SS_TYPEMASK) == SS_LEFTNOWORDWRAP);
    if (shown.empty() || !(label || kind == L"Button" || kind == L"Edit")) continue;
    RECT inside{};
    ::GetClientRect(c, &inside);
    // What the control leaves for its text: a button its frame, an edit field its margins.
    const int room = inside.right - (kind == L"Button" ? 6 : kind == L"Edit" ? 4 : 0);
    HDC dc = ::GetDC(c);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(c, WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    ::GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    RECT need{0, 0, room, 0};
    UINT format = DT_CALCRECT | DT_EXPANDTABS;
    if (label && (s & SS_TYPEMASK) == SS_LEFT) format |= DT_WORDBREAK;
    if (label && (s & SS_NOPREFIX)) format |= DT_NOPREFIX;
    if (!label) format |= DT_SINGLELINE | DT_NOPREFIX;
    ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &need, format);
    ::SelectObject(dc, old);
    ::ReleaseDC(c, dc);
    const int lines = 1 + static_cast<int>(std::count(shown.begin(), shown.end(), L'\n'));
    EXPECT_LE(need.right, room) << "too wide in " << platform::Narrow(face) << " " << metrics.tmHeight << " px";
    EXPECT_LE(need.bottom, inside.bottom) << "too high in " << platform::Narrow(face) << " " << metrics.tmHeight
                                          << " px";
    // Each line on a line of its own, none wrapped.
    if (label) {
      EXPECT_EQ(need.bottom, lines * metrics.tmHeight) << platform::Narrow(face);
    }
  }
}

TEST(AboutBox, EveryLineIsWholeInsideItsControlAndTheClientArea) {
  RegisterResources();
  CAboutDlg about;
  about.Create();
  ASSERT_NE(about.Window(), nullptr);
  Pump(about.Window());
  EXPECT_EQ(TextOf(::GetDlgItem(about.Window(), IDC_WEB)), platform::Widen(text::kWebAddress));
  ExpectTextsFit(about.Window());
  about.Destroy();
}

TEST_F(Win32Dialog, EveryTextIsWholeInsideItsControl) { ExpectTextsFit(W()); }

// The fitting checks run again in a prefix at 144 DPI (scaled.sh): they must really run there.
TEST(Screen, HasTheDpiThePrefixSets) {
  const char* expected = std::getenv("VARO_EXPECT_DPI");
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  EXPECT_EQ(dpi, expected ? std::atoi(expected) : 96);
}

// Plays the user on the window menu that a right click opened: notes its items, takes the
// last one (About) with the keys, then closes the About box as above.
struct RightClickSeen {
  std::vector<std::wstring> items;
  std::vector<UINT> ids;
  bool about = false;
} g_rightClick;

void CALLBACK PlayWindowMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  if (!g_rightClick.items.empty()) {
    CloseAbout(nullptr, 0, timer, 0);
    g_rightClick.about = g_about.shown;
    return;
  }
  HWND popup = VisibleThreadWindow([](HWND w) { return ClassOf(w) == L"#32768"; });
  if (!popup) return;
  constexpr UINT kGetMenu = 0x01E1;  // the menu a popup window shows
  HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(popup, kGetMenu, 0, 0));
  for (int i = 0; menu && i < ::GetMenuItemCount(menu); ++i) {
    wchar_t label[128] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(i), label, 128, MF_BYPOSITION);
    g_rightClick.items.push_back(label);
    g_rightClick.ids.push_back(::GetMenuItemID(menu, i));
  }
  if (g_rightClick.items.empty()) g_rightClick.items.push_back(L"(no items)");
  // Up from no selection is the last item; Enter takes it.
  ::PostMessageW(popup, WM_KEYDOWN, VK_UP, 1);
  ::PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 1);
}

TEST_F(Win32Dialog, ARightClickOnTheBackgroundOpensTheWindowMenuWithTheAboutItem) {
  // Beside the folder's label, where no control is.
  RECT spot{120, 52, 0, 0};
  ::MapDialogRect(W(), &spot);
  ASSERT_EQ(::ChildWindowFromPointEx(W(), POINT{spot.left, spot.top}, CWP_SKIPINVISIBLE), W());
  g_rightClick = {};
  g_about = {};
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, PlayWindowMenu);
  ModalWithDeadline([&] {
    ::PostMessageW(W(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(spot.left, spot.top));
    ::PostMessageW(W(), WM_RBUTTONUP, 0, MAKELPARAM(spot.left, spot.top));
    PumpUntil([] { return g_rightClick.about; }, W());
    return 0;
  });
  ::KillTimer(nullptr, timer);
  ASSERT_GE(g_rightClick.items.size(), 2u) << "no window menu opened";
  EXPECT_EQ(g_rightClick.items.back(), platform::Widen(text::kAboutItem));
  EXPECT_EQ(g_rightClick.ids.back(), IDM_ABOUTBOX);
  EXPECT_TRUE(g_rightClick.about) << "the About item did not open the About box";
  EXPECT_FALSE(dlg.IsEnded());
}

void CALLBACK EndMenuLate(HWND, UINT, UINT_PTR, DWORD) { ::EndMenu(); }

// The window menu without a mouse: the Menu key and Shift+F10 on a button, and Alt+Space,
// as the system's keyboard handling turns them into messages.
TEST_F(Win32Dialog, TheKeysOpenTheWindowMenu) {
  const struct {
    const char* keys;
    std::function<void(HWND)> press;
  } cases[] = {
      {"Shift+F10",
       [](HWND at) {
         BYTE keys[256] = {};
         ::GetKeyboardState(keys);
         keys[VK_SHIFT] = 0x80;
         ::SetKeyboardState(keys);
         ::PostMessageW(at, WM_SYSKEYDOWN, VK_F10, 1);
         ::PostMessageW(at, WM_SYSKEYUP, VK_F10, 1 | (3u << 30));
       }},
      // What the system makes of either, where the keys do not reach it as keys.
      {"the Menu key", [](HWND at) { ::PostMessageW(at, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(at), -1); }},
      {"Alt+Space", [](HWND at) { ::PostMessageW(at, WM_SYSCHAR, L' ', 1 | (1u << 29)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Focus(IDC_BROWSE_SOURCE);
    g_rightClick = {};
    g_about = {};
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, PlayWindowMenu);
    // A menu that never gets its keys is closed, so that the test fails instead of hanging.
    const UINT_PTR rescue = ::SetTimer(nullptr, 0, 15000, EndMenuLate);
    ModalWithDeadline([&] {
      c.press(Item(IDC_BROWSE_SOURCE));
      PumpUntil([] { return g_rightClick.about; }, W());
      return 0;
    });
    ::KillTimer(nullptr, rescue);
    ::KillTimer(nullptr, timer);
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    keys[VK_SHIFT] = 0;
    ::SetKeyboardState(keys);
    ASSERT_GE(g_rightClick.items.size(), 2u) << "no window menu opened";
    EXPECT_EQ(g_rightClick.ids.back(), IDM_ABOUTBOX);
    EXPECT_TRUE(g_rightClick.about) << "the About item did not open the About box";
  }
  EXPECT_FALSE(dlg.IsEnded());
}

// What a screen reader hears during a split: the status line's names and the bar's values,
// through the system's events, and the outcome read whole.
std::vector<std::pair<DWORD, HWND>> g_heard;
void CALLBACK Heard(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  if (object == OBJID_CLIENT && child == CHILDID_SELF) g_heard.emplace_back(event, hwnd);
}

TEST_F(Win32Dialog, AScreenReaderHearsTheStatusLineAndTheBarChange) {
  WriteFile(dir / "s.bin", Pattern(3000));
  ChooseSource(dir / "s.bin");
  PickUnit(0);
  Retype(IDC_SIZE, "1000");
  g_heard.clear();
  HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, Heard,
                                         ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  Click(IDC_START);
  const auto heard = [&](DWORD event, int id) {
    return std::count(g_heard.begin(), g_heard.end(), std::make_pair(event, Item(id)));
  };
  const bool done = WaitFor([&] { return Status() == text::kComplete && heard(EVENT_OBJECT_NAMECHANGE, IDC_STATUS) >= 2; },
                            20000);
  ::UnhookWinEvent(hook);
  ASSERT_TRUE(done) << "status \"" << Status() << "\", " << g_heard.size() << " events heard";
  EXPECT_EQ(driver::AccessibleOf(dlg, IDC_STATUS).name, text::kComplete);
  EXPECT_GE(heard(EVENT_OBJECT_VALUECHANGE, IDC_PROGRESS), 1);
  EXPECT_GE(heard(EVENT_OBJECT_DESCRIPTIONCHANGE, IDC_PROGRESS), 1);
}

// Plays the user in the system's file dialog once it is up: each step acts on the dialog
// and says whether it is done; the next runs at the next tick.
struct ChooserScript {
  std::wstring title;
  std::vector<std::function<bool(HWND)>> steps;
  size_t next = 0;
} g_script;

void CALLBACK PlayChooser(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND found = VisibleThreadWindow([](HWND w) { return TextOf(w) == g_script.title; });
  if (!found) return;
  if (g_script.next < g_script.steps.size() && g_script.steps[g_script.next](found)) ++g_script.next;
  if (g_script.next == g_script.steps.size()) ::KillTimer(nullptr, timer);
}

HWND NameField(HWND chooser) {
  HWND field = ::GetDlgItem(chooser, 0x480);
  return field ? field : ::GetDlgItem(chooser, 0x47C);
}

void ClickOk(HWND chooser) {
  ::PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(platform::IDOK, platform::BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(chooser, platform::IDOK)));
}

class FolderChooser : public Win32Dialog {
 protected:
  void SetUp() override {
    Win32Dialog::SetUp();
    wchar_t previous[MAX_PATH + 1];
    ::GetCurrentDirectoryW(MAX_PATH + 1, previous);
    m_previous = previous;
    ASSERT_TRUE(::SetCurrentDirectoryW(Wide(dir / "out").c_str()));
    WriteFile(dir / "a.bin", Pattern(10));
    Retype(IDC_SOURCE, dir / "a.bin");
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(m_previous.c_str());
    Win32Dialog::TearDown();
  }
  // Presses the folder's "..." button and plays the steps in the chooser.
  void Browse(std::vector<std::function<bool(HWND)>> steps) {
    g_script = ChooserScript{platform::Widen(text::kFolderTitle), std::move(steps), 0};
    ::SetTimer(nullptr, 0, 20, PlayChooser);
    ModalWithDeadline([&] {
      Click(IDC_BROWSE_FOLDER);
      return 0;
    });
    EXPECT_EQ(g_script.next, g_script.steps.size()) << "the chooser closed before the user was done";
  }
  std::wstring m_previous;
};

// The folder the system's dialog shows now.
std::wstring FolderShown(HWND chooser) {
  wchar_t folder[MAX_PATH * 2] = {};
  ::SendMessageW(chooser, CDM_GETFOLDERPATH, MAX_PATH * 2, reinterpret_cast<LPARAM>(folder));
  return folder;
}

TEST_F(FolderChooser, ConfirmingAtOnceYieldsTheFolderItOpenedIn) {
  // It opens at the folder in the field (the source's), not at the current one (out).
  ASSERT_EQ(Text(IDC_FOLDER), dir.Path());
  std::wstring opened, shown;
  Browse({[&](HWND chooser) {
    opened = FolderShown(chooser);
    shown = TextOf(NameField(chooser));
    ClickOk(chooser);
    return true;
  }});
  ASSERT_EQ(opened, Wide(dir.Path()));
  EXPECT_EQ(shown, opened + L"\\...");
  EXPECT_EQ(Text(IDC_FOLDER), platform::Narrow(opened));
  EXPECT_EQ(MaskOf(dlg), MASK_SPILL_READY & 0x7F);
}

TEST_F(FolderChooser, ADrivesRootYieldsTheDriveWithoutABackslashAndTypedNamesAreNotUsed) {
  const std::wstring parent = Wide(dir.Path()), out = Wide(dir / "out");
  std::wstring inParent, inOut, atRoot;
  // The user types a folder and confirms, which moves the dialog there; the name field
  // shows the folder again each time.
  auto moveTo = [](const std::wstring& folder, std::wstring& seen) {
    return [&seen, folder](HWND chooser) {
      if (seen.empty()) {
        seen = L"?";
        ::SetWindowTextW(NameField(chooser), folder.c_str());
        ClickOk(chooser);
        return false;
      }
      std::wstring want = folder;
      if (want.back() == L'\\') want.pop_back();
      if (TextOf(NameField(chooser)) != want + L"\\...") return false;
      seen = TextOf(NameField(chooser));
      return true;
    };
  };
  // It opens at the folder in the field: the drive's root, so that each move changes the
  // folder.
  Retype(IDC_FOLDER, "C:\\");
  Browse({moveTo(parent, inParent), moveTo(out, inOut), moveTo(L"C:\\", atRoot), [&](HWND chooser) {
            ::SetWindowTextW(NameField(chooser), L"typed.txt");  // not used
            ClickOk(chooser);
            return true;
          }});
  EXPECT_EQ(inParent, parent + L"\\...");
  EXPECT_EQ(inOut, out + L"\\...");
  EXPECT_EQ(atRoot, L"C:\\...");
  EXPECT_EQ(Text(IDC_FOLDER), "C:");
}

TEST_F(FolderChooser, CancellingLeavesTheFieldAsItWas) {
  // Typed (the field stops at its width: a short name, in the current folder), not there.
  Retype(IDC_FOLDER, "gone\\deeper");
  const std::string before = Text(IDC_FOLDER);
  std::wstring opened;
  Browse({[&](HWND chooser) {
    opened = FolderShown(chooser);
    ::PostMessageW(chooser, WM_COMMAND, platform::IDCANCEL, 0);
    return true;
  }});
  // Nothing of the typed name is there: opened at the newest folder of the history;
  // cancelled, the field keeps what was typed.
  EXPECT_EQ(opened, Wide(dir / "out"));
  EXPECT_EQ(before, "gone\\deeper");
  EXPECT_EQ(Text(IDC_FOLDER), before);
}

// A control's pixels as 0xRRGGBB, read from a device context.
std::vector<uint32_t> Read(HDC from, int x, int y, int width, int height) {
  HDC memory = ::CreateCompatibleDC(from);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP picture = ::CreateDIBSection(from, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, picture);
  ::BitBlt(memory, 0, 0, width, height, from, x, y, SRCCOPY);
  ::GdiFlush();
  std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits),
                               static_cast<const uint32_t*>(bits) + static_cast<size_t>(width) * height);
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  ::SelectObject(memory, old);
  ::DeleteObject(picture);
  ::DeleteDC(memory);
  return pixels;
}
// What `draw` paints on a picture of that size, filled with `background` first.
std::vector<uint32_t> Drawn(HWND control, int width, int height, COLORREF background,
                                   const std::function<void(HDC)>& draw) {
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP picture = ::CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ oldPicture = ::SelectObject(memory, picture);
  RECT all{0, 0, width, height};
  HBRUSH brush = ::CreateSolidBrush(background);
  ::FillRect(memory, &all, brush);
  ::DeleteObject(brush);
  HGDIOBJ oldFont = ::SelectObject(memory, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  ::SetBkMode(memory, TRANSPARENT);
  draw(memory);
  ::SelectObject(memory, oldFont);
  std::vector<uint32_t> pixels = Read(memory, 0, 0, width, height);
  ::SelectObject(memory, oldPicture);
  ::DeleteObject(picture);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}
// The columns from the first to the last that hold a pixel unlike `background`; with
// `darker`, only pixels darker than it count (a greyed text's letters, not its light
// embossing).
int InkWidth(const std::vector<uint32_t>& pixels, int width, uint32_t background, bool darker = false) {
  const auto green = [](uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); };
  int first = width, last = -1;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] == background || (darker && green(pixels[i]) > green(background) - 32)) continue;
    const int x = static_cast<int>(i % static_cast<size_t>(width));
    first = std::min(first, x);
    last = std::max(last, x);
  }
  return last < first ? 0 : last - first + 1;
}

// What the screen shows, read back from it. Only where Wine draws on a screen (on_screen.sh,
// in an English and a Russian prefix); the tests' own prefix draws nowhere.
class OnScreen : public Win32Dialog {
 protected:
  void SetUp() override {
    if (!std::getenv("VARO_ON_SCREEN")) GTEST_SKIP() << "no screen to read: on_screen.sh runs these";
    Win32Dialog::SetUp();
  }
  // The control's pixels on the screen once everything asked for is painted, as 0xRRGGBB.
  std::vector<uint32_t> Pixels(HWND control, int& width, int& height, int settleMs = 300) {
    driver::Idle(dlg, settleMs);
    RECT at{};
    ::GetWindowRect(control, &at);
    width = at.right - at.left;
    height = at.bottom - at.top;
    HDC screen = ::GetDC(nullptr);
    std::vector<uint32_t> pixels = Read(screen, at.left, at.top, width, height);
    ::ReleaseDC(nullptr, screen);
    return pixels;
  }
};

// A repaired Build's two lines, after a status of two lines before it: the screen shows
// the lines the status line lays out, not the label's own drawing over them.
TEST_F(OnScreen, TheStatusLineShowsBothLinesOfARepairedBuild) {
  const std::string name = "фильм-из-отпуска.mkv";
  const std::string data = Pattern(5000);
  WriteFile(dir / name, data);
  ChooseSource(dir / name);
  PickUnit(0);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  Remove(dir / name);
  Remove(dir / (name + ".@3"));
  // Twice: the second time the line has its two lines' place already.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) Remove(dir / name);
    ChooseSource(dir / (name + ".@sha256"));
    Click(IDC_START);
    ASSERT_TRUE(WaitDone(1 + run));
    const std::string shown = dlg.ShownText(IDC_STATUS);
    ASSERT_EQ(shown.rfind("Repaired ", 0), 0u) << shown;
    HWND label = Item(IDC_STATUS);
    int width = 0, height = 0;
    const std::vector<uint32_t> seen = Pixels(label, width, height);
    const uint32_t background = seen.front();
    const std::wstring text = TextOf(label);
    const std::vector<uint32_t> expected =
        Drawn(label, width, height, RGB(background >> 16, (background >> 8) & 0xFF, background & 0xFF), [&](HDC dc) {
          TEXTMETRICW metrics{};
          ::GetTextMetricsW(dc, &metrics);
          int y = 0;
          for (const std::wstring& line : platform::WrapLines(dc, text, width)) {
            platform::DrawScriptLine(dc, 0, y, line);
            y += metrics.tmHeight;
          }
        });
    ASSERT_GT(InkWidth(expected, width, background), 0);
    size_t differ = 0;
    for (size_t i = 0; i < seen.size(); ++i) differ += seen[i] != expected[i];
    EXPECT_EQ(differ, 0u) << "of " << seen.size() << " pixels, showing \"" << shown << "\"";
  }
}

// A disabled button's text whole, its last letter as wide as the enabled text draws it
// (Wine cut the bowl of "ь" off in the program's window: "Разрезатı").
TEST_F(OnScreen, TheDisabledButtonShowsItsWholeText) {
  HWND button = Item(IDC_START);
  ASSERT_FALSE(::IsWindowEnabled(button));
  ASSERT_EQ(TextOf(button), L"Разрезать");
  const auto expectWhole = [&] {
    int width = 0, height = 0;
    const std::vector<uint32_t> seen = Pixels(button, width, height, 30);
    // The face inside the frame.
    const int frame = 4;
    const uint32_t face = seen[static_cast<size_t>(height / 2) * width + frame];
    std::vector<uint32_t> inside;
    for (int y = frame; y < height - frame; ++y)
      for (int x = frame; x < width - frame; ++x) inside.push_back(seen[static_cast<size_t>(y) * width + x]);
    const std::vector<uint32_t> whole = Drawn(button, width, height, RGB(255, 255, 255), [&](HDC dc) {
      RECT all{0, 0, width, height};
      ::DrawTextW(dc, L"Разрезать", -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    });
    EXPECT_GE(InkWidth(inside, width - 2 * frame, face, true), InkWidth(whole, width, 0xFFFFFF, true));
  };
  {
    SCOPED_TRACE("as the window shows it first");
    expectWhole();
  }
  {
    // The dialog manager gives the default look to the focused "..." and takes it back.
    SCOPED_TRACE("after the focus was on the chooser's button");
    Focus(IDC_BROWSE_SOURCE);
    Focus(IDC_SOURCE);
    expectWhole();
  }
}

// Started from the Start menu, the current folder is the program's own: the system's file
// dialog opens at the newest folder of the history instead, and once a file was picked,
// where it was picked.
TEST_F(FolderChooser, TheFileChooserOfAnEmptyFieldOpensAtTheHistoryThenWhereAFileWasPicked) {
  MakeFolder(dir / "picked");
  WriteFile(dir / "picked/b.bin", Pattern(10));
  ASSERT_TRUE(::SetCurrentDirectoryW(Wide(dir / "picked").c_str()));
  Retype(IDC_SOURCE, "");
  std::vector<std::wstring> opened;
  auto browse = [&](const std::wstring& pick) {
    g_script = ChooserScript{platform::Widen(text::kSourceTitle), {[&opened, pick](HWND chooser) {
                               opened.push_back(FolderShown(chooser));
                               if (pick.empty()) {
                                 ::PostMessageW(chooser, WM_COMMAND, platform::IDCANCEL, 0);
                               } else {
                                 ::SetWindowTextW(NameField(chooser), pick.c_str());
                                 ClickOk(chooser);
                               }
                               return true;
                             }},
                             0};
    ::SetTimer(nullptr, 0, 20, PlayChooser);
    ModalWithDeadline([&] {
      Click(IDC_BROWSE_SOURCE);
      return 0;
    });
    EXPECT_EQ(g_script.next, g_script.steps.size()) << "the chooser did not come up";
  };
  browse(L"");
  ASSERT_TRUE(::SetCurrentDirectoryW(Wide(dir / "out").c_str()));
  browse(Wide(dir / "picked/b.bin"));
  EXPECT_EQ(Text(IDC_SOURCE), dir / "picked/b.bin");
  Retype(IDC_SOURCE, "");
  browse(L"");
  EXPECT_EQ(opened, (std::vector<std::wstring>{Wide(dir / "out"), Wide(dir / "out"), Wide(dir / "picked")}));
}

}  // namespace
}  // namespace varo::test

