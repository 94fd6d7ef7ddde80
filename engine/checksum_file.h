#pragma once
// What a set is checked against: our own list "<name>.@sha256", or a checksum file that
// travels with a set cut by another tool, beside it: "<output>.crc", ".sfv", ".md5",
// ".sha1", ".sha256", ".sha512". One reader per format behind one answer: a digest per
// member, or one of the whole joined file.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/checksum_list.h"
#include "platform/digest.h"

namespace varo::platform {
class PauseGate;
}

namespace varo {

struct MemberSet;

struct SetChecksums {
  enum Status { Ok, Missing, Unreadable, Malformed, Cancelled };
  Status status = Missing;
  int error = 0;          // errno when Unreadable
  uint64_t line = 0;      // the first malformed line, from 1
  std::string path;       // the file read
  platform::DigestKind kind = platform::DigestKind::Sha256;
  bool whole = false;     // one digest of the joined file rather than one per member
  std::vector<Digest> ours;          // our list's: member i's at i, 32 bytes each for sets of millions
  std::vector<std::string> digests;  // a foreign file's, lower-case hex: member i's at i, or the whole file's alone
  int64_t length = -1;    // the joined file's length, where the file gives it
  int64_t unlisted = -1;  // Malformed: a member left out between two it names
  std::string problem;    // Malformed: why, when it is not one line or one member
  bool empty = false;     // Malformed: it lists nothing at all
  std::string note;       // Ok: a line that tells why another file was read instead

  // How many members are listed (1 for a whole-file digest), and what member i's is.
  uint64_t Count() const { return ours.empty() ? digests.size() : ours.size(); }
  std::string Expected(uint64_t i) const {
    return ours.empty() ? digests[static_cast<size_t>(i)] : DigestText(ours[static_cast<size_t>(i)]);
  }
};

// Why the checksums cannot be used (Unreadable or Malformed), without the prefix:
// "cannot read <file>: <reason>", "<file> line <n> is malformed", or "<member> is not
// listed in <file>".
std::string ChecksumsProblemText(const MemberSet& set, const SetChecksums& sums);

// Reads what `set` is checked against. Of a foreign set's checksum files the strongest
// present counts. A file that names none of the set's members nor the joined file, or
// leaves a member out between two it names, is Malformed.
// `gate`, where given, is a pause point while a long list is read.
SetChecksums ReadSetChecksums(const MemberSet& set, platform::PauseGate* gate = nullptr);

// A member beyond the `listed` ones that `path` lists, which a join would take in
// unchecked: "<member> is not in <file>", or "" when there is none.
std::string UnlistedMemberText(const MemberSet& set, const std::string& path, uint64_t listed);

// Whether `fileName` is one of the checksum files read for the joined file `output`.
bool IsChecksumFileName(const std::string& fileName, const std::string& output);
// The joined file's name whose checksum file `fileName` may be ("film.mkv" of
// "film.mkv.sfv"), or "" when its name is none of theirs.
std::string OutputOfChecksumFile(const std::string& fileName);

// One line of a coreutils checksum list ("<hex>  <name>", "<hex> *<name>", a leading
// backslash for escaped names, or "<TAG> (<name>) = <hex>") for digests of `kind`;
// false when the line is not in that form. The digest comes back in lower case.
bool ParseDigestLine(const std::string& line, platform::DigestKind kind, std::string& digest, std::string& name);

}  // namespace varo
