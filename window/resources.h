#pragma once
// Program resources by identifier: icons and strings, registered by the program at start.
#include <string>

#include "window/dialog.h"

namespace varo::platform {

void RegisterIcon(int id, const Icon& icon);
// A null icon when none is registered under the identifier.
Icon LoadIcon(int id);

void RegisterString(int id, const std::string& text);
// Empty when none is registered.
std::string LoadString(int id);

}  // namespace varo::platform
