#pragma once
// The command line's runs over standard streams: a split of standard input and a join
// onto standard output, carried out here over the engine, with no window system.
#include "app/command_line.h"

namespace varo {

// Runs a SpillStdin or JoinStdout command; returns the exit status.
int RunStreamCommand(const CommandLine& command);

// Bytes per fragment for a split of a stream: SIZE and UNIT as for a file, the floppy
// by default; none, with the reason, where no length can be worked out without the
// input's (a number of parts) or the figure is wrong.
bool StreamPartSize(const std::vector<std::string>& args, uint64_t& partSize, std::string& refusal);

}  // namespace varo
