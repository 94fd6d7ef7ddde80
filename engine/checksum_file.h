#pragma once
// What a set is checked against: our own list "<name>.@sha256", or a checksum file that
// travels with a set cut by another tool, beside it: "<output>.crc", ".sfv", ".md5",
// ".sha1", ".sha256", ".sha512". One reader per format behind one answer: a digest per
// member, or one of the whole joined file.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace varo {

struct MemberSet;

struct SetChecksums {
  enum Status { Ok, Missing, Unreadable, Malformed };
  Status status = Missing;
  int error = 0;          // errno when Unreadable
  uint64_t line = 0;      // the first malformed line, from 1
  std::string path;       // the file read
  platform::DigestKind kind = platform::DigestKind::Sha256;
  bool whole = false;     // one digest of the joined file rather than one per member
  std::vector<std::string> digests;  // member i's digest at i, lower-case; or the whole file's alone
  int64_t length = -1;    // the joined file's length, where the file gives it
  int64_t unlisted = -1;  // Malformed: a member left out between two it names
};

// Why the checksums cannot be used (Unreadable or Malformed), without the prefix:
// "cannot read <file>: <reason>", "<file> line <n> is malformed", or "<member> is not
// listed in <file>".
std::string ChecksumsProblemText(const MemberSet& set, const SetChecksums& sums);

// Reads what `set` is checked against. Of a foreign set's checksum files the strongest
// present counts. A file that names none of the set's members nor the joined file, or
// leaves a member out between two it names, is Malformed.
SetChecksums ReadSetChecksums(const MemberSet& set);

// Whether `fileName` is one of the checksum files read for the joined file `output`.
bool IsChecksumFileName(const std::string& fileName, const std::string& output);

// One line of a coreutils checksum list ("<hex>  <name>", "<hex> *<name>", a leading
// backslash for escaped names, or "<TAG> (<name>) = <hex>") for digests of `kind`;
// false when the line is not in that form. The digest comes back in lower case.
bool ParseDigestLine(const std::string& line, platform::DigestKind kind, std::string& digest, std::string& name);

}  // namespace varo
