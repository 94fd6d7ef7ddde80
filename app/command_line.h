#pragma once
// The command line: options, and the batch arguments laid out for the dialog.
#include <cstdint>
#include <string>
#include <vector>

namespace varo {

// The arguments of the whole command line where the system hands it over as one text
// (Windows), program name first. The name is skipped, quoted or not, with the characters
// up to the first one above the blank; the arguments are then separated by blanks (the
// space only) in any number. Double quotes enclose blanks
// that belong to an argument and are not part of it; a backslash is an ordinary
// character, so "D:\" is the folder D:\.
std::vector<std::string> CommandLineWords(const std::string& text);

// The batch arguments in the dialog's layout, built from separate arguments.
struct BatchArguments {
  std::vector<char> buffer;
  int32_t offsets[4] = {0, 0, 0, 0};
};
// file [folder [size [unit]]]: with the file alone the folder is the file's own; with a
// size and no unit the size is in bytes unless it carries its unit ("100m"); without a
// size, "-" in floppies. A unit in gigabytes goes with the size, in megabytes.
BatchArguments LayOutArguments(const std::vector<std::string>& args);

// The unit index for the first byte of a unit argument.
int UnitIndexForLetter(char letter);

struct CommandLine {
  enum Mode { Interactive, Batch, Open, Verify, Repair, Help, Version, UsageError, SpillStdin, JoinStdout };
  Mode mode = Interactive;
  std::vector<std::string> args;  // batch arguments, or the file to open or verify
  bool checksums = true;          // false with --no-checksum
  int recovery = -1;              // --recovery N; -1 when not given
  bool sync = true;               // false with --no-sync
  // --in-window, for starts from a file manager where no terminal shows anything: a
  // failed batch run keeps its window, --verify shows its outcome in a window.
  bool inWindow = false;
  // --in-place: a join takes the fragments into the first one where they lie, removing
  // each once it is in.
  bool inPlace = false;
  std::string error;              // for a usage error
  std::string name;               // --name NAME: the set's name for a split of standard input
};
// Options may stand anywhere among the arguments, up to "--"; a batch run takes up to
// four arguments. "-" as the file is standard input (with --name); --stdout FRAGMENT
// joins onto standard output.
CommandLine ParseArguments(int argc, const char* const* argv);

// Why a batch run's arguments cannot be right, said before anything opens: a folder
// given as the file, a file or nothing at all where the folder goes. Empty when none.
std::string BatchRefusal(const std::vector<std::string>& args);
// What is wrong with a batch run's size whatever the file, with the reason ("Incorrect
// value: unknown unit \"x\" ..."), for a usage error; empty when nothing is. What only
// the file can tell (more parts than bytes) the dialog says.
std::string SizeProblem(const std::vector<std::string>& args);

std::string UsageText();
std::string VersionText();

}  // namespace varo
