// The program's entry point on Linux: the arguments one by one, as given.
#include "window/program.h"
#include "window/qt/sanitizer_hooks.h"

namespace varo::platform {
// The program's own name, for the window system's application object.
extern const char* g_programName;
}  // namespace varo::platform

int main(int argc, char** argv) {
  varo::platform::ProgramArguments arguments;
  if (argc > 0) varo::platform::g_programName = argv[0];
  for (int i = 1; i < argc; ++i) arguments.words.emplace_back(argv[i]);
  return varo::platform::ProgramMain(arguments);
}
