/*
 * Keeps a line-based text record of finished fragments and reads it back, so that work can go on
 * where it stopped. Start writes the header and the entries already known, then leaves the file
 * open. Append queues one line per entry and, unless the journal was started as Flushed, writes it
 * at once; otherwise the lines wait in memory for Flush. The journal's methods share the file, the
 * queue and the counts under one mutex. ReadJournal takes the text apart again, trusting a line
 * after the first only if its checksum holds.
 */
#include "engine/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "engine/line_reader.h"
#include "engine/naming.h"
#include "platform/digest.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

constexpr char kVersionLine[] = "varo-journal 1";
constexpr char kVersionWord[] = "varo-journal ";
// Longer lines are none of ours.
constexpr size_t kLongestLine = 200;

// Read from the steady clock, so a change of the system time cannot upset the one-second wait in
// Due.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Crc(const std::string& text) {
  platform::Digest crc(platform::DigestKind::Crc32);
  crc.Update(text.data(), text.size());
  return crc.Finish();
}

// A line with its check at the end.
std::string Checked(const std::string& text) { return text + " " + Crc(text) + "\n"; }

// These words are the file format: ParseHeader compares against the same ones, so both must change
// together.
const char* KindWord(JournalKind kind) {
  switch (kind) {
    case JournalKind::Split: return "split";
    case JournalKind::Join: return "join";
    case JournalKind::InPlaceJoin: return "in-place-join";
  }
  return "";
}

// Seven words in the order ParseHeader reads them. A split with length 2500, modified 5, part size
// 1000, count 3, recovery 0 and a list gives "split 2500 5 1000 3 0 1", then the check.
std::string HeaderLine(const JournalHeader& h) {
  return Checked(std::string(KindWord(h.kind)) + " " + std::to_string(h.length) + " " + std::to_string(h.modified) +
                 " " + std::to_string(h.partSize) + " " + std::to_string(h.count) + " " + std::to_string(h.recovery) +
                 " " + (h.withList ? "1" : "0"));
}

// A missing digest is written as "-", so that an entry has four words either way.
std::string EntryLine(const JournalEntry& e) {
  return Checked(std::to_string(e.index) + " " + std::to_string(e.length) + " " + std::to_string(e.end) + " " +
                 (e.hasDigest ? DigestText(e.digest) : std::string("-")));
}

// The words of a line whose check holds, without the check; false when it does not.
bool Words(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  const size_t space = line.rfind(' ');
  // The check must be exactly 8 characters. In "3 100 400 - 1A2B3C4D" the last space is at 11 and
  // the size is 20, which leaves 20 - 11 - 1 = 8.
  if (space == std::string::npos || line.size() - space - 1 != 8) return false;
  const std::string text = line.substr(0, space);
  if (Crc(text) != line.substr(space + 1)) return false;
  size_t from = 0;
  for (;;) {
    const size_t next = text.find(' ', from);
    words.push_back(text.substr(from, next == std::string::npos ? std::string::npos : next - from));
    if (next == std::string::npos) return true;
    from = next + 1;
  }
}

