#pragma once
// The join in place: the set's fragments taken into fragment 0 where they lie, each
// removed once it is in, so that the join needs about one fragment of room rather than
// the whole file's. Interrupted, it goes on from what it left when started again.
#include <string>

namespace varo {

class COperation;

// Joins the set of `source` into `folder` (on the fragments' file system): its exit code,
// with the failure text or, on success, what it did.
int JoinInPlace(COperation& op, const std::string& source, const std::string& folder, std::string& failure,
                std::string& note);

}  // namespace varo
