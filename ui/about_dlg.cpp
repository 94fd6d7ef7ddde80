/*
 * Opens the about box from its template, fills in the web and mail addresses and focuses the OK
 * button.
 */
#include "ui/about_dlg.h"

#include "ui/resource.h"
#include "ui/resources.h"
#include "ui/texts.h"

namespace varo {

CAboutDlg::CAboutDlg() : Dialog(AboutTemplate()) {}

bool CAboutDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetItemText(IDC_WEB, text::kWebAddress);
  SetItemText(IDC_MAIL, text::kMailAddress);
  SetItemFocus(platform::IDOK);
  return true;
}

}  // namespace varo
