#pragma once
// The journal of a split or a join under way, "<name>.@journal" beside what it writes:
// what the run works from and which of its pieces are on the medium, so that a run that
// did not finish (killed, the machine off, the medium pulled, the window closed) can go
// on where it stopped. The same text on every system, one line per piece, each line with
// its own check: a line cut short by a crash is dropped, anything else that does not
// check out makes the whole journal untrusted.
//
// The writer appends an entry only once what it describes is on the medium; lines are
// buffered until Flush, so that the journal never claims more than the disk holds. A
// journal is hostile input to whoever reads it: only a regular file, never waited on,
// bounded by what the reader expects.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/checksum_list.h"
#include "platform/file.h"
#include "platform/temp_file.h"

namespace varo {

enum class JournalKind { Split, Join, InPlaceJoin };

// What the run works from and what it makes; a resume goes on only where this is the same.
struct JournalHeader {
  JournalKind kind = JournalKind::Split;
  uint64_t length = 0;    // a split's source; a join's output
  int64_t modified = 0;   // a split's source: its modification time, nanoseconds since 1970
  uint64_t partSize = 0;  // a split's
  uint64_t count = 0;     // fragments of the set
  unsigned recovery = 0;  // a split's: whole fragments its recovery data rebuilds
  bool withList = true;   // a split's: it writes the checksum list
};

// One piece that is on the medium.
struct JournalEntry {
  uint64_t index = 0;   // the fragment
  uint64_t length = 0;  // its length
  uint64_t end = 0;     // a join's: the output's length that is on the medium with it
  bool hasDigest = false;
  Digest digest{};      // a split's: the SHA-256 of the fragment, its list line to be
};

class Journal {
 public:
  Journal() = default;
  ~Journal() { Close(); }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Starts the journal `path` anew with `header` and the `entries` a resume goes on from:
  // written under a temporary in `folder` (that of `path`) and renamed over whatever stood
  // there, so that a journal another user left becomes this run's. errno on failure.
  int Start(const std::string& folder, const std::string& path, const JournalHeader& header,
            const std::vector<JournalEntry>& entries, platform::Durability durability);
  bool IsOpen() const;
  const std::string& Path() const { return m_path; }

  // Records a piece that is on the medium; written out at the next Flush, at once when
  // the journal does not flush (a kill then loses nothing of it). errno on failure.
  int Append(const JournalEntry& entry);
  // Writes what was appended and, when flushing, puts it on the medium; errno.
  int Flush();
  // Whether a second has passed since the last Flush with entries waiting.
  bool Due() const;

  // Entries the journal holds on the medium (when it flushes) or in the file: those of
  // Start and those flushed since.
  uint64_t Recorded() const;

  // The run completed: the journal goes; errno when it could not be removed.
  int Remove();
  // Closes it, left for a resume; what was appended but not flushed is dropped, since
  // the caller could not vouch for it.
  void Close();

 private:
  int WriteOut();  // under m_mutex

  mutable std::mutex m_mutex;
  platform::File m_file;
  std::string m_path;
  bool m_flushes = true;
  std::string m_pending;  // lines not written yet
  uint64_t m_pendingEntries = 0;
  uint64_t m_recorded = 0;
  int64_t m_lastFlush = 0;
};

struct JournalRead {
  enum Status { Missing, Ok, Untrusted };
  Status status = Missing;
  // Why it cannot be trusted ("it is damaged", "it is from another version of the
  // program"); what follows "is ignored: " in JournalIgnoredText.
  std::string problem;
  JournalHeader header;
  std::vector<JournalEntry> entries;  // each index once, in the order written
};

// Reads the journal at `path`, expecting at most `mostEntries` entries (the reader's own
// count of fragments): more, or a file too long for them, is not read.
JournalRead ReadJournal(const std::string& path, uint64_t mostEntries);

// The journal's name in `folder` for the set or output `name`.
std::string JournalPath(const std::string& folder, const std::string& name);

// Whether two modification times are the same file's, allowing for a file system that
// keeps only whole seconds or two (FAT), as when a set was moved between systems.
bool SameModifiedTime(int64_t a, int64_t b);

}  // namespace varo
