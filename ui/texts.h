#pragma once
// Texts of the user interface: the dialogs' own in Russian, the status line in English.

namespace varo::text {

inline constexpr char kCaption[] = "Varo v 2.1";
inline constexpr char kFileLabel[] = "Файл:";
inline constexpr char kFolderLabel[] = "Папка:";
inline constexpr char kBrowse[] = "...";
inline constexpr char kCut[] = "Разрезать";
// What assistive technology calls the controls that have no label text of their own.
inline constexpr char kSourceName[] = "Файл";
inline constexpr char kFolderName[] = "Папка";
inline constexpr char kSizeName[] = "Размер части";
inline constexpr char kUnitName[] = "Единица размера";
inline constexpr char kChooseFileName[] = "Choose the file";
inline constexpr char kChooseFolderName[] = "Choose the folder";

inline constexpr char kSpill[] = "Spill";
inline constexpr char kBuild[] = "Build";
inline constexpr char kStop[] = "Stop";
inline constexpr char kContinue[] = "Continue";

inline constexpr char kSourceReady[] = "Source file ready";
inline constexpr char kSourceNotFound[] = "Source file not found";
inline constexpr char kIncorrectValue[] = "Incorrect value";
inline constexpr char kSpillInProgress[] = "Spill in progress";
inline constexpr char kBuildInProgress[] = "Build in progress";
inline constexpr char kSpillSuspended[] = "Spill suspended";
inline constexpr char kBuildSuspended[] = "Build suspended";
inline constexpr char kComplete[] = "Operation complete";
inline constexpr char kFailed[] = "Operation failed";

// Why the action button is locked.
inline constexpr char kFolderNotFound[] = "Folder not found";
inline constexpr char kFolderNotWritable[] = "Folder cannot be written: ";

// Questions, and the answer that starts nothing.
inline constexpr char kSpillCloseQuestion[] = "A split is in progress. Stop it and close the window?";
inline constexpr char kBuildCloseQuestion[] = "A join is in progress. Stop it and close the window?";
inline constexpr char kAlreadyExistsIn[] = " already exists in ";
inline constexpr char kReplaceIt[] = ". Replace it?";
inline constexpr char kNotReplaced[] = "Build not started: kept the existing ";
// Offered when only a join in place fits; the refusal's figures stand before it.
inline constexpr char kInPlaceQuestion[] =
    "\n\nJoin in place? Each fragment is removed as soon as it is in the joined file; the "
    "checksum list and the recovery files go at the end.";
// A split asked for with --in-place.
inline constexpr char kInPlaceJoinsOnly[] = " is no fragment: --in-place joins a set";
// "The folder /x/y does not exist. Create it?"; No: "Spill not started: no folder /x/y".
inline constexpr char kTheFolder[] = "The folder ";
inline constexpr char kCreateIt[] = " does not exist. Create it?";
inline constexpr char kSpillNoFolder[] = "Spill not started: no folder ";
inline constexpr char kBuildNoFolder[] = "Build not started: no folder ";
inline constexpr char kFolderNotCreated[] = "Folder not created: ";
// The title while an operation runs: "42% - Varo v 2.1".
inline constexpr char kTitlePercentSeparator[] = "% - ";

// Reports of our own for faults that would otherwise go unseen.
inline constexpr char kProbeNotRemoved[] = "Cannot remove test file ";
inline constexpr char kHistoryNotRead[] = "Folder history not read: ";
inline constexpr char kHistoryNotSaved[] = "Folder history not saved: ";

// F1 when nothing shows the guide.
inline constexpr char kGuideIsAt[] = "User guide: ";
inline constexpr char kGuideNotFound[] = "User guide not found";

inline constexpr char kSourceTitle[] = "Select file for operation";
inline constexpr char kFolderTitle[] = "Destination folder";

// The window menu's amounts of recovery data for splits: none, the default, 2 and 3
// fragments.
inline constexpr const char* kRecoveryItems[] = {"Recovery data: none",
                                                 "Recovery data: 1 fragment, at most a third of the set",
                                                 "Recovery data: 2 fragments", "Recovery data: 3 fragments"};
// What the next split's recovery data takes, on the bar before the start.
inline constexpr char kRecoveryTakes[] = " recovery data";
inline constexpr char kNoRecoveryData[] = "No recovery data";
inline constexpr char kHelpItem[] = "&Справка\tF1";
// The desktop notice of a long job that ended while the window was not in front.
inline constexpr char kNothingToJoin[] = " is no fragment or volume of a set: nothing to join";
// Another tool's checksum file with none of its volumes beside it, for --verify.
inline constexpr char kNoVolumesBeside[] = ": no volumes of its set beside it, nothing to check";
inline constexpr char kNoticeSpillDone[] = "Split complete";
inline constexpr char kNoticeBuildDone[] = "Join complete";
inline constexpr char kNoticeSpillFailed[] = "Split failed";
inline constexpr char kNoticeBuildFailed[] = "Join failed";

// The window menu's submenu of part sizes for common media.
inline constexpr char kMediaMenu[] = "Part size for";
inline constexpr char kMediumNeedsSource[] = "Choose the file to split first";
inline constexpr char kAboutItem[] = "&О программе Varo 2.1...";
inline constexpr char kAboutCaption[] = "О программе Varo 2.1";
inline constexpr char kAboutVersion[] = "Varo версия 2.1";
inline constexpr char kAboutText[] =
    "© 2025 проект Varo\n"
    "Перевод: участники Varo\n"
    "varo.example.org/ru";
inline constexpr char kAboutOk[] = "Да";
inline constexpr char kAboutWeb[] = "Веб:";
inline constexpr char kAboutMail[] = "почта:";
inline constexpr char kWebAddress[] = "varo.example.org";
inline constexpr char kMailAddress[] = "varo@example.org";

}  // namespace varo::text
