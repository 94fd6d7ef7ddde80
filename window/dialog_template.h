#pragma once
// What every window backend shares: dialog templates in dialog units, the standard
// identifiers, the notification and window-menu codes the dialog logic relies on.
#include <string>
#include <vector>

namespace varo::platform {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDC_STATIC = -1;

// Notification codes.
constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;
constexpr int CBN_EDITCHANGE = 5;
constexpr int EN_SETFOCUS = 0x0100;
constexpr int EN_CHANGE = 0x0300;

// Window-menu commands of the layer itself; the low four bits of a command are the layer's.
constexpr unsigned SC_MINIMIZE = 0xF020;
constexpr unsigned SC_CLOSE = 0xF060;
// The standard help request.
constexpr int ID_HELP = 57670;

enum class ControlKind {
  PushButton,
  DefPushButton,
  Edit,           // one-line edit field
  DropDownCombo,  // editable field with a list
  DropListCombo,  // list only
  Label,
  Divider,        // horizontal line
  Icon,           // the dialog's icon
  Progress,
};

namespace style {
constexpr unsigned Disabled = 0x01;
constexpr unsigned ReadOnly = 0x02;
constexpr unsigned NoBorder = 0x04;
constexpr unsigned TabStop = 0x08;
constexpr unsigned Group = 0x10;
constexpr unsigned NoPrefix = 0x20;      // '&' in a label is shown, not a mnemonic
// A label whose text is too long for its line takes a second line in the room above it;
// what two lines cannot hold is shortened in its names (FitText); the whole text is then
// its tooltip.
constexpr unsigned PathEllipsis = 0x40;
constexpr unsigned VScroll = 0x80;
constexpr unsigned AutoScroll = 0x100;   // an edit field scrolls sideways; without, typing stops at its width
}  // namespace style

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string text;
  int x, y, cx, cy;  // dialog units
  unsigned styles = 0;
  // What assistive technology calls the control, where its own text does not say (an
  // edit field, a list, a "..." button); empty: the window system's own name.
  std::string accessibleName = {};
};

// An entry of a dialog's window menu.
struct MenuItem {
  bool separator;
  unsigned id;
  std::string text;
  bool checked = false;
  // A submenu's own items; an item with any opens them instead of sending its id.
  std::vector<MenuItem> submenu = {};
};

struct DialogTemplate {
  std::string caption;
  int cx = 0, cy = 0;  // dialog units
  std::string fontFace;
  int pointSize = 8;
  bool minimizeBox = false;
  std::vector<ControlTemplate> controls;
};

// Pixels per dialog unit, from the dialog font: x by the average width of the Latin
// letters over 4, y by the font height over 8.
struct DialogUnits {
  int baseX = 0;
  int baseY = 0;
  int ToPixelsX(int units) const { return (units * baseX + 2) / 4; }
  int ToPixelsY(int units) const { return (units * baseY + 4) / 8; }
};

// Where an icon is drawn centred in a minimised window's client area (truncating division).
struct Point {
  int x, y;
};
inline Point IconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  // C++ integer division truncates toward zero, as the rule wants.
  return Point{(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

}  // namespace varo::platform
