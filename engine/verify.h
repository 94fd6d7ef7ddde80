#pragma once
// Checks a set against its checksum list without writing anything.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/checksum_file.h"
#include "engine/findings.h"

namespace varo::platform {
class PauseGate;
}

namespace varo {

class SetKind;

constexpr int VERIFY_INTACT = 0;       // every listed fragment present and intact
constexpr int VERIFY_DAMAGED = 1;      // one or more missing or damaged
constexpr int VERIFY_NO_LIST = 2;      // no list, or it cannot be read or is malformed

// Hashes the members of `set` that `sums` (one digest per member) names; the bad ones
// in index order. `width` as below; `gate`, where given, is a pause point before each
// member (once cancelled, the findings are incomplete).
Findings CheckFragments(const SetKind& set, const SetChecksums& sums, unsigned width,
                        platform::PauseGate* gate = nullptr);
// The line that tells of member `index` of `run`, and of the first member found.
std::string FindingText(const SetKind& set, const SetChecksums& sums, const Finding& run, uint64_t index);
std::string FirstFindingText(const SetKind& set, const SetChecksums& sums, const Findings& findings);
// Each member of `findings` told, one line each, in index order.
void TellFindings(const SetKind& set, const SetChecksums& sums, const Findings& findings,
                  const std::function<void(const std::string&)>& say);

// Where the lines of a check go as they are made: a set of millions of bad fragments is
// told line by line, never held.
using LineSink = std::function<void(const std::string&)>;

// `fragment` is any one fragment of the set, or its list. One line per missing or
// damaged fragment, then a summary line and, when some are bad, whether the recovery
// data can repair them; `width` fragments are hashed at once
// (0: as many as there are cores, up to 8).
int VerifySet(const std::string& fragment, unsigned width, const LineSink& say);

constexpr int REPAIR_WHOLE = 0;     // the set is whole (now or already)
constexpr int REPAIR_FAILED = 1;    // it cannot be made whole
constexpr int REPAIR_NO_DATA = 2;   // no list, or no recovery data for it
// Rebuilds the missing and damaged fragments of the set of `fragment` in place from its
// recovery data, each checked against the list before it takes its name. It holds the
// set's lock as a split or join does; `say` gets its lines, the wait for another run's
// among them.
int RepairSet(const std::string& fragment, const LineSink& say);

}  // namespace varo
