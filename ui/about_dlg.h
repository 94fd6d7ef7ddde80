/*
 * An about box that sets its own texts on opening.
 */
#pragma once
#include "window/dialog.h"

namespace varo {

class CAboutDlg : public platform::Dialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override = default;

 protected:
  bool OnInitDialog() override;
};

}  // namespace varo
