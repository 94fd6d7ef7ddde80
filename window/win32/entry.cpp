// The program's entry point on Windows. The arguments the runtime would split would be in
// the ANSI code page, so the program takes the system's own text of its command line.
#include <exception>

#include "window/program.h"
#include "platform/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {
void AttachStandardOutput();
}  // namespace varo::platform

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  varo::platform::AttachStandardOutput();
  varo::platform::ProgramArguments arguments;
  arguments.isText = true;
  // The services' form: a name the system allows but UTF-16 does not still opens.
  arguments.text = varo::platform::win32::Narrow(GetCommandLineW());
  try {
    return varo::platform::ProgramMain(arguments);
  } catch (const std::exception& error) {
    varo::platform::WriteError(std::string("varo: ") + error.what() + "\n");
  } catch (...) {
    varo::platform::WriteError("varo: unexpected failure\n");
  }
  return 1;
}
