#pragma once
// The folder chooser: the window system's own where it has one; otherwise a save dialog
// that shows "<folder>/..." in its name field and yields the folder it was showing,
// whatever the name field holds.
#include <string>
#include <vector>

#include "window/file_dialog.h"

namespace varo {

class CBrowseFolder : public platform::FileDialog {
 public:
  CBrowseFolder(bool openDialog, std::string title, std::vector<platform::FileFilter> filters)
      : FileDialog(openDialog, std::move(title), std::move(filters)) {
    PickFolder();
  }
  ~CBrowseFolder() override = default;

  // The folder shown, without a trailing slash except for the root "/".
  std::string m_strFolder;

 protected:
  void OnInitDone() override;
  void OnFolderChange() override;
};

}  // namespace varo
