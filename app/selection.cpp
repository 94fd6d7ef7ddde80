/*
 * Reduces a list of selected files to the sets behind them: each file is mapped to the member to
 * run on, that member yields a key, and only the first file with a given key is kept.
 */
#include "app/selection.h"

#include <memory>

#include "engine/member_set.h"
#include "engine/plan.h"
#include "platform/file.h"
#include "platform/system.h"

namespace varo {

std::string SetFileFor(const std::string& file) {
  const MemberSet set = SetOfChecksumFile(file);
  return set ? set.MemberPath(0) : file;
}

std::vector<SelectedSet> SelectedSets(const std::vector<std::string>& files) {
  std::vector<SelectedSet> sets;
  for (const std::string& file : files) {
    const std::string member = SetFileFor(file);
    // Built from member 0, so two volumes of one set agree whichever was selected.
    const std::string key =
        RecogniseSet(member)
            ? platform::AbsolutePath(platform::FolderOf(SetOf(member)->MemberPath(0))) + "\n" + SetOf(member)->OutputName()
            : platform::AbsolutePath(member);
    bool known = false;
    for (const SelectedSet& set : sets) known = known || platform::SameFolderName(set.key, key);
    if (!known) sets.push_back({member, key});
  }
  return sets;
}

}  // namespace varo
