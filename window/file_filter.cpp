#include "window/file_filter.h"

#include <sys/stat.h>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo::platform {

namespace {
bool IsFolder(const std::string& path) {
  Stat info{};
  return !path.empty() && Sys().stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

std::string NearestFolder(const std::string& wanted) {
  std::string folder = WithoutTrailingSeparator(wanted);
  // A name without a folder, or a folder gone: the one above, as far as it goes.
  while (!folder.empty() && !IsFolder(folder)) {
    const std::string above = WithoutTrailingSeparator(FolderOf(folder));
    if (above == folder) break;
    folder = above;
  }
  return IsFolder(folder) ? folder : std::string();
}

std::string StartFolder(const std::string& wanted) {
  const std::string folder = NearestFolder(wanted);
  return folder.empty() ? CurrentFolder() : folder;
}

}  // namespace varo::platform
