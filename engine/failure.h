#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varo {

// "Operation failed: " + what.
std::string FailureMessage(const std::string& what);
// The file name of a path, for messages.
std::string DisplayName(const std::string& path);
// A count with its thousands grouped: "99,988".
std::string CountText(uint64_t count);
// The names of a few files, the rest counted, so that a text says what matters at any
// size: "x.@1, x.@8, x.@9", or "x.@3, x.@5 and 99,988 more"; `paths` are paths.
std::string NamesText(const std::vector<std::string>& paths);
// The same for `count` files, the k-th one's path from `path`.
std::string NamesText(uint64_t count, const std::function<std::string(uint64_t)>& path);
// "cannot <verb> <file>: <reason>", with the prefix, and without it.
std::string CannotText(const char* verb, const std::string& path, int error);
std::string CannotMessage(const char* verb, const std::string& path, int error);
// Why a file could not be created in `folder` (empty or ending with the separator):
// "folder <folder> not found" when the folder is missing, else "cannot create <file>: <reason>";
// with the prefix.
std::string CannotCreateMessage(const std::string& path, const std::string& folder, int error);
// Why an existing file may not be replaced, from the errno CheckReplaceable gave (other
// than EEXIST): "<file> is read-only and may not be replaced; remove it or choose another
// folder", else "cannot create <file>: <reason>"; with the prefix.
std::string NotReplaceableMessage(const std::string& path, int error);

// A file that could not be removed, and why.
struct KeptFile {
  std::string path;
  std::string reason;
};
// What a failed split adds to its failure text for what it could not clean up:
// "; x.@3 (reason) could not be removed".
std::string NotRemovedText(const std::vector<KeptFile>& kept);

// "<name> is empty: nothing to split", without the prefix.
std::string EmptySourceText(const std::string& source);
// "<name> changed during the split" (or "the join"), without the prefix.
std::string ChangedText(const std::string& file, bool split);

// Texts of the checksum list; `list` and `fragment` are paths.
// "<fragment> is missing (<list> lists <count> fragments)", without the prefix.
std::string MissingListedText(const std::string& fragment, const std::string& list, uint64_t count);
// "<fragment> is not in <list>": the list does not describe the whole set.
std::string UnlistedText(const std::string& fragment, const std::string& list);
// "<fragment> is damaged: its checksum does not match <list>".
std::string DamagedText(const std::string& fragment, const std::string& list);
// Why a list cannot be used: "cannot read <list>: <reason>" or "<list> line <n> is malformed".
std::string BadListText(const std::string& list, int error, uint64_t line);
// "<output> would be 5000 bytes, <list> gives 5001": a file whose size is listed.
std::string SizeMismatchText(const std::string& output, uint64_t length, const std::string& list, uint64_t listed);
// "<list> line <n> contradicts line <earlier> on <member>": a checksum file that gives a
// member two checksums.
std::string ContradictionText(const std::string& list, uint64_t line, uint64_t earlier, const std::string& member);
// "<bad> of <count> fragments listed in <list> are missing or damaged" ("volumes" for a
// set cut by another tool).
std::string NotIntactText(uint64_t bad, uint64_t count, const std::string& list, bool foreign = false);
// "Verified <count> fragments against <list>" ("volumes" likewise).
std::string VerifiedText(uint64_t count, const std::string& list, bool foreign = false);
// "Verified <output> against <list>": a checksum of the whole joined file.
std::string VerifiedWholeText(const std::string& output, const std::string& list);
// "<file> is not a fragment: its name holds .@ but does not end in a fragment's number",
// without the prefix.
std::string NotAFragmentText(const std::string& file);
// "<member> is missing": a volume of a set cut by another tool, without the prefix.
std::string MemberMissingText(const std::string& member);
// "<first> is the first volume of <archive>: open it with an archiver"; `archive` as
// "a RAR archive".
std::string ArchiveVolumeText(const std::string& first, const char* archive);
// "<first> is shorter than <second> and may be no volume of the set: remove it to join
// from <second>", without the prefix.
std::string NoVolumeText(const std::string& first, const std::string& second);
// "<output> is a 7-Zip archive".
std::string SevenZipText(const std::string& output);
// What a split wrote: "Wrote <count> fragments and <list>", or without a list
// "Wrote <count> fragments"; with recovery data
// "Wrote <count> fragments, <n> recovery files and <list>".
std::string WrittenText(uint64_t count, const std::string& list, uint64_t recoveryFiles = 0);
// The same in fewer words, for where the list's name has no room: "<count> fragments,
// <n> recovery files, list written"; the text itself when it is no such report of `list`.
std::string ShorterWrittenText(const std::string& written, const std::string& list);
// "'<path>' is a folder, not a file": a folder named where the file to split or join goes.
std::string FolderNotFileText(const std::string& path);
// Added to it when recovery data was asked for but a set of `count` fragments takes none.
std::string NoRecoveryDataText(uint64_t limit);
// Texts of what the destination cannot hold, without the prefix; `folder` is the
// destination as given, `type` the file system's name for people ("FAT32").
// "<folder> holds files up to 4 GiB - 1 byte (FAT32); choose parts of at most 4095 MB".
std::string PartTooLargeText(const std::string& folder, uint64_t largestFile, const std::string& type);
// "<folder> holds files up to 4 GiB - 1 byte (FAT32); <file> would be 5.2 GB".
std::string OutputTooLargeText(const std::string& folder, uint64_t largestFile, const std::string& type,
                               const std::string& output, uint64_t length);
