#pragma once
// Which fragments a folder holds of a set: the one place that looks for them beyond
// the names a join or a check goes through one by one.
#include <cstdint>
#include <string>
#include <vector>

namespace varo {

// The lowest index above `index` of a fragment of set `base` in `folder` (empty or
// ending with the separator); false when there is none.
bool FindMemberAbove(const std::string& folder, const std::string& base, uint64_t index, uint64_t& found);

// Every fragment of set `base` in `folder`, in no order; where the folder cannot be
// listed, those found by trying indices one by one up to a run of misses past `from`.
std::vector<uint64_t> MembersOf(const std::string& folder, const std::string& base, uint64_t from);

// A fragment that no record of the set accounts for: the checksum list `listPath`
// names fragments 0 .. listed - 1 (recovery data, where a set has it, adds its own
// record of the set here). The text for the first fragment beyond them, "report.doc.@4
// is not in report.doc.@sha256", or "" when there is none.
std::string UnrecordedMemberText(const std::string& folder, const std::string& base, const std::string& listPath,
                                 uint64_t listed);

}  // namespace varo
