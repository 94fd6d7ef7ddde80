#include "ui/browse_folder.h"

#include "platform/file.h"

namespace varo {

void CBrowseFolder::OnInitDone() {
  // The name field holds a placeholder: never ask about it, never test it.
  SetConfirmOverwrite(false);
  OnFolderChange();
}

void CBrowseFolder::OnFolderChange() {
  m_strFolder.clear();
  m_strFolder = GetFolderPath();
  // The root keeps its slash: an empty folder would mean the current one.
  m_strFolder = platform::WithoutTrailingSeparator(m_strFolder);
  SetControlText(platform::kFileNameField, m_strFolder == "/" ? "/..." : m_strFolder + "/...");
}

}  // namespace varo
