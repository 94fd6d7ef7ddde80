// The program: a window for interactive use, a one-shot batch run with arguments.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/console.h"
#include "app/selection.h"
#include "app/splitter_app.h"
#include "platform/run_claim.h"
#include "platform/sys.h"
#include "window/program.h"
#include "ui/texts.h"
#include "window/message_box.h"
#include "window/task.h"

namespace {

// How long a run whose window has closed by itself lets its last notice be read.
constexpr int kNoticeReading = 30000;

using varo::platform::WriteError;
using varo::platform::WriteOutput;

// --verify's lines in a window, for a start from a file manager's menu.
int ShowVerifyOutcome(varo::platform::WindowSystem& windows, bool& started, const std::string& lines, int status) {
  using namespace varo::platform;
  std::string error;
  if (!started && !windows.Start(false, error)) {
    WriteError("varo: " + error + "\n");
    return status;
  }
  started = true;
  MessageBox(nullptr, lines, varo::text::kCaption, MB_OK | (status == 0 ? MB_ICONINFORMATION : MB_ICONWARNING));
  return status;
}

// A start from a menu on several selected files: each set once, in turn, and a set that
// another such start already works on is left to it. Explorer starts one process per
// selected file, so a claim is kept a little beyond a quick run for those still starting.
class SelectionRuns {
 public:
  SelectionRuns(const char* what, const std::vector<std::string>& files)
      : m_what(what), m_sets(varo::SelectedSets(files)) {}
  ~SelectionRuns() {
    if (!m_firstClaim) return;
    const auto until = *m_firstClaim + std::chrono::duration<double>(varo::platform::SiblingStartSeconds());
    if (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  }
  const std::vector<varo::SelectedSet>& Sets() const { return m_sets; }
  // Whether this process runs on set `i`: false when another holds it.
  bool Claim(size_t i) {
    m_claims.emplace_back(std::make_unique<varo::platform::RunClaim>());
    if (!m_claims.back()->Take(std::string(m_what) + "\n" + m_sets[i].key)) return false;
    if (!m_firstClaim) m_firstClaim = std::chrono::steady_clock::now();
    return true;
  }
  // The worst of the runs' exit statuses.
  int Add(int status) { return m_status = std::max(m_status, status); }
  int Status() const { return m_status; }

 private:
  const char* m_what;
  std::vector<varo::SelectedSet> m_sets;
  std::vector<std::unique_ptr<varo::platform::RunClaim>> m_claims;
  std::optional<std::chrono::steady_clock::time_point> m_firstClaim;
  int m_status = 0;
};

bool IsFolder(const std::string& path) {
  varo::platform::Stat info{};
  return varo::platform::Sys().stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Said as the batch run's outcome, as when the dialog refuses: nothing started. -1 when
// the run may start.
int RefusedBatch(const std::vector<std::string>& args) {
  using namespace varo;
  const std::string refusal = BatchRefusal(args);
  if (!refusal.empty()) {
    WriteOutput(refusal + "\n");
    return 2;
  }
  const std::string problem = SizeProblem(args);
  if (!problem.empty()) {
    WriteError("varo: " + problem + "\nTry 'varo --help'.\n");
    return 2;
  }
  return -1;
}

}  // namespace

namespace {

// The window for the command line, or its batch run, until it closes.
int RunWindow(const varo::CommandLine& command) {
  using namespace varo;
  platform::WindowSystem windows;
  std::string error;
  if (!windows.Start(command.mode == CommandLine::Batch, error)) {
    WriteError("varo: " + error +
               "\nA batch run needs none: varo FILE [FOLDER [SIZE [UNIT]]] (see varo --help).\n");
    return 2;
  }
  CSplitterApp theApp;
  // Nobody can answer a dialog there: a batch run that starts nothing ends.
  const int status = theApp.InitInstance(command, windows.Unattended());
  platform::FinishNotices(command.mode == CommandLine::Batch ? kNoticeReading : 0);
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
      if (!command.inWindow) return RunConsoleCommand(command);
      SelectionRuns runs("verify", command.args);
      WindowSystem windows;
      bool started = false;
      for (size_t i = 0; i < runs.Sets().size(); ++i) {
        if (!runs.Claim(i)) continue;
        std::string out;
        const int status = RunVerify(runs.Sets()[i].member, &out);
        runs.Add(ShowVerifyOutcome(windows, started, out, status));
      }
      return runs.Status();
    }
    case CommandLine::Repair:
    case CommandLine::SpillStdin:
    case CommandLine::JoinStdout:
      return RunConsoleCommand(command);
    case CommandLine::UsageError:
      WriteError("varo: " + command.error + "\nTry 'varo --help'.\n");
      return 2;
    default:
      break;
  }
  // A file manager's Join: the selected files, or one file and the folder to join into.
  const bool selection = command.mode == CommandLine::Batch && command.inWindow &&
                         !(command.args.size() == 2 && IsFolder(command.args[1]));
  if (command.mode == CommandLine::Batch && !selection) {
    CommandLine run = command;
    if (run.inWindow) run.args.front() = SetFileFor(run.args.front());
    if (const int refused = RefusedBatch(run.args); refused >= 0) return refused;
    return RunWindow(run);
  }
  if (!selection) return RunWindow(command);
  SelectionRuns runs("join", command.args);
  WindowSystem windows;
  bool started = false;
  for (size_t i = 0; i < runs.Sets().size(); ++i) {
    if (!runs.Claim(i)) continue;
    CommandLine run = command;
    run.args = {runs.Sets()[i].member};
    if (const int refused = RefusedBatch(run.args); refused >= 0) {
      runs.Add(refused);
      continue;
    }
    std::string error;
    if (!started && !windows.Start(true, error)) {
      WriteError("varo: " + error + "\n");
      return runs.Add(2);
    }
    started = true;
    CSplitterApp theApp;
    runs.Add(theApp.InitInstance(run, windows.Unattended()));
  }
  if (started) platform::FinishNotices(kNoticeReading);
  return runs.Status();
}
