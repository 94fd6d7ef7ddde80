#include "ui/browse_folder.h"

#include "platform/path.h"

namespace varo {

void CBrowseFolder::OnInitDone() {
  // The name field holds a placeholder: never ask about it, never test it.
  SetConfirmOverwrite(false);
  OnFolderChange();
}

void CBrowseFolder::OnFolderChange() {
  constexpr char sep = platform::kPathSeparator;
  m_strFolder.clear();
  m_strFolder = GetFolderPath();
  // A drive's root loses its backslash ("C:"); the root "/" keeps its slash, since an
  // empty folder would mean the current one.
  if (m_strFolder.size() > 1 && m_strFolder.back() == sep) m_strFolder.pop_back();
  const bool endsInSeparator = !m_strFolder.empty() && m_strFolder.back() == sep;
  SetControlText(platform::kFileNameField, m_strFolder + (endsInSeparator ? "" : std::string(1, sep)) + "...");
}

}  // namespace varo
