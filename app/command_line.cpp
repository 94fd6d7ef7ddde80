/*
 * Turns the program's arguments into a CommandLine that says what kind of run is wanted, and
 * prepares the words of a batch run for the dialog. ParseArguments sorts argv into options and
 * plain words, checks which of them go together, and returns either a mode with its args or a
 * UsageError with one message. A batch run's words can then be tested by BatchRefusal, which looks
 * at the disk, and by SizeProblem, which judges the size and unit as written; LayOutArguments
 * packs them into one buffer with offsets. No state is kept between calls, and the usage and
 * version texts are returned, not printed.
 */
#include "app/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/failure.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "ui/figures.h"
#include "ui/media.h"
#include "ui/texts.h"
#include "ui/version.h"

namespace varo {

int UnitIndexForLetter(char letter) {
  // Gigabytes go with the size, which the field reads; what is no unit, in floppies.
  const UnitEntry* unit = UnitNamed(letter);
  // UnitNamed points into kUnits, so the difference is the entry's index. A letter with no entry
  // and an entry without a text both end as UNIT_FLOPPY: this never reports an unknown unit, which
  // ParseArguments refuses beforehand with IsUnitWord.
  return unit && unit->text ? static_cast<int>(unit - kUnits) : UNIT_FLOPPY;
}

// Works in two steps: skip the program name, then cut the rest at spaces. The text varo "a b"c  d
// gives the two words 'a bc' and 'd'; an empty text, or one with the name alone, gives none.
std::vector<std::string> CommandLineWords(const std::string& text) {
  const size_t n = text.size();
  // Bytes are compared as unsigned char below: where char is signed, those from 0x80 up would be
  // negative, pass for blanks and end the program name in the middle of a non-ASCII path.
  size_t i = 0;
  if (n > 0 && text[0] == '"') {
    // A quoted name ends at the next quote, wherever that is. Without one the whole text counts as
    // the name and no words follow.
    const size_t close = text.find('"', 1);
    i = close == std::string::npos ? n : close + 1;
  } else {
    while (i < n && static_cast<unsigned char>(text[i]) > ' ') ++i;
  }
  while (i < n && text[i] != '\0' && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  std::vector<std::string> words;
  while (i < n) {
    // Only the space separates words. A tab is skipped right after the program name, but here it
    // becomes part of a word.
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    // Quotes toggle this flag and are dropped, so they may open in the middle of a word. A pair
    // with nothing in it gives an empty word, and a quote left open takes the rest of the text,
    // spaces included.
    bool quoted = false;
    for (; i < n && (quoted || text[i] != ' '); ++i) {
      if (text[i] == '"') {
        quoted = !quoted;
      } else {
        word += text[i];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

namespace {

// The letter of a unit as the dialog's list knows it, for the bytes of a unit written
// with a figure; a gigabyte, which the list lacks, is none of them.
char UnitLetterFor(int64_t unitBytes) {
  // The entry's shownAs is the index of the unit to show for it, which need not be the entry
  // itself. Bytes that match no entry give the megabyte's letter.
  const UnitEntry* unit = UnitOfBytes(unitBytes);
  return kUnits[unit ? unit->shownAs : UNIT_MEGABYTE].letter;
}

// Whether a unit argument names a unit: by its first letter, in either case.
bool IsUnitWord(const std::string& unit) { return !unit.empty() && UnitNamed(unit[0]); }

// Only the first letter counts, so "gb" passes wherever "g" does; an empty unit is not gigabytes.
bool IsGigabytes(const std::string& unit) { return !unit.empty() && UnitOfLetter(unit[0]) == GIGABYTE_SIZE; }

// The unit written with a size ("100m"), if any.
std::optional<int64_t> UnitWithSize(const std::string& size) {
  const std::optional<Figure> figure = ReadFigureText(size);
  // A negative unitBytes marks a figure written without a unit. Zero is a unit of its own, the
  // number of parts, so "4p" comes back as a value holding 0; callers must test whether there is a
  // value, not whether it is nonzero.
  if (!figure || figure->unitBytes < 0) return std::nullopt;
  return figure->unitBytes;
}

}  // namespace

// Brings one to four words to exactly four: file, folder, size and unit. Each branch below fills
// in what is missing, and the packing at the end reads args[0] to args[3] unchecked, so at least
// one word must be given. "/tmp/a.bin" alone becomes "/tmp/a.bin", "/tmp", "-" and "f".
BatchArguments LayOutArguments(const std::vector<std::string>& given) {
  // Words past the fourth are dropped. ParseArguments can return more than four for an --in-window
  // run, whose words are a selection of files.
  std::vector<std::string> args(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(given.size(), 4)));
  if (args.size() == 1) {
    args.push_back(platform::WithoutTrailingSeparator(platform::FolderOf(args[0])));
  }
  // A separate if, not an else: the folder added above makes two words, which get their size and
  // unit here.
  if (args.size() == 2) {
    args.push_back("-");
    args.push_back("f");
  } else if (const Medium* medium = args.size() == 3 ? MediumNamed(args[2]) : nullptr) {
    // As the window menu fills the fields.
    args[2] = medium->figure;
    args.push_back(std::string(1, kUnits[medium->unit].letter));
  } else if (args.size() == 3) {
    // A size without a unit is in bytes, unless it carries its own.
    const std::optional<int64_t> own = UnitWithSize(args[2]);
    // "100m" gives 'm' from its own unit and "1000" gives 'b'. The size text stays as written,
    // suffix included.
    args.push_back(std::string(1, own ? UnitLetterFor(*own) : 'b'));
  } else if (IsGigabytes(args[3])) {
    // No entry of the list: the size carries it, which the size field reads.
    args[2] += "G";
    // Replaces the whole word, so nothing of "GB" is left behind the letter: "2" with "GB" goes on
    // as "2G" with "m".
    args[3].assign(1, 'm');
  }
  BatchArguments out;
  for (size_t k = 0; k < 3; ++k) {
    // Offsets instead of pointers, because the vector may move its storage while it grows. Each is
    // taken before its text goes in: for "a", "b" and "-" they are 0, 2 and 4, and the unit
    // follows at 6.
    out.offsets[k] = static_cast<int32_t>(out.buffer.size());
    out.buffer.insert(out.buffer.end(), args[k].begin(), args[k].end());
    out.buffer.push_back('\0');
  }
  // The unit's first byte becomes its index.
  const std::string& unit = args[3];
  out.offsets[3] = static_cast<int32_t>(out.buffer.size());
  // This byte is a number, while the rest of the word follows as text: "mb" is stored as the
  // index, then 'b', then the closing zero. It has to be read as an index, not as the start of a
  // string. An empty unit counts as floppies.
  out.buffer.push_back(static_cast<char>(UnitIndexForLetter(unit.empty() ? 'f' : unit[0])));
  if (unit.size() > 1) out.buffer.insert(out.buffer.end(), unit.begin() + 1, unit.end());
  out.buffer.push_back('\0');
  return out;
}

namespace {

// An option of the command line: one that says what the run is, or a switch of a batch
// run that it turns off.
struct Option {
  const char* name;
  CommandLine::Mode mode;            // Interactive for a switch
  // Points to the CommandLine member that the switch sets to false, and is null for an option that
  // picks a mode. The parse loop tells the two kinds apart by it.
  bool CommandLine::*off = nullptr;  // the switch
};
// Holds the options that take no value and need no branch of their own; ParseArguments compares
// whole names, so abbreviations are unknown options. A new off-switch is parsed as soon as it has
// a row here. The single options below have their own branches in the loop.
const Option kOptions[] = {
    {"--help", CommandLine::Help},
    {"-h", CommandLine::Help},
    {"--version", CommandLine::Version},
    {"--verify", CommandLine::Verify},
    {"--repair", CommandLine::Repair},
    {"--open", CommandLine::Open},
    {"--stdout", CommandLine::JoinStdout},
    {"--no-checksum", CommandLine::Interactive, &CommandLine::checksums},
    {"--no-sync", CommandLine::Interactive, &CommandLine::sync},
    {"--no-resume", CommandLine::Interactive, &CommandLine::resume},
};
// "--recovery N": a count of whole fragments; a handful is all anyone needs, 1000 guards
// typos.
const Option kRecoveryOption = {"--recovery", CommandLine::Interactive};
// Kept out of kOptions because it turns something on. It is not remembered as firstSwitch either:
// it also goes with --verify, where a batch switch is refused.
const Option kInWindowOption = {"--in-window", CommandLine::Interactive};
// Has its own branch too, as it sets its member to true, but unlike --in-window it counts as a
// batch switch.
const Option kInPlaceOption = {"--in-place", CommandLine::Interactive};
// "--name NAME": what a set split from standard input is called, as a pipe has no name.
const Option kNameOption = {"--name", CommandLine::Interactive};
// Has four digits, as many as ParseArguments admits before it calls std::stoi; a limit of five
// digits would need that length check changed too.
constexpr int kMostRecovery = 1000;

// "-5" and "-.5" are figures (refused as such later), "-" a file name.
bool LooksLikeOption(const std::string& arg) {
  // A lone "-" is too short and stays a word, which ParseArguments takes for standard input when
  // it comes first. "-x" reads as an option even if a file has that name; such a file needs "--"
  // before it.
  if (arg.size() < 2 || arg[0] != '-') return false;
  return !((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.' || arg[1] == ',');
}

// A set's name is one file name: no folder in it, nothing that reads as a fragment.
bool ValidSetName(const std::string& name) {
  // "." and ".." contain no separator, so they have to be refused by name. An empty name would
  // pass; ParseArguments has turned it away before it asks here.
  if (name == "." || name == ".." || name.find(".@") != std::string::npos) return false;
  return name.find('/') == std::string::npos && name.find(platform::kPathSeparator) == std::string::npos;
}

// Starts from a fresh CommandLine, so nothing parsed before the error reaches the caller, only the
// message.
CommandLine UsageError(const std::string& error) {
  CommandLine cmd;
  cmd.mode = CommandLine::UsageError;
  cmd.error = error;
  return cmd;
}

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

}  // namespace

// Collects first and judges afterwards, since whether an option is allowed can depend on words
// that come after it. The checks after the loop settle --in-window, then Help and Version, then
// the switches, then the modes that take a file, and last the batch runs. The first one that fails
// decides the message.
CommandLine ParseArguments(int argc, const char* const* argv) {
  CommandLine cmd;
  std::vector<std::string> words;
  // This and firstSwitch point at static Option entries, so they stay valid after the loop. mode
  // is the option that chose the run; firstSwitch is the first batch switch seen, kept so that a
  // refusal can name it.
  const Option* mode = nullptr;
  const Option* firstSwitch = nullptr;
  bool optionsEnded = false;
  // Options anywhere among the arguments, until "--".
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only the first "--" is dropped; a second one is a word like any other.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || !LooksLikeOption(arg)) {
      words.push_back(arg);
      continue;
    }
    if (arg == kRecoveryOption.name) {
      const std::string value = i + 1 < argc ? argv[i + 1] : "";
      // Length and digits are checked before std::stoi, which throws on a text without digits or a
      // number too large for an int. "0010" passes as 10, "1001" fails on the limit, and a value
      // left out is read as empty and fails too.
      if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) > kMostRecovery)
        return UsageError("--recovery takes a number of fragments from 0 to " + std::to_string(kMostRecovery));
      cmd.recovery = std::stoi(value);
      if (!firstSwitch) firstSwitch = &kRecoveryOption;
      // Steps over the value, which would otherwise be taken for a word in the next round.
      ++i;
      continue;
    }
    if (arg == kInWindowOption.name) {
      cmd.inWindow = true;
      continue;
    }
    if (arg == kInPlaceOption.name) {
      cmd.inPlace = true;
      if (!firstSwitch) firstSwitch = &kInPlaceOption;
      continue;
    }
    if (arg == kNameOption.name) {
      // An empty name is refused here because further down an empty cmd.name means that --name was
      // not given. Any other next argument is taken as it is, even one that starts with '-'.
      if (i + 1 >= argc || !*argv[i + 1]) return UsageError("--name takes the name of the set");
      cmd.name = argv[++i];
      continue;
    }
    const Option* option = nullptr;
    for (const Option& o : kOptions)
      if (arg == o.name) option = &o;
    if (!option) return UsageError("unknown option " + arg);
    if (option->off) {
      // Clears the member the entry points to, so giving a switch twice does no harm.
      cmd.*(option->off) = false;
      if (!firstSwitch) firstSwitch = option;
    } else if (mode && mode->mode != option->mode) {
      // Modes are compared, not entries: "-h --help" is accepted, "--verify --open" is not.
      return UsageError(std::string(mode->name) + " and " + option->name + " do not go together");
    } else {
      mode = option;
    }
  }

  // Two cases pass: --verify, or no mode and a first word other than "-". A bare --in-window and a
  // split of standard input are refused.
  if (cmd.inWindow && ((mode && mode->mode != CommandLine::Verify) || (!mode && (words.empty() || words[0] == "-"))))
    return UsageError("--in-window goes with a batch run or --verify only");
  if (mode && (mode->mode == CommandLine::Help || mode->mode == CommandLine::Version)) {
    // firstSwitch stands for the batch switches here, so "--help --no-sync" is refused just as
    // "--help file" is.
    if (!words.empty() || firstSwitch) return UsageError(std::string(mode->name) + " takes no arguments");
    cmd.mode = mode->mode;
    return cmd;
  }
  // "--" does not change this: a file really called "-" has to be given with its folder, as "./-".
  const bool fromStdin = !words.empty() && words[0] == "-";
  // A mode excludes --name even when its file is "-", because only a split has to name what it
  // reads.
  if (!cmd.name.empty() && (!fromStdin || mode))
    return UsageError("--name goes with a split of standard input (-) only");
  // --stdout is the one mode that accepts batch switches, hence the exception for it below. It
  // writes to no folder, though, so --in-place does not go with it.
  const bool toStdout = mode && mode->mode == CommandLine::JoinStdout;
  if (cmd.inPlace && (toStdout || fromStdin))
    return UsageError(std::string("--in-place goes with a join into a folder only"));
  // The fragments are removed as they go in: each must be checked first.
  if (cmd.inPlace && !cmd.checksums) return UsageError("--in-place checks every fragment first: not with --no-checksum");
  // Also catches a switch without a file: "varo --no-sync" is refused instead of opening the
  // window with the switch lost from sight.
  if (firstSwitch && ((mode && !toStdout) || words.empty()))
    return UsageError(std::string(firstSwitch->name) + " goes with a batch run only");
  if (mode) {
    // A launcher's "--open %f" without a file opens the window as it is.
    if (mode->mode == CommandLine::Open && words.empty()) return cmd;
    // Files selected together in a file manager: one check per set.
    const bool selection = cmd.inWindow && mode->mode == CommandLine::Verify && !words.empty();
    // Without a file there is no selection, so "--in-window --verify" alone fails here just as
    // plain --verify does.
    if (words.size() != 1 && !selection) return UsageError(std::string(mode->name) + " takes exactly one file");
    cmd.mode = mode->mode;
    cmd.args = std::move(words);
    return cmd;
  }
  // No mode and no file: cmd.mode is still Interactive, which opens the window.
  if (words.empty()) return cmd;
  if (words[0].empty()) return UsageError("the file name is empty");
  if (fromStdin) {
    // A pipe has no name of its own, nor a folder beside it.
    if (cmd.name.empty()) return UsageError("a split of standard input (-) needs --name NAME");
    if (!ValidSetName(cmd.name)) return UsageError("--name takes a file name, not " + Quoted(cmd.name));
    if (words.size() < 2) return UsageError("a split of standard input (-) needs a FOLDER");
  }
  // In the window the words are the files selected to join, without size or unit.
  if (cmd.inWindow) {
    // Returns before the limit of four words and the unit checks, since each word here is a file.
    cmd.mode = CommandLine::Batch;
    cmd.args = std::move(words);
    return cmd;
  }
  if (words.size() > 4) return UsageError("extra operand " + Quoted(words[4]));
  if (words.size() == 4) {
    // A unit the program does not know must not quietly become floppies.
    if (!IsUnitWord(words[3]))
      return UsageError(std::string(text::kIncorrectValue) + ": " + UnknownUnitText(words[3]));
    // Both lookups are tested for presence, not value: "4p m" is refused although the unit of "4p"
    // is 0, and so are "100m k" and "cd m". With two units there would be no telling which one was
    // meant.
    if (UnitWithSize(words[2]) || MediumNamed(words[2]))
      return UsageError("extra operand " + Quoted(words[3]) + ": the size " + words[2] + " has its unit");
  }
  // The words have been checked for their form only. Whether the file and folder exist is left to
  // BatchRefusal, and whether the figure makes sense to SizeProblem.
  cmd.mode = fromStdin ? CommandLine::SpillStdin : CommandLine::Batch;
  cmd.args = std::move(words);
  return cmd;
}

// Checks the file first, then the folder, and returns the first reason found. It reports the disk
// as it is at this moment, so an empty result does not promise that a later open succeeds.
std::string BatchRefusal(const std::vector<std::string>& args) {
  auto kindOf = [](const std::string& path) {
    platform::Stat info{};
    // 0 stands for nothing there, 1 for anything that is not a folder, 2 for a folder. Every
    // failure of stat counts as 0, a folder that may not be searched as well as a missing name.
    if (platform::Sys().stat(path.c_str(), &info) != 0) return 0;
    return S_ISDIR(info.st_mode) ? 2 : 1;
  };
  if (args.empty()) return {};
  const int source = kindOf(args[0]);
  if (source == 2) return FolderNotFileText(args[0]);
  // A missing source is the dialog's to report, as when typed.
  if (source == 0 || args.size() < 2) return {};
  const std::string& folder = args[1];
  // The empty folder is the current one.
  switch (folder.empty() ? 2 : kindOf(folder)) {
    case 2:
      return {};
    case 1:
      return Quoted(folder) + " is a file, not a folder";
    // Reached only when stat has failed, so an existing folder called "1" or "cd" is still used as
    // a folder.
    default:
      // "varo small.bin 1 m": the figure stands where the folder goes.
      if (ReadFigureText(folder) || MediumNamed(folder))
        return Quoted(folder) + " was taken for the folder and is not one: varo FILE FOLDER SIZE UNIT";
      return std::string(text::kFolderNotFound) + ": " + folder;
  }
}

std::string SizeProblem(const std::vector<std::string>& args) {
  // There is nothing to check without a size, with "-" in its place, or with a medium's name on
  // its own, which brings both figure and unit.
  if (args.size() < 3 || args[2] == "-" || (args.size() == 3 && MediumNamed(args[2]))) return {};
  // A letter without an entry leaves this null and counts as floppies below, the same fallback as
  // in UnitIndexForLetter. ParseArguments refuses such a unit earlier, so for its words the
  // fallback does not come into play.
  const UnitEntry* named = args.size() < 4 ? nullptr : UnitNamed(args[3][0]);
  // A size without a unit word is judged in bytes, as a factor of 1; "1.5" with "k" is judged with
  // 1024.
  const int64_t unit = args.size() < 4 ? 1 : named ? named->bytes : FLOPPY_SIZE;
  const std::string problem = FigureProblem(args[2], unit);
  return problem.empty() ? problem : std::string(text::kIncorrectValue) + ": " + problem;
}

// One literal, joined from adjacent strings, with nothing taken from the tables: a change to
// kOptions, the units, the media or the exit statuses has to be made here by hand as well. The
// figures for media are rounded down so that they stay under the limit: 4482.269 times 1048576 is
// 4699999698 and a fraction, just below 4.7 GB. For mail, 17 MB is 17825792 bytes, which base64's
// four characters for three bytes make about 23.8 million, before line breaks.
std::string UsageText() {
  return "Usage: varo                          open the window\n"
         "       varo [--no-checksum] [--no-sync] [--no-resume] [--recovery N] FILE [FOLDER [SIZE [UNIT]]]\n"
         "                                    split FILE, or join the fragments FILE is one of\n"
         "       varo --in-place FRAGMENT [FOLDER]\n"
         "                                    join with little room, using up the fragments\n"
         "       varo --verify FRAGMENT        check a set against its checksum list\n"
         "       varo --repair FRAGMENT        rebuild a set's missing or damaged fragments\n"
         "       varo --open FILE              open the window with FILE as the source\n"
         "       varo --in-window FILE...      join the sets of the FILEs in the window, which stays\n"
         "                                    when a join fails\n"
         "       varo --in-window --verify FILE...  show the outcome of --verify in a window\n"
         "       varo [--no-checksum] [--no-sync] [--recovery N] - FOLDER [SIZE [UNIT]] --name NAME\n"
         "                                    split what arrives on standard input\n"
         "       varo [--no-checksum] --stdout FRAGMENT\n"
         "                                    join the set of FRAGMENT onto standard output\n"
         "       varo --help | --version\n"
         "Options may stand anywhere among the arguments; \"--\" ends them.\n"
         "\n"
         "FILE    a file to split (Spill), or any one fragment NAME.@INDEX or volume of a set\n"
         "        cut by another tool to join (Build);\n"
         "        a file name (not a folder name) containing \".@\" is taken for a fragment,\n"
         "        the checksum list NAME.@sha256 too\n"
         "FOLDER  where the fragments or the rebuilt file go, a folder that exists; the\n"
         "        file's own folder by default\n"
         "SIZE    the size of each fragment in UNIT, or the number of parts; a point or a\n"
         "        comma is the decimal separator; the unit may be written with it (100m,\n"
         "        100MB, 1.5k, 2G, 3f, 4p); with a SIZE and no UNIT the size is in bytes;\n"
         "        the unit may also be a word (4 parts, 2 floppies); anything else after\n"
         "        the number gives \"Incorrect value\" with the reason. SIZE may also be\n"
         "        the name of a medium, whose size it fills in as the window menu does:\n"
         "          fat32   4294967295 bytes, the largest file FAT32 holds\n"
         "          cd      700 MB (734003200 bytes)\n"
         "          dvd     4482.269 MB (4699999698 bytes, under 4.7 GB)\n"
         "          dvd-dl  8106.231 MB (under 8.5 GB)\n"
         "          bd25    23841.857 MB (under 25 GB)\n"
         "          mail    17 MB, which base64 makes fit a message of 25 MB\n"
         "          floppy  1.44 MB floppies\n"
         "UNIT    only its first letter counts, in either case; any other is a usage error:\n"
         "          b  bytes\n"
         "          k  kilobytes (1024 bytes)\n"
         "          m  megabytes (1048576 bytes)\n"
         "          g  gigabytes (1024 megabytes)\n"
         "          f  1.44 MB floppies (1457152 bytes; SIZE is ignored)\n"
         "          p  number of parts of equal length, at most one per byte\n"
         "        without SIZE and UNIT the fragments are floppy-sized\n"
         "\n"
         "Every split also writes the checksum list NAME.@sha256 (SHA-256, in the format of\n"
         "sha256sum, so that \"sha256sum -c NAME.@sha256\" checks the set too). A join with\n"
         "such a list beside the fragments joins exactly the listed fragments and fails,\n"
         "writing nothing, when one is missing or damaged or the list cannot be read.\n"
         "  --no-checksum     a split writes no list (an older one is still removed),\n"
         "                    a join does not verify\n"
         "  --verify FRAGMENT checks the set of FRAGMENT against its list and writes nothing:\n"
         "                    one line per missing or damaged fragment, then a summary;\n"
         "                    exit status 0 when all are intact, 1 when one is missing or\n"
         "                    damaged, 2 when there is no list or it cannot be read; it also\n"
         "                    says whether the recovery data can repair the set, which it\n"
         "                    tells by a trial rebuild into temporaries beside the set\n"
         "                    that go at once\n"
         "\n"
         "Every split also writes recovery data beside the fragments (PAR 2.0 files\n"
         "NAME.@.par2 and NAME.@.vol00+08.par2 ..., each at most one part long): by default\n"
         "enough to rebuild any one lost fragment, or scattered damage in several, at the\n"
         "cost of about one fragment of space and never more than a third of the set. A join rebuilds missing or damaged fragments\n"
         "from it (each checked against the list) and says so; stock PAR 2.0 tools verify\n"
         "and repair the set too: \"par2 repair NAME.@.par2\" in the set's folder.\n"
         "  --in-window       for starts without a terminal (the file managers' menus):\n"
         "                    a batch run that fails keeps its window open with the reason,\n"
         "                    --verify shows its lines in a window instead of printing them;\n"
         "                    it takes every selected FILE and joins or checks each set they\n"
         "                    belong to once, in turn (a file of no set is refused); a set\n"
         "                    that another such start works on now is left to it\n"
         "With --in-window, --verify, --repair and --stdout another tool's checksum file\n"
         "NAME.sfv, .md5, .sha1, .sha256, .sha512 or .crc beside the volumes of NAME stands\n"
         "for their set; as the FILE of a split it is split as any other file.\n"
         "  --recovery N      recovery data for N whole fragments (0 writes none; by default\n"
         "                    1, at most a third of the set)\n"
         "  --repair FRAGMENT rebuilds the missing and damaged fragments of the set in place;\n"
         "                    exit status 0 when the set is whole, 1 when it cannot be made\n"
         "                    whole, 2 when there is no list or no recovery data\n"
         "A join needs room for the whole file beside its fragments. Where there is not:\n"
         "  --in-place        joins the set where it lies, in about one fragment of room:\n"
         "                    every fragment is checked against the list first (and a bad\n"
         "                    one rebuilt from the recovery data), then NAME.@0 becomes\n"
         "                    NAME.@joining, each next fragment goes onto its end and is\n"
         "                    removed once that is on the disk (on btrfs and XFS it shares\n"
         "                    the fragment's blocks instead of copying them), and at the end\n"
         "                    it takes the name NAME in FOLDER, which must be on the same\n"
         "                    file system; the list and the recovery files are removed then.\n"
         "                    Stopped, killed or cut off at any point, the same command goes\n"
         "                    on where it stopped: until then NAME.@joining and the fragments\n"
         "                    left hold every byte, so keep them (a plain join refuses them).\n"
         "                    Without --in-place, a join that does not fit says what one in\n"
         "                    place would need\n"
         "Sets cut by other tools join too, from any one volume: NAME.001, NAME.002, ...,\n"
         "NAME.00, NAME.01, ... or NAME.aa, NAME.ab, ... (two or more digits or lower-case\n"
         "letters from 000, 00, 001 or aa, GNU split's widening suffixes included) when the\n"
         "first volume and another stand beside it; they join into NAME. A lone NAME.001 is\n"
         "an ordinary file. A missing volume fails the join. The checksum file beside them is\n"
         "checked as they are copied, the strongest of NAME.sha512, .sha256, .sha1, .md5\n"
         "(coreutils lists, the --tag form too), .sfv (CRC-32 per volume) and .crc\n"
         "(filename=, size=, crc32= of the whole file). 7-Zip volumes join into the archive;\n"
         "RAR and spanned ZIP volumes are refused: open them with an archiver.\n"
         "\n"
         "A run reports \"Operation complete\" only once what it wrote (each fragment, the\n"
         "list, the rebuilt file, and the folder's new names) is on the disk; while the last\n"
         "of it is written the progress reads \"Writing to the disk...\".\n"
         "  --no-sync         leaves the writing to the disk to the system, for scratch work:\n"
         "                    faster, but a power cut or a pulled stick soon after the end\n"
         "                    may lose what was reported complete\n"         "\n"
         "A split that did not finish (killed, the machine off, the window closed, the disk\n"
         "full or the stick pulled) keeps the fragments it had written and NAME.@journal,\n"
         "and fragment 0 as NAME.@pending; the same split again (same file, folder and size)\n"
         "checks them against the file and goes on: \"Resuming: 12 of 40 fragments were\n"
         "written\". A file changed meanwhile starts over, saying why.\n"
         "  --no-resume       starts over, removing what the interrupted split left\n"
         "\n"
         "Pipes: \"-\" as FILE splits standard input, as in\n"
         "  tar c photos | varo - /media/stick 4G --name photos.tar\n"
         "  --name NAME       the set's name, which a pipe does not have (needed with \"-\");\n"
         "                    a file name without a folder or \".@\"\n"
         "The fragments, list and recovery data are the files a split of the same bytes from\n"
         "a file gives. SIZE is the size of a fragment (floppies by default); a number of\n"
         "parts is refused, as the length is known only once the input ends. The room is\n"
         "checked as the input comes: a medium that fills stops the split, which says how far\n"
         "it came and removes the set. The recovery data is made from the fragments once the\n"
         "input has ended. A producer that ends early without an error looks like the end of\n"
         "the input to any reader: check its exit status (set -o pipefail) before relying\n"
         "on the set.\n"
         "  --stdout FRAGMENT joins the set of FRAGMENT onto standard output, as in\n"
         "                    varo --stdout /media/stick/photos.tar.@0 | tar x\n"
         "                    each fragment goes out only once it is checked against the\n"
         "                    list; a damaged or missing one is rebuilt from recovery data\n"
         "                    first, or else the output stops before it and the run fails\n"
         "                    (exit status 1), naming it; status lines go to standard error\n"
         "A terminal is refused as the input of \"-\" and as the output of --stdout.\n"
         "\n"
         "Two runs on one set in one folder do not mix: the second waits for the first,\n"
         "saying \"Waiting for another run on NAME in FOLDER\" (the lock is NAME.@lock).\n"
         "\n"
         "A batch run prints each status text on standard output (a join also whether it\n"
         "verified the fragments) and shows progress on a terminal's standard error; the\n"
         "last line is the outcome. It needs no display. Where there is one, a run whose\n"
         "source is missing or whose size does not suit the file keeps its window open\n"
         "for the user to mend it (exit status 2 once closed); without DISPLAY and\n"
         "WAYLAND_DISPLAY, as in scripts, it ends at once. A size that is wrong whatever\n"
         "the file is a usage error: \"varo: Incorrect value: unknown unit \"x\" ...\".\n"
         "A join replaces a file of the rebuilt file's name without asking (the window asks).\n"
         "Ctrl+C stops the run and removes what it wrote; a second one ends it at once.\n"
         "A usage error is one line on standard error, then \"Try 'varo --help'.\".\n"
         "\n"
         "Exit status:\n"
         "  0  the operation completed successfully\n"
         "  1  the operation was started and failed, or was stopped\n"
         "  2  nothing was started: source not found or a folder, folder not found,\n"
         "     incorrect size, a usage error, or no display for the window\n";
}

// Ends with a newline, as UsageText does, so it can be printed as it stands.
std::string VersionText() {
  return std::string(version::kProductName) + " " + version::kProductVersion + "\n" + "File version " +
         version::kFileVersion + "\n" + version::kDescription + "\n";
}

}  // namespace varo
