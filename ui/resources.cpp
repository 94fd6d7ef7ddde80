/*
 * Supplies the window layer with the program's icon, its about string and the layouts of its two
 * dialogs. Icon and string are looked up by number, so they must be registered before they are
 * loaded; the splitter dialog does so in its constructor, ahead of loading its icon. Each layout
 * is built at its first request and shared from then on.
 */
#include "ui/resources.h"

#include <string>

#include "window/resources.h"
#include "ui/resource.h"
#include "ui/texts.h"

#include "ui/icons/mainframe_16.xpm"
#include "ui/icons/mainframe_32.xpm"

namespace varo {

using platform::ControlKind;
namespace style = platform::style;

void RegisterResources() {
  platform::RegisterIcon(IDR_MAINFRAME, platform::Icon::FromXpm(mainframe_32_xpm, mainframe_16_xpm));
  // The splitter dialog extends its window menu only if this string loads non-empty; without it
  // the media, recovery and help entries would go too.
  platform::RegisterString(IDS_ABOUTBOX, text::kAboutItem);
}

// The lambda runs once, at the first call, even if threads race for it; callers share one constant
// object.
const platform::DialogTemplate& SplitterTemplate() {
  static const platform::DialogTemplate t = [] {
    platform::DialogTemplate d;
    d.caption = text::kCaption;
    // The progress bar under the status line adds its height.
    d.cx = 196;
    // The bar ends at 131 + 8 = 139, which leaves 7 units below it, the same margin as at the
    // sides.
    d.cy = 138 + 8;
    d.fontFace = "MS Sans Serif";
    d.pointSize = 8;
    d.minimizeBox = true;
    const unsigned tab = style::TabStop;
    // Only the source field and its button start usable; the other inputs start disabled or
    // read-only. The size row is packed with gaps of 4: field 7 to 57, list 61 to 122, button 126
    // to 189, so widening one means moving its neighbours.
    d.controls = {
        {IDC_BROWSE_SOURCE, ControlKind::PushButton, text::kBrowse, 173, 26, 16, 14, tab, text::kChooseFileName},
        {IDC_SOURCE, ControlKind::Edit, "", 7, 26, 162, 12, tab | style::AutoScroll, text::kSourceName},
        {IDC_BROWSE_FOLDER, ControlKind::PushButton, text::kBrowse, 173, 62, 16, 14, tab | style::Disabled,
         text::kChooseFolderName},
        {IDC_FOLDER, ControlKind::DropDownCombo, "", 7, 63, 161, 68, tab | style::Disabled | style::VScroll,
         text::kFolderName},
        // Wide enough for the widest figure shown ("999999.999") in the fonts that stand in
        // for the template's; the unit list moves along, the button gives the room.
        {IDC_SIZE, ControlKind::Edit, "", 7, 95, 50, 12, tab | style::ReadOnly, text::kSizeName},
        {IDC_UNIT, ControlKind::DropListCombo, "", 61, 95, 61, 62, tab | style::Disabled, text::kUnitName},
        {IDC_START, ControlKind::DefPushButton, text::kCut, 126, 94, 63, 15, tab | style::Disabled},
        {platform::IDC_STATIC, ControlKind::Label, text::kFileLabel, 7, 14, 25, 11, style::Group},
        {platform::IDC_STATIC, ControlKind::Label, text::kFolderLabel, 7, 51, 57, 11, style::Group},
        {platform::IDC_STATIC, ControlKind::Divider, "", 7, 84, 182, 2, 0},
        {IDC_STATUS, ControlKind::Label, "", 9, 121, 176, 9, style::Group | style::PathEllipsis},
        {IDC_PROGRESS, ControlKind::Progress, "", 7, 131, 182, 8, 0},
    };
    return d;
  }();
  return t;
}

const platform::DialogTemplate& AboutTemplate() {
  static const platform::DialogTemplate t = [] {
    platform::DialogTemplate d;
    d.caption = text::kAboutCaption;
    d.cx = 217;
    d.cy = 70;
    d.fontFace = "MS Sans Serif";
    d.pointSize = 8;
    // The icon control names its picture by number in its text: "128", the number the icon is
    // registered under.
    const std::string icon = std::to_string(IDR_MAINFRAME);
    // The addresses look like labels; their text can be selected, not changed.
    const unsigned address = style::ReadOnly | style::NoBorder | style::TabStop | style::AutoScroll;
    // The mail field lies below the button, which ends at 7 + 14 = 21, so it can run to 65 + 145 =
    // 210, the button's own right edge.
    d.controls = {
        {platform::IDC_STATIC, ControlKind::Icon, icon, 10, 20, 20, 20, 0},
        {platform::IDC_STATIC, ControlKind::Label, text::kAboutVersion, 40, 10, 119, 8, style::NoPrefix | style::Group},
        {platform::IDC_STATIC, ControlKind::Label, text::kAboutText, 40, 44, 119, 24, style::Group},
        {platform::IDOK, ControlKind::DefPushButton, text::kAboutOk, 164, 7, 46, 14, style::Group | style::TabStop},
        {platform::IDC_STATIC, ControlKind::Label, text::kAboutWeb, 40, 21, 21, 8, style::NoPrefix},
        {platform::IDC_STATIC, ControlKind::Label, text::kAboutMail, 40, 32, 21, 8, style::NoPrefix},
        {IDC_WEB, ControlKind::Edit, "", 65, 21, 78, 12, address},
        {IDC_MAIL, ControlKind::Edit, "", 65, 32, 145, 12, address},
    };
    return d;
  }();
  return t;
}

}  // namespace varo
