/*
 * Keeps icons and strings by number in one process-wide table. One mutex guards both maps, and
 * loads return copies, so no caller holds a reference into a map. Registering an id again replaces
 * its entry; an unknown id loads as an empty icon or string.
 */
#include "window/resources.h"

#include <map>
#include <mutex>

namespace varo::platform {

namespace {
struct Table {
  std::mutex mutex;
  std::map<int, Icon> icons;
  std::map<int, std::string> strings;
};
Table& Resources() {
  // Built on first use, so it exists however early a caller registers.
  static Table table;
  return table;
}
}  // namespace

void RegisterIcon(int id, const Icon& icon) {
  std::lock_guard<std::mutex> lock(Resources().mutex);
  Resources().icons[id] = icon;
}

Icon LoadIcon(int id) {
  std::lock_guard<std::mutex> lock(Resources().mutex);
  auto it = Resources().icons.find(id);
  return it == Resources().icons.end() ? Icon() : it->second;
}

void RegisterString(int id, const std::string& text) {
  std::lock_guard<std::mutex> lock(Resources().mutex);
  Resources().strings[id] = text;
}

std::string LoadString(int id) {
  std::lock_guard<std::mutex> lock(Resources().mutex);
  auto it = Resources().strings.find(id);
  return it == Resources().strings.end() ? std::string() : it->second;
}

}  // namespace varo::platform
