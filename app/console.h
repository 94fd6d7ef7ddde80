#pragma once
// The command line's runs beyond the dialog's batch form, carried out here over the
// engine with no window system: --verify, --repair, a split of standard input and a join
// onto standard output.
#include <string>

#include "app/command_line.h"

namespace varo {

// Runs a Verify, Repair, SpillStdin or JoinStdout command; returns the exit status.
int RunConsoleCommand(const CommandLine& command);

// --verify of the set that `path` belongs to, printed line by line as it is told; its exit
// status. Where `window` is given it gets what a window shows of it: the first lines and
// the summary, as millions would not be read there.
int RunVerify(const std::string& path, std::string* window);

// Bytes per fragment for a split of a stream: SIZE and UNIT as for a file, the floppy
// by default; none, with the reason, where no length can be worked out without the
// input's (a number of parts) or the figure is wrong.
bool StreamPartSize(const std::vector<std::string>& args, uint64_t& partSize, std::string& refusal);

}  // namespace varo