bool Number(const std::string& text, uint64_t& value) {
  // 20 digits is the length of UINT64_MAX. Leading zeros are refused, so a number has one spelling
  // only.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since the product would wrap silently. After 1844674407370955161
    // a final 5 still fits and gives UINT64_MAX, while a 6 lowers the limit to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

bool SignedNumber(const std::string& text, int64_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  // Holding the magnitude to INT64_MAX keeps both the cast and the negation below from
  // overflowing.
  if (!Number(negative ? text.substr(1) : text, magnitude) || magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseHeader(const std::vector<std::string>& w, JournalHeader& h) {
  if (w.size() != 7) return false;
  if (w[0] == "split") {
    h.kind = JournalKind::Split;
  } else if (w[0] == "join") {
    h.kind = JournalKind::Join;
  } else if (w[0] == "in-place-join") {
    h.kind = JournalKind::InPlaceJoin;
  } else {
    return false;
  }
  uint64_t recovery = 0;
  if (!Number(w[1], h.length) || !SignedNumber(w[2], h.modified) || !Number(w[3], h.partSize) ||
      !Number(w[4], h.count) || !Number(w[5], recovery) || recovery > 0xFFFF || (w[6] != "0" && w[6] != "1"))
    return false;
  h.recovery = static_cast<unsigned>(recovery);
  h.withList = w[6] == "1";
  return true;
}

bool ParseEntry(const std::vector<std::string>& w, JournalEntry& e) {
  if (w.size() != 4 || !Number(w[0], e.index) || !Number(w[1], e.length) || !Number(w[2], e.end)) return false;
  e.hasDigest = w[3] != "-";
  return !e.hasDigest || ParseDigest(w[3], e.digest);
}

}  // namespace

int Journal::Start(const std::string& folder, const std::string& path, const JournalHeader& header,
                   const std::vector<JournalEntry>& entries, platform::Durability durability) {
  // Close takes m_mutex itself, so it comes before the lock here. It also empties m_path, so after
  // a failed Start there is nothing for Remove to delete.
  Close();
  std::lock_guard lock(m_mutex);
  m_flushes = durability == platform::Durability::Flushed;
  platform::TempFile temp;
  // The text is built in a temporary file, and the journal's own path is not touched before
  // Commit.
  if (int error = temp.Create(folder, durability)) return error;
  std::string text = std::string(kVersionLine) + "\n" + HeaderLine(header);
  for (const JournalEntry& entry : entries) {
    text += EntryLine(entry);
    // Written out in pieces of about 1 MiB, so that a long list of entries is not held in memory
    // as text.
    if (text.size() >= (1u << 20)) {
      if (!temp.Stream().Write(text.data(), text.size())) return temp.Stream().Error();
      text.clear();
    }
  }
  if (!temp.Stream().Write(text.data(), text.size())) return temp.Stream().Error();
  if (int error = temp.Commit(path, platform::NewFilePermissions())) return error;
  // Appended to from here on, through a file of this run's own.
  if (!m_file.Open(path, platform::File::modeWrite | platform::File::modeOpenOrCreate)) return m_file.Error();
  // Appended lines must follow the entries just committed; written from the start they would
  // overwrite the header.
  if (platform::Sys().lseek(m_file.Handle(), 0, SEEK_END) < 0) {
    const int error = errno;
    m_file.Close();
    return error;
  }
  m_path = path;
  m_pending.clear();
  m_pendingEntries = 0;
  m_recorded = entries.size();
  m_lastFlush = NowMs();
  return 0;
}

// Entries still queued are not counted, so under Flushed this lags behind the calls to Append
// until Flush succeeds.
uint64_t Journal::Recorded() const {
  std::lock_guard lock(m_mutex);
  return m_recorded;
}

bool Journal::IsOpen() const {
  std::lock_guard lock(m_mutex);
  return m_file.IsOpen();
}

// Under Flushed a 0 means only that the entry is queued. EBADF comes back when no journal is open,
// which includes the time after a failed write.
int Journal::Append(const JournalEntry& entry) {
  std::lock_guard lock(m_mutex);
  if (!m_file.IsOpen()) return EBADF;
  m_pending += EntryLine(entry);
  ++m_pendingEntries;
  if (m_flushes) return 0;
  // Taken now because WriteOut sets the count back to zero.
  const uint64_t entries = m_pendingEntries;
  if (int error = WriteOut()) return error;
  m_recorded += entries;
  return 0;
}

// The caller must hold m_mutex. The queue is emptied even on failure, and adding to m_recorded is
// left to the caller, who does so only on success.
int Journal::WriteOut() {
  if (m_pending.empty()) return 0;
  const bool written = m_file.Write(m_pending.data(), m_pending.size());
  // A line written in part would spoil every line after it: nothing more is appended.
  m_pending.clear();
  m_pendingEntries = 0;
  if (!written) {
    const int error = m_file.Error();
    m_file.Close();
    return error;
  }
  return 0;
}

int Journal::Flush() {
  std::lock_guard lock(m_mutex);
  if (!m_file.IsOpen()) return EBADF;
  // Noted before WriteOut empties the queue; with nothing new written there is no need to sync.
  const bool had = !m_pending.empty();
  const uint64_t entries = m_pendingEntries;
  if (int error = WriteOut()) return error;
  m_lastFlush = NowMs();
  if (had && m_flushes && platform::Sys().fdatasync(m_file.Handle()) != 0) {
    const int error = errno;
    // These three errors say that the file does not support syncing, so the entries count as
    // recorded all the same. After others the file is closed and later appends get EBADF.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
      m_file.Close();
      return error;
    }
  }
  m_recorded += entries;
  return 0;
}

// With the last flush at 5000 ms this is false at 5999 and true at 6000, provided something is
// queued. Without Flushed the queue is empty between calls, so it stays false.
bool Journal::Due() const {
  std::lock_guard lock(m_mutex);
  return !m_pending.empty() && NowMs() - m_lastFlush >= 1000;
}

int Journal::Remove() {
  std::lock_guard lock(m_mutex);
  m_pending.clear();
  m_pendingEntries = 0;
  m_file.Close();
  if (m_path.empty()) return 0;
  int error = 0;
  // A file already gone counts as removed. On other errors m_path is kept, so that Remove can be
  // called again.
  if (!platform::File::Remove(m_path, &error) && error != ENOENT) return error;
  m_path.clear();
  return 0;
}

// Queued entries are dropped, not written: call Flush first to keep them. The file stays on disk,
// and as the path is forgotten, a later Remove leaves it there.
void Journal::Close() {
  std::lock_guard lock(m_mutex);
  m_pending.clear();
  m_pendingEntries = 0;
  m_file.Close();
  m_path.clear();
}

// A missing file is no error: the result comes back as constructed, with no problem text.
JournalRead ReadJournal(const std::string& path, uint64_t mostEntries) {
  JournalRead read;
  LineReader reader;
  if (int error = reader.Open(path)) {
    if (error == ENOENT) return read;
    read.status = JournalRead::Untrusted;
    platform::Stat st {};
    const bool irregular = error == platform::kNotRegularFile ||
                           (platform::Sys().stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    read.problem = irregular ? "it is not a regular file" : "it cannot be read (" + platform::ErrorText(error) + ")";
    return read;
  }
  const auto untrusted = [&read](const std::string& problem) {
    read.status = JournalRead::Untrusted;
    read.problem = problem;
    // Entries read before the trouble are dropped, so a caller cannot go on from part of a
    // rejected journal.
    read.entries.clear();
    return read;
  };
  std::string line;
  std::vector<std::string> words;
  LineReader::Status status = reader.Next(line, kLongestLine);
  if (status == LineReader::Unreadable) return untrusted("it cannot be read (" + platform::ErrorText(reader.Error()) + ")");
  if (status != LineReader::Line || line != kVersionLine) {
    // The array's size counts its closing zero, hence the - 1. A first line of "varo-journal 2"
    // would end up here.
    if (status == LineReader::Line && line.compare(0, sizeof kVersionWord - 1, kVersionWord) == 0)
      return untrusted("it is from another version of the program");
    return untrusted("it is not a journal of this program");
  }
  if (reader.Next(line, kLongestLine) != LineReader::Line || !Words(line, words) || !ParseHeader(words, read.header))
    return untrusted("it is damaged");
  std::unordered_set<uint64_t> seen;
  bool bad = false;  // a line that does not check out: fine only as the last, cut short by a crash
  for (;;) {
    status = reader.Next(line, kLongestLine);
    if (status == LineReader::End) break;
    if (status == LineReader::Unreadable)
      return untrusted("it cannot be read (" + platform::ErrorText(reader.Error()) + ")");
    // Reached when another line follows the bad one, so it was not a cut-off end. If the bad line
    // is the last, the entries before it are kept and the status is Ok.
    if (bad) return untrusted("it is damaged");
    JournalEntry entry;
    if (status != LineReader::Line || !Words(line, words) || !ParseEntry(words, entry)) {
      bad = true;
      continue;
    }
    // The check of this line held, so a crash does not explain an index out of range or given
    // twice; the whole journal is refused.
    if (entry.index >= read.header.count || !seen.insert(entry.index).second) return untrusted("it is damaged");
    if (read.entries.size() >= mostEntries) return untrusted("it names more fragments than the set has");
    read.entries.push_back(entry);
  }
  read.status = JournalRead::Ok;
  return read;
}

std::string JournalPath(const std::string& folder, const std::string& name) { return folder + JournalFileName(name); }

bool SameModifiedTime(int64_t a, int64_t b) {
  if (a == b) return true;
  constexpr int64_t kSecond = 1000000000;
  // A time in whole seconds came through a file system that keeps no more; FAT keeps
  // every other second.
  const bool coarse = a % kSecond == 0 || b % kSecond == 0;
  // Less than two seconds apart is the same: 7300000000 and 6000000000 match, as the second is
  // whole and they differ by 1.3 s. 8000000000 and 6000000000 do not, nor do 7300000000 and
  // 6300000000, where neither is whole.
  return coarse && (a > b ? a - b : b - a) < 2 * kSecond;
}

}  // namespace varo
