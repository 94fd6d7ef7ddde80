#pragma once
// The members of a set to join, found from any one of them: ours ("<name>.@<hex>") or a
// set cut by another tool ("<name>.001", "<name>.00", "<name>.aa", ...). The one place
// that tells which files belong to a set, in which order, and what they join into, and
// that looks for them in a folder; names compare as the platform's file system does.
#include <cstdint>
#include <string>
#include <vector>

namespace varo {

// How another tool numbered its members.
struct MemberScheme {
  bool letters = false;  // 'a'..'z' rather than '0'..'9'
  size_t width = 0;      // of the first member's suffix
  uint64_t start = 0;    // the first member's number: 0, or 1 for ".001"-style sets
  bool growing = false;  // suffixes widen as GNU split's do: "yz" then "zaaa", "89" then "9000"
};

struct MemberSet {
  enum Kind { None, Ours, Foreign };
  Kind kind = None;
  std::string folder;  // of the members, with its separator; empty for the current folder
  std::string output;  // the joined file's name
  MemberScheme scheme; // a foreign set's

  explicit operator bool() const { return kind != None; }
  // File name of member `index`, from 0; empty past the last name the scheme has.
  std::string MemberName(uint64_t index) const;
  std::string MemberPath(uint64_t index) const { return folder + MemberName(index); }
  // Whether a file name in the members' folder is a member, and which.
  bool IsMember(const std::string& fileName, uint64_t& index) const;
  // The lowest index above `missing` whose member exists, found by listing the folder.
  bool MemberBeyond(uint64_t missing, uint64_t& found) const;
  // The lowest index from `from` on whose member exists: `from` itself, or one beyond it.
  bool MemberFrom(uint64_t from, uint64_t& found) const;
  // Every member that stands under its name (a file or not), in no order; where the folder
  // cannot be listed, those found by trying names one by one up to a run of misses past
  // `from`.
  std::vector<uint64_t> Standing(uint64_t from) const;
};

// Our set of `base` in `folder` (empty or ending with the separator).
MemberSet OurSet(const std::string& folder, const std::string& base);

// The set that `path` belongs to. Ours when its name holds ".@"; a foreign set when its
// name ends in '.' and two or more digits or lower-case letters, the set's first member
// ("0...0" or "0...01", "a...a") stands beside it and so does another one; otherwise none
// (an ordinary file).
MemberSet RecogniseSet(const std::string& path);

// The set cut by another tool that the checksum file `path` travels with: "film.mkv.sfv"
// (or .md5, .sha256 ... as the join reads them) beside the volumes of film.mkv, found
// from the first one's name as RecogniseSet finds the set; none otherwise.
MemberSet SetOfChecksumFile(const std::string& path);

// What the first member of a set cut by another tool begins with: 7-Zip volumes are slices
// of one archive and join into it; RAR and spanned ZIP volumes do not.
enum class ArchiveKind { None, SevenZip, Rar, SpannedZip };
ArchiveKind SniffArchive(const std::string& firstMember);

}  // namespace varo
