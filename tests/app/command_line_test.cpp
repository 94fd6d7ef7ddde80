/*
 * Checks the two ways a command line enters the program, and the texts that report a run's
 * progress. A raw Windows command line is split by CommandLineWords and packed by LayOutArguments
 * into one buffer with four offsets, which the dialog reads; an argv goes through ParseArguments,
 * which picks a mode, keeps the operands and sets the flags, or refuses with a message.
 * StreamPartSize then takes such operands and turns their size and unit into bytes for input read
 * from a pipe. Most tests walk a table of cases, so a new rule is usually one more row, and no
 * state passes from one test to the next.
 */
#include "app/command_line.h"
#include "app/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ui/progress.h"

namespace varo {
namespace {

// One laid-out command line, unpacked into values that gtest can compare. The texts are copies, so
// they outlive the buffer they were read from.
struct Parsed {
  std::string file, folder, size;
  // Position in the unit list: 0 for bytes, 1 for k, 2 for m, 3 for f and 4 for p. Gigabytes have
  // no position of their own.
  int unit;
};

// The arguments of a command line that Windows hands over as one text, laid out for the
// dialog, as the program does with them.
BatchArguments LaidOut(const std::string& text) { return LayOutArguments(CommandLineWords("varo " + text)); }

// Reads the buffer back through its offsets. The first three point at NUL-terminated texts, so
// building a std::string from the pointer stops at the right place; the fourth points at a single
// byte that holds the unit as a number, not as a digit.
Parsed ParseText(const std::string& text) {
  const BatchArguments b = LaidOut(text);
  // The strings must be built here, as the buffer dies with b on return. The cast to signed char
  // gives the unit byte the same value whether plain char is signed or not.
  return {b.buffer.data() + b.offsets[0], b.buffer.data() + b.offsets[1], b.buffer.data() + b.offsets[2],
          static_cast<signed char>(b.buffer[static_cast<size_t>(b.offsets[3])])};
}

TEST(TextCommandLine, TheWorkedExampleLayout) {
  const BatchArguments b = LaidOut("a.avi D:\\x");
  // An offset is the sum of the lengths before it, with one NUL for each text: "a.avi" takes 5 +
  // 1, so the folder starts at 6; "D:\x" takes 4 + 1, so the size starts at 11; "-" takes 1 + 1,
  // so the unit is at 13.
  EXPECT_EQ(std::vector<int32_t>(b.offsets, b.offsets + 4), (std::vector<int32_t>{0, 6, 11, 13}));
  // The length 15 has to be given, because a std::string made from the literal alone would end at
  // the first NUL. The unit byte \3 has a NUL after it too, which makes the last of the 15 bytes.
  EXPECT_EQ(std::string(b.buffer.data(), b.buffer.size()), std::string("a.avi\0D:\\x\0-\0\3\0", 15));
  EXPECT_EQ(CommandLineWords("varo "), std::vector<std::string>{}) << "nothing to lay out";
}

// Covers splitting and layout together. Without a size the layout holds "-" and unit 3. A unit
// word counts by its first letter in either case, so "Parts" gives 4 and "bytes" gives 0, while an
// unknown one such as "z", "7" or a non-ASCII byte falls back to 3. Words after the unit are
// dropped here; refusing them is left to ParseArguments. Only blanks separate words, so a tab
// stays inside the file name.
TEST(TextCommandLine, Examples) {
  struct Case {
    const char* text;
    Parsed expected;
  } cases[] = {
      {"film.avi D:\\parts", {"film.avi", "D:\\parts", "-", 3}},
      {"film.avi D:\\parts 100 k", {"film.avi", "D:\\parts", "100", 1}},
      {"film.avi D:\\parts 2.5 MB", {"film.avi", "D:\\parts", "2.5", 2}},
      {"film.avi D:\\parts 4 Parts", {"film.avi", "D:\\parts", "4", 4}},
      {"film.avi D:\\parts 512 bytes and more words", {"film.avi", "D:\\parts", "512", 0}},
      {"film.avi D:\\parts 3 z", {"film.avi", "D:\\parts", "3", 3}},
      {"film.avi D:\\parts 3 F", {"film.avi", "D:\\parts", "3", 3}},
      {"film.avi D:\\parts 3 K", {"film.avi", "D:\\parts", "3", 1}},
      {"film.avi D:\\parts 3 B", {"film.avi", "D:\\parts", "3", 0}},
      {"film.avi D:\\parts 3 7", {"film.avi", "D:\\parts", "3", 3}},
      {"film.avi D:\\parts 3 \xD0\xBC", {"film.avi", "D:\\parts", "3", 3}},
      {"film.avi    D:\\parts   ", {"film.avi", "D:\\parts", "-", 3}},
      {"film.avi\tD:\\parts x", {"film.avi\tD:\\parts", "x", "-", 3}},
      {"\"my film.avi\" D:\\x", {"my film.avi", "D:\\x", "-", 3}},  // quotes keep a blank in a name
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed text
  // tells which row failed.
  for (const Case& c : cases) {
    const Parsed p = ParseText(c.text);
    EXPECT_EQ(p.file, c.expected.file) << c.text;
    EXPECT_EQ(p.folder, c.expected.folder) << c.text;
    EXPECT_EQ(p.size, c.expected.size) << c.text;
    EXPECT_EQ(p.unit, c.expected.unit) << c.text;
  }
}

// The whole command line as Windows hands it over: the program's name first.
TEST(TextCommandLine, WordsOfTheSystemsText) {
  using Words = std::vector<std::string>;
  // The program's name is not among the expected words, so a text with nothing after it gives an
  // empty list. Quotes group blanks and are then removed, even in the middle of a word; an
  // unclosed quote runs to the end of the text, and a pair with nothing between still counts as an
  // empty word.
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {"varo.exe", {}},
      {"\"C:\\Program Files\\Varo\\varo.exe\"", {}},
      {"\"C:\\Program Files\\Varo\\varo.exe\" \"C:\\My Files\\film.mkv\" D:\\ 100 m",
       {"C:\\My Files\\film.mkv", "D:\\", "100", "m"}},
      {"varo.exe\t  film.avi    D:\\parts   ", {"film.avi", "D:\\parts"}},
      {"\"varo\"film.avi D:\\x", {"film.avi", "D:\\x"}},  // the name ends at its closing quote
      {"varo film.avi\tD:\\parts x", {"film.avi\tD:\\parts", "x"}},  // a tab belongs to the argument
      {"varo \"D:\\my parts\\\" \"\"", {"D:\\my parts\\", ""}},  // a backslash before a quote
      {"varo D:\\\"my parts\"\\x", {"D:\\my parts\\x"}},
      {"varo \"unclosed name", {"unclosed name"}},
      {"varo --version", {"--version"}},
      {"varo \xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBC.bin", {"\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBC.bin"}},
  };
  // Whole lists are compared, so a missing, surplus or empty word fails the row as well as a wrong
  // one.
  for (const Case& c : cases) EXPECT_EQ(CommandLineWords(c.text), c.words) << c.text;
}

// Starts from words that are already split. A missing folder is taken from the file's own path:
// "/d/film.avi" gives "/d", "/film.avi" gives "/", and a bare name gives an empty text. A size
// without a unit means bytes (0), unlike no size at all, which means unit 3. For gigabytes the G
// moves into the size text, so "2" and "GB" become "2G" with the list standing at 2.
TEST(Arguments, LaidOutForTheDialog) {
  struct Case {
    std::vector<std::string> args;
    Parsed expected;
  } cases[] = {
      {{"/d/film.avi"}, {"/d/film.avi", "/d", "-", 3}},
      {{"film.avi"}, {"film.avi", "", "-", 3}},
      {{"/film.avi"}, {"/film.avi", "/", "-", 3}},
      {{"my film.avi", "/a b"}, {"my film.avi", "/a b", "-", 3}},
      {{"f", "/o", "100"}, {"f", "/o", "100", 0}},
      {{"f", "/o", "100", "KB"}, {"f", "/o", "100", 1}},
      {{"f", "/o", "4", "parts", "extra"}, {"f", "/o", "4", 4}},
      {{"f", "/o", "4", ""}, {"f", "/o", "4", 3}},
      // A size that carries its unit selects it.
      {{"f", "/o", "100m"}, {"f", "/o", "100m", 2}},
      {{"f", "/o", "1.5K"}, {"f", "/o", "1.5K", 1}},
      {{"f", "/o", "3f"}, {"f", "/o", "3f", 3}},
      {{"f", "/o", "4p"}, {"f", "/o", "4p", 4}},
      {{"f", "/o", "7B"}, {"f", "/o", "7B", 0}},
      {{"f", "/o", "10xyz"}, {"f", "/o", "10xyz", 0}},  // refused by the size field
      // Gigabytes, which the list lacks, go with the size.
      {{"f", "/o", "2G"}, {"f", "/o", "2G", 2}},
      {{"f", "/o", "2", "GB"}, {"f", "/o", "2G", 2}},
      {{"f", "/o", "1.5", "gigabytes"}, {"f", "/o", "1.5G", 2}},
      // Media by name, as the window menu fills them.
      {{"f", "/o", "dvd"}, {"f", "/o", "4482.269", 2}},
      {{"f", "/o", "FAT32"}, {"f", "/o", "4294967295", 0}},
      {{"f", "/o", "floppy"}, {"f", "/o", "1", 3}},
      {{"f", "/o", "dvdx"}, {"f", "/o", "dvdx", 0}},  // refused by the size field
  };
  // LayOutArguments does not refuse anything in this table: a size it cannot read, such as
  // "10xyz", passes through unchanged with unit 0.
  for (const Case& c : cases) {
    BatchArguments b = LayOutArguments(c.args);
    // One side is a std::string, so this compares the characters up to the NUL and not the two
    // pointers.
    EXPECT_EQ(b.buffer.data() + b.offsets[0], c.expected.file);
    EXPECT_EQ(b.buffer.data() + b.offsets[1], c.expected.folder);
    EXPECT_EQ(b.buffer.data() + b.offsets[2], c.expected.size);
    EXPECT_EQ(b.buffer[static_cast<size_t>(b.offsets[3])], c.expected.unit) << c.args[0];
  }
}

// Fixes which mode a set of options and operands selects. Options may stand among the operands
// until "--", after which everything is an operand, even a second "--". A dash followed by a
// figure, as in "-5" or "-.5", is an operand too. Here an unknown unit is an error, whereas
// LayOutArguments would quietly turn it into 3.
TEST(Arguments, Options) {
  struct Case {
    // Holds exactly argc entries, with no null pointer after the last as main would get.
    // ParseArguments therefore has to stop by the count; reading argv[argc] would run past the
    // vector.
    std::vector<const char*> argv;
    CommandLine::Mode mode;
    std::vector<std::string> args;
  } cases[] = {
      {{"varo"}, CommandLine::Interactive, {}},
      {{"varo", "--help"}, CommandLine::Help, {}},
      {{"varo", "-h"}, CommandLine::Help, {}},
      {{"varo", "--version"}, CommandLine::Version, {}},
      {{"varo", "--open", "/x y"}, CommandLine::Open, {"/x y"}},
      {{"varo", "--open"}, CommandLine::Interactive, {}},  // a launcher's "%f" without a file
      {{"varo", "--help", "x"}, CommandLine::UsageError, {}},
      {{"varo", "--bogus"}, CommandLine::UsageError, {}},
      {{"varo", ""}, CommandLine::UsageError, {}},
      {{"varo", "--", "-x"}, CommandLine::Batch, {"-x"}},
      // "-" is standard input, which has no name of its own.
      {{"varo", "-", "/o"}, CommandLine::UsageError, {}},
      {{"varo", "-", "/o", "4G", "--name", "x.tar"}, CommandLine::SpillStdin, {"-", "/o", "4G"}},
      {{"varo", "--name", "x", "--no-sync", "-", "/o", "1", "m"}, CommandLine::SpillStdin, {"-", "/o", "1", "m"}},
      {{"varo", "-", "--name", "x"}, CommandLine::UsageError, {}},  // no folder
      {{"varo", "-", "/o", "--name"}, CommandLine::UsageError, {}},
      {{"varo", "-", "/o", "--name", "d/x"}, CommandLine::UsageError, {}},
      {{"varo", "a", "/o", "--name", "x"}, CommandLine::UsageError, {}},
      {{"varo", "--stdout", "/p/x.@3"}, CommandLine::JoinStdout, {"/p/x.@3"}},
      {{"varo", "--no-checksum", "--stdout", "x.@0"}, CommandLine::JoinStdout, {"x.@0"}},
      {{"varo", "--stdout"}, CommandLine::UsageError, {}},
      {{"varo", "--stdout", "a", "b"}, CommandLine::UsageError, {}},
      {{"varo", "--stdout", "a", "--verify"}, CommandLine::UsageError, {}},
      {{"varo", "--stdout", "--name", "x", "-"}, CommandLine::UsageError, {}},
      {{"varo", "a", "-5", "b"}, CommandLine::Batch, {"a", "-5", "b"}},
      {{"varo", "a", "/o", "1", "Kilobyte"}, CommandLine::Batch, {"a", "/o", "1", "Kilobyte"}},
      {{"varo", "a", "/o", "1", "P"}, CommandLine::Batch, {"a", "/o", "1", "P"}},
      {{"varo", "a", "/o", "1", "GB"}, CommandLine::Batch, {"a", "/o", "1", "GB"}},
      {{"varo", "a", "/o", "1", "xyz"}, CommandLine::UsageError, {}},  // not floppies
      {{"varo", "a", "/o", "1", "2"}, CommandLine::UsageError, {}},
      {{"varo", "a", "/o", "1", ""}, CommandLine::UsageError, {}},
      {{"varo", "--verify", "/p/x.@3"}, CommandLine::Verify, {"/p/x.@3"}},
      {{"varo", "--verify"}, CommandLine::UsageError, {}},
      {{"varo", "--verify", "a", "b"}, CommandLine::UsageError, {}},
      {{"varo", "--no-checksum", "a", "/o"}, CommandLine::Batch, {"a", "/o"}},
      {{"varo", "--no-checksum"}, CommandLine::UsageError, {}},  // only with a batch run
      {{"varo", "--no-checksum", "--verify", "a"}, CommandLine::UsageError, {}},
      {{"varo", "--no-checksum", "--open", "a"}, CommandLine::UsageError, {}},
      {{"varo", "--no-sync", "a", "/o"}, CommandLine::Batch, {"a", "/o"}},
      {{"varo", "--no-sync", "--no-checksum", "a"}, CommandLine::Batch, {"a"}},
      {{"varo", "--no-sync"}, CommandLine::UsageError, {}},
      {{"varo", "--no-sync", "--verify", "a"}, CommandLine::UsageError, {}},
      // Options anywhere among the arguments.
      {{"varo", "X.@0", "--verify"}, CommandLine::Verify, {"X.@0"}},
      {{"varo", "X.@0", "j", "--verify"}, CommandLine::UsageError, {}},  // neither a join nor a folder ignored
      {{"varo", "a", "/o", "--no-checksum"}, CommandLine::Batch, {"a", "/o"}},
      {{"varo", "a", "--no-checksum", "/o", "1", "k"}, CommandLine::Batch, {"a", "/o", "1", "k"}},
      {{"varo", "a", "/o", "--help"}, CommandLine::UsageError, {}},
      {{"varo", "x", "--open"}, CommandLine::Open, {"x"}},
      {{"varo", "a", "/o", "--frobnicate"}, CommandLine::UsageError, {}},
      {{"varo", "--verify", "a", "--open"}, CommandLine::UsageError, {}},
      {{"varo", "--version", "--version"}, CommandLine::Version, {}},
      {{"varo", "a", "--", "--verify"}, CommandLine::Batch, {"a", "--verify"}},
      {{"varo", "--", "a", "--", "b"}, CommandLine::Batch, {"a", "--", "b"}},
      {{"varo", "a", "/o", "-.5", "k"}, CommandLine::Batch, {"a", "/o", "-.5", "k"}},  // a figure
      // Four arguments at most; a unit given twice.
      {{"varo", "a", "/o", "1", "k", "x"}, CommandLine::UsageError, {}},
      {{"varo", "a", "/o", "1m", "k"}, CommandLine::UsageError, {}},
      {{"varo", "a", "/o", "100M"}, CommandLine::Batch, {"a", "/o", "100M"}},
      {{"varo", "a", "/o", "cd", "m"}, CommandLine::UsageError, {}},
      {{"varo", "a", "/o", "bd25"}, CommandLine::Batch, {"a", "/o", "bd25"}},
      {{"varo", "a", "/o", "--no-sync"}, CommandLine::Batch, {"a", "/o"}},
      {{"varo", "a", "--verify", "--no-sync"}, CommandLine::UsageError, {}},
      {{"varo", "--in-place", "p/x.@3", "/o"}, CommandLine::Batch, {"p/x.@3", "/o"}},
      {{"varo", "p/x.@3", "--no-sync", "--in-place"}, CommandLine::Batch, {"p/x.@3"}},
  };
  for (const Case& c : cases) {
    const CommandLine cmd = ParseArguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(cmd.mode, c.mode) << c.argv.back();
    // After a usage error only the mode counts in this test; operands and flags are not compared,
    // and the message has a test of its own below.
    if (c.mode != CommandLine::UsageError) {
      EXPECT_EQ(cmd.args, c.args) << c.argv.back();
      // Works out the expected flags from the row itself, so the table needs no columns for them.
      // It searches the whole argv, also behind "--", so a row with one of these three options as
      // an operand there would get a wrong expectation. The comparison is by text, since option is
      // a std::string.
      const auto given = [&](const std::string& option) {
        return std::find_if(c.argv.begin(), c.argv.end(), [&](const char* a) { return a == option; }) !=
               c.argv.end();
      };
      // Checksums and sync are on unless switched off, while inPlace is off unless asked for. Rows
      // without these options, such as plain help, thus check the defaults.
      EXPECT_EQ(cmd.checksums, !given("--no-checksum")) << c.argv.back();
      EXPECT_EQ(cmd.sync, !given("--no-sync")) << c.argv.back();
      EXPECT_EQ(cmd.inPlace, given("--in-place")) << c.argv.back();
    }
  }
}

// The operands have the shape ParseArguments leaves for SpillStdin: "-", the folder, then the size
// and its unit. No size gives the same 1457152 bytes as unit f, where the count has no effect: "7
// f" is still 1457152. Otherwise the figure is multiplied by the unit, so 1.5 k is 1.5 * 1024 =
// 1536, and 4G is 4 * 2^30 = 4294967296, which needs more than 32 bits.
TEST(Arguments, PartSizeOfAStream) {
  struct Case {
    std::vector<std::string> args;
    uint64_t bytes;  // 0: refused
  } cases[] = {
      {{"-", "/o"}, 1457152},
      {{"-", "/o", "100"}, 100},
      {{"-", "/o", "1", "m"}, 1048576},
      {{"-", "/o", "1.5", "k"}, 1536},
      {{"-", "/o", "4G"}, 4294967296ull},
      {{"-", "/o", "2", "gigabytes"}, 2147483648ull},
      {{"-", "/o", "7", "f"}, 1457152},
      {{"-", "/o", "CD"}, 734003200},  // a medium's name
      // The length of a pipe is known only at its end.
      {{"-", "/o", "4", "p"}, 0},
      {{"-", "/o", "4p"}, 0},
      {{"-", "/o", "0", "k"}, 0},
      {{"-", "/o", "x", "k"}, 0},
  };
  for (const Case& c : cases) {
    uint64_t bytes = 0;
    std::string refusal;
    const bool ok = StreamPartSize(c.args, bytes, refusal);
    // Zero can stand for a refusal in the table because a part size of zero is itself refused, as
    // the "0 k" row shows.
    EXPECT_EQ(ok, c.bytes != 0) << c.args.back() << ": " << refusal;
    if (ok) {
      EXPECT_EQ(bytes, c.bytes) << c.args.back();
    } else {
      // Searching backwards from position 0 can match only at the very start, so this tests for
      // the prefix and leaves the rest of the message free.
      EXPECT_EQ(refusal.rfind("Incorrect value", 0), 0u) << refusal;
    }
  }
}

// The arguments are the bytes done, the total, the seconds elapsed and, optionally, whether the
// run is waiting for the disk. With zero seconds there is no speed to work out, so speed and time
// left are omitted instead of dividing by zero.
TEST(Progress, LineTexts) {
  EXPECT_EQ(ByteText(512), "512 B");
  EXPECT_EQ(ByteText(1536), "1.5 KiB");
  // The ull suffix matters: 10 << 30 does not fit in a 32-bit int.
  EXPECT_EQ(ByteText(10ull << 30), "10.0 GiB");
  EXPECT_EQ(ProgressLine(0, 100, 0), "0%  0 B of 100 B");
  // 50 MiB in 2 seconds is 25 MiB/s, and the other 50 MiB at that speed take 2 seconds more.
  EXPECT_EQ(ProgressLine(50u << 20, 100u << 20, 2), "50%  50.0 MiB of 100.0 MiB  25.0 MiB/s  0:02 left");
  // 3600 MiB remain at 1 MiB/s, which is one hour and brings in the hours field. 1 of 3601 is
  // below one percent and shows as 0%. The total still fits in 32 unsigned bits; from 4096u << 20
  // on, the shift would wrap.
  EXPECT_EQ(ProgressLine(1u << 20, 3601u << 20, 1), "0%  1.0 MiB of 3.5 GiB  1.0 MiB/s  1:00:00 left");
  // The window's bar: the same without the bytes.
  EXPECT_EQ(ProgressBarText(0, 100, 0), "0%");
  EXPECT_EQ(ProgressBarText(50u << 20, 100u << 20, 2), "50%  25.0 MiB/s  0:02 left");
  EXPECT_EQ(ProgressBarText(1, 1, 0), "100%");
  // All copied, and the run waits for the disk: no speed or time left while it does.
  EXPECT_EQ(ProgressBarText(100u << 20, 100u << 20, 2, true), "Writing to the disk...");
  // The console line keeps its percentage in front of the waiting text, while the window's bar
  // replaces everything.
  EXPECT_EQ(ProgressLine(100u << 20, 100u << 20, 2, true), "100%  Writing to the disk...");
  // The waiting flag changes nothing until all bytes are done; at half way the usual speed and
  // time remain.
  EXPECT_EQ(ProgressBarText(50u << 20, 100u << 20, 2, true), "50%  25.0 MiB/s  0:02 left");
  EXPECT_EQ(ProgressBarText(100u << 20, 100u << 20, 2, false), "100%  50.0 MiB/s  0:00 left");
}

// A usage error names its problem in one line.
TEST(Arguments, UsageErrorsSayWhich) {
  // The messages are compared word for word, so rewording one in ParseArguments means changing its
  // row here. --in-place has three refusals: alone or with --verify it lacks a batch run, with
  // --stdout or "-" it lacks a join into a folder, and with --no-checksum it would lose the check
  // it depends on.
  struct Case {
    std::vector<const char*> argv;
    std::string error;
  } cases[] = {
      {{"varo", "film.avi", "/tmp", "1", "xyz"}, "Incorrect value: unknown unit \"xyz\" (use b, k, m, g, f or p)"},
      {{"varo", "film.avi", "/tmp", "1", "k", "more"}, "extra operand 'more'"},
      {{"varo", "film.avi", "/tmp", "1m", "k"}, "extra operand 'k': the size 1m has its unit"},
      {{"varo", "X.@0", "j", "--verify"}, "--verify takes exactly one file"},
      {{"varo", "a", "--bogus"}, "unknown option --bogus"},
      {{"varo", "a", "-h"}, "-h takes no arguments"},
      {{"varo", "a", "--open", "--verify"}, "--open and --verify do not go together"},
      {{"varo", "--no-checksum"}, "--no-checksum goes with a batch run only"},
      {{"varo", "a", "--verify", "--no-checksum"}, "--no-checksum goes with a batch run only"},
      {{"varo", "--in-place"}, "--in-place goes with a batch run only"},
      {{"varo", "--in-place", "--verify", "X.@0"}, "--in-place goes with a batch run only"},
      {{"varo", "--in-place", "--stdout", "X.@0"}, "--in-place goes with a join into a folder only"},
      {{"varo", "--in-place", "-", "/o", "--name", "x"}, "--in-place goes with a join into a folder only"},
      {{"varo", "--in-place", "--no-checksum", "X.@0"}, "--in-place checks every fragment first: not with --no-checksum"},
  };
  for (const Case& c : cases) {
    const CommandLine cmd = ParseArguments(static_cast<int>(c.argv.size()), c.argv.data());
    // The mode is checked as well, since a message alone would not stop the caller from starting a
    // run.
    EXPECT_EQ(cmd.mode, CommandLine::UsageError) << c.error;
    EXPECT_EQ(cmd.error, c.error);
  }
}

}  // namespace
}  // namespace varo
