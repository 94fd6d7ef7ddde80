#pragma once
#include "window/dialog_template.h"

namespace varo {

// Registers the program's icons and strings with the window layer; idempotent.
void RegisterResources();

const platform::DialogTemplate& SplitterTemplate();
const platform::DialogTemplate& AboutTemplate();

}  // namespace varo
