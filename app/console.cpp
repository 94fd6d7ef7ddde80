/*
 * Runs the commands that work without the dialog: checking or repairing a set, splitting standard
 * input and joining onto standard output. RunConsoleCommand picks one by mode and returns its exit
 * status. The two stream commands refuse bad arguments with 2 before any data moves, then set up a
 * COperation, let a stop request cancel it, and report through Outcome. While they run, a second
 * thread polls the operation and prints what it is waiting for.
 */
#include "app/console.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "app/selection.h"
#include "engine/checksum_file.h"
#include "engine/failure.h"
#include "engine/operation.h"
#include "engine/piped.h"
#include "engine/verify.h"
#include "platform/file.h"
#include "platform/path.h"
#include "window/program.h"
#include "platform/sys.h"
#include "platform/system.h"
#include "ui/figures.h"
#include "ui/media.h"
#include "ui/texts.h"

namespace varo {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;

// Makes a prefix to which a file name can be appended. The empty folder stays empty, meaning the
// current one; a separator added to it would point at the root.
std::string AsFolder(const std::string& folder) {
  if (folder.empty() || folder.back() == platform::kPathSeparator || folder.back() == '/') return folder;
  return folder + platform::kPathSeparator;
}

int Usage(const std::string& error) {
  platform::WriteError("varo: " + error + "\nTry 'varo --help'.\n");
  return 2;
}

bool IsFolder(const std::string& path) {
  platform::Stat info{};
  return platform::Sys().stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A recovery of -1 means the option was not given and leaves the operation's own default. Without
// the test the cast would turn it into a huge count.
void Configure(COperation& op, const CommandLine& command) {
  op.SetChecksums(command.checksums);
  if (command.recovery >= 0) op.SetRecovery(static_cast<unsigned>(command.recovery));
  op.SetSync(command.sync);
  op.SetResume(command.resume);
}

// Tells what the run waits for besides its data ("Waiting for another run on ..."), as
// the window's status line does, while it lives.
class ActivityLines {
 public:
  ActivityLines(const COperation& op, void (*say)(const std::string&)) : m_thread([this, &op, say] {
      std::string told;
      // Held except while waiting, so the destructor cannot go on in the middle of a line being
      // told.
      std::unique_lock lock(m_mutex);
      while (!m_stop) {
        const std::string now = op.Activity();
        if (!now.empty() && now != told) say(now + "\n");
        // Remembers the empty text too, so the same wait is told again if it returns after a
        // pause.
        told = now;
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
      }
    }) {}
  ~ActivityLines() {
    {
      // m_stop is set under the lock so that the thread sees it before its next wait or is woken
      // from the current one. After the join no more lines can come.
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  // Declared last, so the mutex, the condition and m_stop exist before the thread that uses them
  // starts.
  std::thread m_thread;
};

int Outcome(const PipedRun& run, void (*say)(const std::string&)) {
  if (run.code == 0) {
    if (!run.note.empty()) say(run.note + "\n");
    say(std::string(text::kComplete) + "\n");
    return 0;
  }
  say(run.text + "\n");
  return 1;
}

int SpillStdin(const CommandLine& command) {
  uint64_t partSize = 0;
  std::string refusal;
  if (!StreamPartSize(command.args, partSize, refusal)) {
    platform::WriteOutput(refusal + "\n");
    return 2;
  }
  if (platform::StreamIsTerminal(kStdin))
    return Usage("standard input is a terminal: give the data through a pipe, as in\n"
                 "  tar c DIR | varo - FOLDER SIZE UNIT --name DIR.tar");
  const std::string& folder = command.args[1];
  if (!folder.empty() && !IsFolder(folder)) {
    platform::Stat info{};
    // Asks again only to word the refusal: something that is no folder, or nothing at all.
    const bool stands = platform::Sys().stat(folder.c_str(), &info) == 0;
    platform::WriteOutput((stands ? "'" + folder + "' is a file, not a folder" : std::string(text::kFolderNotFound) + ": " + folder) + "\n");
    return 2;
  }
  COperation op;
  Configure(op, command);
  platform::PrepareDataStream(kStdin);
  // The callback refers to op, so stop is declared after it and destroyed before it.
  platform::StopRequests stop([&op] { op.Cancel(); });
  platform::WriteOutput(std::string(text::kSpillInProgress) + "\n");
  const std::string destination = AsFolder(folder);
  PipedRun run;
  {
    // Lives in its own block: its thread has ended before Outcome writes, which keeps the outcome
    // the last line.
    ActivityLines activity(op, platform::WriteOutput);
    run = SpillFromStream(op, kStdin, command.name, destination, partSize);
  }
  return Outcome(run, platform::WriteOutput);
}

int JoinStdout(const CommandLine& command) {
  if (platform::StreamIsTerminal(kStdout))
    return Usage("standard output is a terminal: send the joined file to a file or a program, as in\n"
                 "  varo --stdout FRAGMENT | tar x");
  // ParseArguments lets --stdout through with exactly one file, so front() exists. A missing file
  // is not refused here but left to JoinToStream.
  const std::string& fragment = command.args.front();
  platform::Stat info{};
  if (platform::Sys().stat(fragment.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    platform::WriteError("'" + fragment + "' is a folder, not a file\n");
    return 2;
  }
  COperation op;
  Configure(op, command);
  platform::PrepareDataStream(kStdout);
  platform::StopRequests stop([&op] { op.Cancel(); });
  // Standard output carries the data: every line goes to standard error.
  platform::WriteError(std::string(text::kBuildInProgress) + "\n");
  PipedRun run;
  {
    ActivityLines activity(op, platform::WriteError);
    run = JoinToStream(op, fragment, kStdout, [](const std::string& line) { platform::WriteError(line + "\n"); });
  }
  return Outcome(run, platform::WriteError);
}

}  // namespace

// Sets partSize only when it returns true. With "-", "dir" and "100m" the unit starts as 1 and
// becomes 1048576 from the figure's own suffix; with no size at all it is a floppy.
bool StreamPartSize(const std::vector<std::string>& args, uint64_t& partSize, std::string& refusal) {
  std::string size = args.size() > 2 ? args[2] : std::string();
  const std::string unit = args.size() > 3 ? args[3] : std::string();
  const int64_t named = unit.empty() ? -2 : UnitOfLetter(unit[0]);  // by its first letter
  int64_t unitBytes = args.size() > 3 ? (named == -2 ? -1 : named) : args.size() > 2 ? 1 : FLOPPY_SIZE;
  // A medium's name, as for a file.
  if (const Medium* medium = args.size() == 3 ? MediumNamed(size) : nullptr) {
    size = medium->figure;
    unitBytes = kUnits[medium->unit].bytes;
  }
  if (const std::optional<Figure> figure = ReadFigureText(size); figure && figure->unitBytes >= 0)
    unitBytes = figure->unitBytes;
  // Zero stands for a number of parts, whether written as "4 p" or "4p".
  if (unitBytes == 0) {
    refusal = std::string(text::kIncorrectValue) +
              ": a number of parts needs the input's length, which standard input does not tell; give the size "
              "of a fragment (b, k, m, g or f)";
    return false;
  }
  // The figure is ignored for floppies: "3f" gives fragments of one floppy, not three.
  if (unitBytes == FLOPPY_SIZE) {
    partSize = static_cast<uint64_t>(FLOPPY_SIZE);
    return true;
  }
  const std::optional<uint64_t> bytes = PartSizeFor(size, unitBytes, 0, refusal);
  if (!bytes || *bytes == 0) {
    if (refusal.empty()) refusal = text::kIncorrectValue;
    return false;
  }
  partSize = *bytes;
  return true;
}

namespace {

// Lines of --verify the window shows from the start, and the last ones it always shows.
constexpr uint64_t kWindowLines = 30;
constexpr size_t kSummaryLines = 2;

}  // namespace

// Prints every line; with a window it also collects them there, shortened to the first lines and
// the summary. window may be null.
int RunVerify(const std::string& path, std::string* window) {
  const auto say = [&](const std::string& line) {
    platform::WriteOutput(line + "\n");
    if (window) *window += line + "\n";
  };
  const std::string member = SetFileFor(path);
  // Left unchanged by SetFileFor although its name is a checksum file's.
  if (member == path && !OutputOfChecksumFile(platform::FileNameOf(path)).empty()) {
    // A checksum file by its name, but with nothing of its set beside it.
    say(DisplayName(path) + text::kNoVolumesBeside);
    return VERIFY_NO_LIST;
  }
  std::vector<std::string> last;
  uint64_t lines = 0;
  const int status = VerifySet(member, 0, [&](const std::string& line) {
    platform::WriteOutput(line + "\n");
    if (!window) return;
    if (++lines <= kWindowLines) {
      *window += line + "\n";
      return;
    }
    last.push_back(line);
    if (last.size() > kSummaryLines) last.erase(last.begin());
  });
  if (!window) return status;
  if (lines > kWindowLines + kSummaryLines) *window += "...\n";
  for (const std::string& line : last) *window += line + "\n";
  return status;
}

// Needs at least one word in args. Any mode without a case of its own is run as a join onto
// standard output, so the caller must pass only modes meant for the console.
int RunConsoleCommand(const CommandLine& command) {
  switch (command.mode) {
    case CommandLine::Verify:
      return RunVerify(command.args.front(), nullptr);
    case CommandLine::Repair:
      return RepairSet(SetFileFor(command.args.front()),
                       [](const std::string& line) { platform::WriteOutput(line + "\n"); });
    case CommandLine::SpillStdin:
      return SpillStdin(command);
    default: {
      CommandLine join = command;
      join.args.front() = SetFileFor(join.args.front());
      return JoinStdout(join);
    }
  }
}

}  // namespace varo
