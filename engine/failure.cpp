/*
 * Builds the sentences that tell the user how a split, a join or a check went. Functions named
 * Message put the failure prefix in front through FailureMessage, while those named Text leave it
 * out, so that a caller can combine clauses first and add the prefix once. DisplayName cuts paths
 * down to file names, FolderText words the destination folder and SizeText rounds byte counts. No
 * state is kept between calls. ShorterWrittenText and ShorterJoinedInPlaceText take finished
 * reports apart again, so the wording of WrittenText and JoinedInPlaceText cannot change without
 * them.
 */
#include "engine/failure.h"

#include <cerrno>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"

namespace varo {

std::string FailureMessage(const std::string& what) { return "Operation failed: " + what; }

std::string DisplayName(const std::string& path) { return platform::FileNameOf(path); }

// Grouping is fixed to commas and does not depend on the locale.
std::string CountText(uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the digits from it to the end make whole groups of
    // three. For 99988 that is i = 2, with 5 - 2 = 3 digits left, giving "99,988"; the test on i
    // keeps "100" from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

namespace {
// Names beyond these are counted: a list of millions would only bury the wording.
constexpr size_t kNamedAtMost = 3;

// `name` is called just for the files that are spelled out, three at the most, so a caller may
// build paths on demand even for millions of files. A count of 0 gives an empty string.
template <typename Name>
std::string FewNames(uint64_t count, const Name& name) {
  // Past the limit one name fewer is shown, so the counted rest is at least 2: three files are all
  // named, while four become two names "and 2 more".
  const uint64_t named = count <= kNamedAtMost ? count : kNamedAtMost - 1;
  std::string text;
  for (uint64_t i = 0; i < named; ++i) text += (i ? ", " : "") + name(i);
  if (named < count) text += " and " + CountText(count - named) + " more";
  return text;
}
}  // namespace

std::string NamesText(const std::vector<std::string>& paths) {
  return FewNames(paths.size(), [&](uint64_t i) { return DisplayName(paths[static_cast<size_t>(i)]); });
}

std::string NamesText(uint64_t count, const std::function<std::string(uint64_t)>& path) {
  return FewNames(count, [&](uint64_t i) { return DisplayName(path(i)); });
}

// The error is read by platform::ErrorText, so besides an errno it may be one of the platform
// layer's own codes, as when the join in place passes platform::kNotRegularFile.
std::string CannotText(const char* verb, const std::string& path, int error) {
  return std::string("cannot ") + verb + " " + DisplayName(path) + ": " + platform::ErrorText(error);
}

std::string CannotMessage(const char* verb, const std::string& path, int error) {
  return FailureMessage(CannotText(verb, path, error));
}

// The pieces are collected first because the recovery files and the list are each optional, and
// the separators depend on how many pieces there are.
std::string WrittenText(uint64_t count, const std::string& list, uint64_t recoveryFiles) {
  std::vector<std::string> parts{std::to_string(count) + (count == 1 ? " fragment" : " fragments")};
  if (recoveryFiles > 0)
    parts.push_back(std::to_string(recoveryFiles) + (recoveryFiles == 1 ? " recovery file" : " recovery files"));
  if (!list.empty()) parts.push_back(DisplayName(list));
  std::string text = "Wrote " + parts[0];
  // Only the last piece gets " and ", the ones before it a comma: 3 fragments, 2 recovery files
  // and a list read "Wrote 3 fragments, 2 recovery files and <list>". With a single piece the loop
  // does not run.
  for (size_t i = 1; i < parts.size(); ++i) text += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

// Cuts the middle out of WrittenText's report: "Wrote 3 fragments and <list>" becomes "3
// fragments, list written". Whatever follows the list's name, such as an added note, is kept.
std::string ShorterWrittenText(const std::string& written, const std::string& list) {
  const std::string prefix = "Wrote ", ending = " and " + DisplayName(list);
  const size_t at = written.find(ending);
  // rfind from position 0 can match only at the very start, so it serves as a "starts with" test.
  // Both searches must succeed before the substr below may rely on their positions.
  if (written.rfind(prefix, 0) != 0 || list.empty() || at == std::string::npos) return written;
  return written.substr(prefix.size(), at - prefix.size()) + ", list written" + written.substr(at + ending.size());
}

std::string FolderNotFileText(const std::string& path) { return "'" + path + "' is a folder, not a file"; }

// Begins with "; " because it is appended to a finished report rather than shown by itself.
std::string NoRecoveryDataText(uint64_t limit) {
  return "; no recovery data: it covers sets of at most " + std::to_string(limit) + " fragments";
}

namespace {
// A folder as the user named it, without the separator the workers add.
std::string FolderText(const std::string& folder) {
  // An empty folder stands for the current directory and is shown as ".", since an empty name
  // would leave a gap in the sentence.
  return folder.empty() ? std::string(".") : platform::WithoutTrailingSeparator(folder);
}
}  // namespace

std::string CannotCreateMessage(const std::string& path, const std::string& folder, int error) {
  // The file system names the file, but it is the folder that is missing.
  if (error == ENOENT || error == ENOTDIR) return FailureMessage("folder " + FolderText(folder) + " not found");
  return CannotMessage("create", path, error);
}

std::string NotReplaceableMessage(const std::string& path, int error) {
  // The folder takes new files; the file under the name is what is in the way.
  if (error == EACCES)
    return FailureMessage(DisplayName(path) +
                          " is read-only and may not be replaced; remove it or choose another folder");
  return CannotMessage("create", path, error);
}

namespace {
std::string KeptList(const std::vector<KeptFile>& kept, bool reasons) {
  return FewNames(kept.size(), [&](uint64_t i) {
    const KeptFile& file = kept[static_cast<size_t>(i)];
    return DisplayName(file.path) + (reasons ? " (" + file.reason + ")" : std::string());
  });
}
}  // namespace

// Nothing kept gives an empty string, so a caller can append the result without testing first.
std::string NotRemovedText(const std::vector<KeptFile>& kept) {
  if (kept.empty()) return {};
  return "; " + KeptList(kept, true) + " could not be removed";
}

std::string EmptySourceText(const std::string& source) {
  return DisplayName(source) + " is empty: nothing to split";
}

// The count appears twice, exactly and then as a rounded size. The size is rounded down, so it
// does not claim more than was read.
std::string StreamSplitStoppedText(const std::string& what, uint64_t bytes, bool removed) {
  return what + " after " + std::to_string(bytes) + " bytes of " + kStandardInput + " (" + SizeText(bytes, false) +
         ")" + (removed ? "; the set was removed" : "");
}

std::string ReaderGoneText(uint64_t bytes) {
  return "the reader of standard output went away after " + std::to_string(bytes) + " bytes";
}

std::string StreamStoppedBeforeText(uint64_t bytes, const std::string& fragment, const std::string& why) {
  return "standard output stops after " + std::to_string(bytes) + " bytes, before " + DisplayName(fragment) + ": " +
         why;
}

std::string MissingListedText(const std::string& fragment, const std::string& list, uint64_t count) {
  return DisplayName(fragment) + " is missing (" + DisplayName(list) + " lists " + std::to_string(count) +
         (count == 1 ? " fragment)" : " fragments)");
}

std::string ChangedText(const std::string& file, bool split) {
  return DisplayName(file) + " changed during the " + (split ? "split" : "join");
}

std::string UnlistedText(const std::string& fragment, const std::string& list) {
  return DisplayName(fragment) + " is not in " + DisplayName(list);
}

std::string DamagedText(const std::string& fragment, const std::string& list) {
  return DisplayName(fragment) + " is damaged: its checksum does not match " + DisplayName(list);
}

namespace {

// "fragment(s)" for our sets, "volume(s)" for sets cut by other tools.
std::string Members(uint64_t count, bool foreign) {
  // The leading space is part of the result, because callers put it straight after a number.
  return std::string(foreign ? " volume" : " fragment") + (count == 1 ? "" : "s");
}

}  // namespace

// The noun agrees with `count` and the verb with `bad`: 1 of 40 gives "1 of 40 fragments listed in
// <list> is missing or damaged".
std::string NotIntactText(uint64_t bad, uint64_t count, const std::string& list, bool foreign) {
  return std::to_string(bad) + " of " + std::to_string(count) + Members(count, foreign) +
         " listed in " + DisplayName(list) + (bad == 1 ? " is" : " are") + " missing or damaged";
}

std::string BadListText(const std::string& list, int error, uint64_t line) {
  if (line == 0) return CannotText("read", list, error);
  return DisplayName(list) + " line " + std::to_string(line) + " is malformed";
}

std::string SizeMismatchText(const std::string& output, uint64_t length, const std::string& list, uint64_t listed) {
  return DisplayName(output) + " would be " + std::to_string(length) + " bytes, " + DisplayName(list) + " gives " +
         std::to_string(listed);
}

std::string ContradictionText(const std::string& list, uint64_t line, uint64_t earlier, const std::string& member) {
  return DisplayName(list) + " line " + std::to_string(line) + " contradicts line " + std::to_string(earlier) + " on " +
         DisplayName(member);
}

std::string VerifiedText(uint64_t count, const std::string& list, bool foreign) {
  return "Verified " + std::to_string(count) + Members(count, foreign) + " against " + DisplayName(list);
}

std::string VerifiedWholeText(const std::string& output, const std::string& list) {
  return "Verified " + DisplayName(output) + " against " + DisplayName(list);
}

std::string NotAFragmentText(const std::string& file) {
  return DisplayName(file) + " is not a fragment: its name holds .@ but does not end in a fragment's number";
}

std::string MemberMissingText(const std::string& member) { return DisplayName(member) + " is missing"; }

std::string ArchiveVolumeText(const std::string& first, const char* archive) {
  return DisplayName(first) + " is the first volume of " + archive + ": open it with an archiver";
}

std::string NoVolumeText(const std::string& first, const std::string& second) {
  return DisplayName(first) + " is shorter than " + DisplayName(second) +
         " and may be no volume of the set: remove it to join from " + DisplayName(second);
}

std::string SevenZipText(const std::string& output) { return DisplayName(output) + " is a 7-Zip archive"; }

namespace {

// The units are powers of 1024, although SizeText prints them as KB, MB and GB.
constexpr uint64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10;

// Rounding up adds one only when there is a remainder, so 1025 bytes are 2 KB and 1024 stay 1 KB.
// Adding unit - 1 before the division could overflow near the top of the range.
uint64_t Divide(uint64_t bytes, uint64_t unit, bool up) { return bytes / unit + (up && bytes % unit ? 1 : 0); }

std::string LimitText(uint64_t largestFile, const std::string& type) {
  std::string text = "holds files up to ";
  // A limit of UINT64_MAX wraps to 0 when one is added, and 0 would pass the modulo test and read
  // "0 GiB - 1 byte"; the first condition rules that out. 4294967295 + 1 is exactly 4 GiB and
  // gives "4 GiB - 1 byte".
  if (largestFile + 1 != 0 && (largestFile + 1) % kGiB == 0)
    text += std::to_string((largestFile + 1) / kGiB) + " GiB - 1 byte";
  else
    text += SizeText(largestFile, false);
  if (!type.empty()) text += " (" + type + ")";
  return text;
}

}  // namespace

// The unit is chosen from the exact count before rounding, so 1048575 bytes rounded up read "1024
// KB", not "1 MB".
std::string SizeText(uint64_t bytes, bool up) {
  if (bytes < kKiB) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (bytes < kMiB) return std::to_string(Divide(bytes, kKiB, up)) + " KB";
  if (bytes < kGiB) return std::to_string(Divide(bytes, kMiB, up)) + " MB";
  const uint64_t rest = bytes % kGiB;
  // Whole GB and the remainder are scaled separately, since bytes * 10 could overflow while a
  // remainder below 1 GiB cannot. 1610612736 bytes give 1 * 10 + 5 = 15 tenths, "1.5 GB". A
  // remainder that rounds up to 10 tenths carries into the whole number by itself: 10 + 10 = 20
  // reads "2.0 GB".
  const uint64_t tenths = bytes / kGiB * 10 + Divide(rest * 10, kGiB, up);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

std::string PartTooLargeText(const std::string& folder, uint64_t largestFile, const std::string& type) {
  // Rounded down so that the suggested size itself fits: 4294967295 bytes allow 4095 MB. A limit
  // below 1 MB would come out as 0, so SizeText words that one instead.
  const uint64_t most = largestFile / kMiB;
  return FolderText(folder) + " " + LimitText(largestFile, type) + "; choose parts of at most " +
         (most > 0 ? std::to_string(most) + " MB" : SizeText(largestFile, false));
}

std::string OutputTooLargeText(const std::string& folder, uint64_t largestFile, const std::string& type,
                               const std::string& output, uint64_t length) {
  return FolderText(folder) + " " + LimitText(largestFile, type) + "; " + DisplayName(output) + " would be " +
         SizeText(length, true);
}

std::string NoRoomText(const std::string& folder, uint64_t freeBytes, uint64_t needed, bool split) {
  // Free space rounded down and the need rounded up never read alike.
  return FolderText(folder) + " has " + SizeText(freeBytes, false) + " free, the " + (split ? "split" : "join") +
         " needs " + SizeText(needed, true);
}

// Whether it fits is decided on the exact bytes, because the rounded sizes can suggest otherwise:
// with 1572864 bytes free and 1258291 needed the text says "1 MB" free and "2 MB, which fits".
std::string NoRoomBothText(const std::string& folder, uint64_t freeBytes, uint64_t needed, uint64_t inPlace) {
  return NoRoomText(folder, freeBytes, needed, false) + "; in place, removing each fragment once it is in, " +
         SizeText(inPlace, true) + (inPlace <= freeBytes ? ", which fits" : "");
}

std::string NoRoomInPlaceText(const std::string& folder, uint64_t freeBytes, uint64_t needed) {
  return FolderText(folder) + " has " + SizeText(freeBytes, false) + " free, the join in place needs " +
         SizeText(needed, true);
}

// `what` comes without the failure prefix, because the join in place wraps the whole sentence in
// FailureMessage afterwards.
std::string InPlaceStoppedText(const std::string& what, uint64_t joined, uint64_t count, const std::string& work) {
  return what + "; the join in place stopped with " + CountText(joined) + " of " + CountText(count) +
         " fragments in " + DisplayName(work) + ": start it again to go on";
}

std::string InPlaceLeftText(const std::string& work) {
  return DisplayName(work) + " holds what an interrupted join in place took in: join in place again to go on";
}

std::string InPlaceResumingText(uint64_t joined, uint64_t count) {
  return "Resuming: " + CountText(joined) + " of " + CountText(count) + " fragments were joined in place";
}

std::string JoinedInPlaceText(uint64_t count, const std::string& list, uint64_t recoveryFiles) {
  std::string text = VerifiedText(count, list) + " and joined them in place; removed " + DisplayName(list);
  if (recoveryFiles > 0)
    text += " and " + std::to_string(recoveryFiles) + (recoveryFiles == 1 ? " recovery file" : " recovery files");
  return text;
}

// Keeps what stands between "Verified " and " against ", such as "8 fragments", and drops the
// rest, including what was removed. A plain VerifiedText report lacks the ending and comes back
// unchanged.
std::string ShorterJoinedInPlaceText(const std::string& joined) {
  const std::string prefix = "Verified ", middle = " against ", ending = " and joined them in place";
  const size_t against = joined.find(middle), at = joined.find(ending);
  if (joined.rfind(prefix, 0) != 0 || against == std::string::npos || at == std::string::npos) return joined;
  return joined.substr(prefix.size(), against - prefix.size()) + " verified and joined in place";
}

std::string NoFilesText(const std::string& folder, uint64_t freeFiles, uint64_t needed, bool split) {
  return FolderText(folder) + " has room for " + std::to_string(freeFiles) + " more file" + (freeFiles == 1 ? "" : "s") +
         ", the " + (split ? "split" : "join") + " needs " + std::to_string(needed);
}

// Here `name` is printed as given, without DisplayName, and `length` and `most` must both be
// counted in `units` for the comparison to make sense.
std::string NameTooLongText(const std::string& folder, const std::string& name, uint64_t length, uint64_t most,
                            const std::string& units) {
  return name + " is too long for " + FolderText(folder) + ": " + std::to_string(length) + " " + units +
         ", it takes at most " + std::to_string(most);
}

std::string ResumingText(uint64_t done, uint64_t count, bool split) {
  return "Resuming: " + CountText(done) + " of " + CountText(count) + " fragments were " + (split ? "written" : "joined");
}

std::string JournalIgnoredText(const std::string& journal, const std::string& problem) {
  return DisplayName(journal) + " is ignored: " + problem + "; starting over";
}

std::string StartingOverText(const std::string& why) { return "Starting over: " + why; }

// Begins with "; " so that it can follow a failure text directly.
std::string KeptForResumeText(uint64_t done, uint64_t count, bool split) {
  return "; " + CountText(done) + " of " + CountText(count) + " fragments are kept: the same " +
         (split ? "split" : "join") + " again goes on, --no-resume starts over";
}

}  // namespace varo
