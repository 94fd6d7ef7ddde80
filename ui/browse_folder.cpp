#include "ui/browse_folder.h"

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
  if (m_strFolder.size() > 1 && m_strFolder.back() == '/') m_strFolder.pop_back();
  SetControlText(platform::kFileNameField, m_strFolder == "/" ? "/..." : m_strFolder + "/...");
}

}  // namespace varo
