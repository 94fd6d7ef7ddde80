// The program: a window for interactive use, a one-shot batch run with arguments.
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console.h"
#include "app/splitter_app.h"
#include "engine/verify.h"
#include "platform/program.h"
#include "ui/texts.h"
#include "window/message_box.h"

namespace {

// --verify's lines in a window, for a start from a file manager's menu; printed as well,
// for a terminal there may be.
// Lines of --verify the window shows from the start, and the last ones it always shows.
constexpr uint64_t kWindowLines = 30;
constexpr size_t kSummaryLines = 2;

int ShowVerifyOutcome(const std::string& lines, int status) {
  using namespace varo::platform;
  WindowSystem windows;
  std::string error;
  if (!windows.Start(false, error)) {
    WriteError("varo: " + error + "\n");
    return status;
  }
  MessageBox(nullptr, lines, varo::text::kCaption, MB_OK | (status == 0 ? MB_ICONINFORMATION : MB_ICONWARNING));
  return status;
}

}  // namespace

int varo::platform::ProgramMain(const ProgramArguments& arguments) {
  const std::vector<std::string> words = arguments.isText ? CommandLineWords(arguments.text) : arguments.words;
  std::vector<const char*> argv{"varo"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  const CommandLine command = ParseArguments(static_cast<int>(argv.size()), argv.data());
  switch (command.mode) {
    case CommandLine::Help:
      WriteOutput(UsageText());
      return 0;
    case CommandLine::Version:
      WriteOutput(VersionText());
      return 0;
    case CommandLine::Verify: {
      if (!command.inWindow)
        return VerifySet(command.args.front(), 0, [](const std::string& line) { WriteOutput(line + "\n"); });
      // The window shows the first lines and the summary: millions would not be read there.
      std::string out;
      std::vector<std::string> last;
      uint64_t lines = 0;
      const int status = VerifySet(command.args.front(), 0, [&](const std::string& line) {
        WriteOutput(line + "\n");
        if (++lines <= kWindowLines) {
          out += line + "\n";
          return;
        }
        last.push_back(line);
        if (last.size() > kSummaryLines) last.erase(last.begin());
      });
      if (lines > kWindowLines + kSummaryLines) out += "...\n";
      for (const std::string& line : last) out += line + "\n";
      return ShowVerifyOutcome(out, status);
    }
    case CommandLine::Repair:
      return RepairSet(command.args.front(), [](const std::string& line) { WriteOutput(line + "\n"); });
    case CommandLine::SpillStdin:
    case CommandLine::JoinStdout:
      return RunStreamCommand(command);
    case CommandLine::UsageError:
      WriteError("varo: " + command.error + "\nTry 'varo --help'.\n");
      return 2;
    default:
      break;
  }
  if (command.mode == CommandLine::Batch) {
    // Said as the batch run's outcome, as when the dialog refuses: nothing started.
    const std::string refusal = BatchRefusal(command.args);
    if (!refusal.empty()) {
      WriteOutput(refusal + "\n");
      return 2;
    }
    const std::string problem = SizeProblem(command.args);
    if (!problem.empty()) {
      WriteError("varo: " + problem + "\nTry 'varo --help'.\n");
      return 2;
    }
  }

  WindowSystem windows;
  std::string error;
  if (!windows.Start(command.mode == CommandLine::Batch, error)) {
    WriteError("varo: " + error +
               "\nA batch run needs none: varo FILE [FOLDER [SIZE [UNIT]]] (see varo --help).\n");
    return 2;
  }
  CSplitterApp theApp;
  // Nobody can answer a dialog there: a batch run that starts nothing ends.
  return theApp.InitInstance(command, windows.Unattended());
}
