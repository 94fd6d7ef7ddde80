#include "engine/set_members.h"

#include <sys/stat.h>

#include "engine/failure.h"
#include "engine/naming.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

// How far past the last one found a folder that cannot be listed is searched.
constexpr uint64_t kSearchRun = 0x1000;

bool Stands(const std::string& path) {
  platform::Stat st {};
  return platform::Sys().stat(path.c_str(), &st) == 0;
}

}  // namespace

bool FindMemberAbove(const std::string& folder, const std::string& base, uint64_t index, uint64_t& found) {
  std::vector<std::string> names;
  if (!platform::ListFolder(folder, names)) {
    // A folder that can be entered but not read: look for the next indices one by one.
    for (uint64_t next = index + 1; next <= index + kSearchRun && next > index; ++next) {
      platform::Stat st {};
      if (platform::Sys().stat((folder + FragmentFileName(base, next)).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found = next;
        return true;
      }
    }
    return false;
  }
  bool any = false;
  for (const auto& name : names) {
    const FragmentName parsed = ParseFragmentName(name);
    if (parsed.indexed && platform::SameFolderName(parsed.base, base) && parsed.index > index &&
        (!any || parsed.index < found)) {
      found = parsed.index;
      any = true;
    }
  }
  return any;
}

std::vector<uint64_t> MembersOf(const std::string& folder, const std::string& base, uint64_t from) {
  std::vector<uint64_t> members;
  std::vector<std::string> names;
  if (platform::ListFolder(folder, names)) {
    for (const auto& name : names) {
      const FragmentName parsed = ParseFragmentName(name);
      if (parsed.indexed && platform::SameFolderName(parsed.base, base)) members.push_back(parsed.index);
    }
    return members;
  }
  uint64_t last = from;
  for (uint64_t index = 0; index <= last + kSearchRun; ++index) {
    if (!Stands(folder + FragmentFileName(base, index))) continue;
    members.push_back(index);
    if (index > last) last = index;
  }
  return members;
}

std::string UnrecordedMemberText(const std::string& folder, const std::string& base, const std::string& listPath,
                                 uint64_t listed) {
  // A list cut short after its last line leaves the very next one: asked first.
  uint64_t beyond = listed;
  if (!Stands(folder + FragmentFileName(base, beyond)) && !(listed > 0 && FindMemberAbove(folder, base, listed - 1, beyond)))
    return {};
  return UnlistedText(folder + FragmentFileName(base, beyond), listPath);
}

}  // namespace varo