// "<folder> has 812 MB free, the split needs 1.5 GB" (the join for a join).
std::string NoRoomText(const std::string& folder, uint64_t freeBytes, uint64_t needed, bool split);
// A join that does not fit but would in place: "<folder> has 1 MB free, the join needs
// 3 MB; in place, removing each fragment once it is in, 1 MB, which fits" (", which fits"
// only when it does).
std::string NoRoomBothText(const std::string& folder, uint64_t freeBytes, uint64_t needed, uint64_t inPlace);
// "<folder> has 1 MB free, the join in place needs 2 MB".
std::string NoRoomInPlaceText(const std::string& folder, uint64_t freeBytes, uint64_t needed);
// "the join in place stopped with 12 of 40 fragments in <work>; start it again to go on",
// without the prefix: what an interrupted join in place leaves, and what to do.
std::string InPlaceStoppedText(const std::string& what, uint64_t joined, uint64_t count, const std::string& work);
// "<work> holds what an interrupted join in place took in: join in place again to go on".
std::string InPlaceLeftText(const std::string& work);
// "Resuming: 12 of 40 fragments were joined in place".
std::string InPlaceResumingText(uint64_t joined, uint64_t count);
// What a join in place did: "Verified 40 fragments against <list> and joined them in
// place; removed <list> and 3 recovery files".
std::string JoinedInPlaceText(uint64_t count, const std::string& list, uint64_t recoveryFiles);
// The same in fewer words, for the window's bar: "8 fragments verified and joined in
// place"; the text itself when it is no such report.
std::string ShorterJoinedInPlaceText(const std::string& joined);
// "<folder> has room for 1000 more files, the split needs 3001" (the join for a join).
std::string NoFilesText(const std::string& folder, uint64_t freeFiles, uint64_t needed, bool split);
// "<name> is too long for <folder>: 256 bytes, it takes at most 255", in `units`.
std::string NameTooLongText(const std::string& folder, const std::string& name, uint64_t length, uint64_t most,
                            const std::string& units);
// A size for such texts, with the point: "812 MB", "1.5 GB", "4 GiB - 1 byte" for a
// limit one byte short of whole GiB; rounded up or down as `up` says.
std::string SizeText(uint64_t bytes, bool up);
// Splits of standard input and joins onto standard output.
inline constexpr char kStandardInput[] = "standard input";
// "<what> after 5368709120 bytes of standard input (5 GB); the set was removed", without
// the prefix: a split of a stream that stopped, how far it had come, and whether it had
// to remove the set (once it had begun to replace an older one, or had named fragments).
std::string StreamSplitStoppedText(const std::string& what, uint64_t bytes, bool removed);
// "the reader of standard output went away after 1048576 bytes".
std::string ReaderGoneText(uint64_t bytes);
// "standard output stops after 1048576 bytes, before <fragment>: <why>", without the
// prefix: a join onto a stream that went as far as it could verify.
std::string StreamStoppedBeforeText(uint64_t bytes, const std::string& fragment, const std::string& why);
// Resuming an interrupted run (engine/journal.h).
// "Resuming: 12 of 40 fragments were written" (a join: "were joined").
std::string ResumingText(uint64_t done, uint64_t count, bool split);
// "<journal> is ignored: <problem>; starting over".
std::string JournalIgnoredText(const std::string& journal, const std::string& problem);
// "Starting over: <why>", the interrupted run not being one to go on with.
std::string StartingOverText(const std::string& why);
// What a run that stopped adds to its failure text when what it wrote is kept: "; 12 of
// 40 fragments are kept: the same split again goes on, --no-resume starts over".
std::string KeptForResumeText(uint64_t done, uint64_t count, bool split);
inline constexpr char kNotVerified[] = "Not verified: no checksum list";
inline constexpr char kNotVerifiedByChoice[] = "Not verified: --no-checksum";

}  // namespace varo
