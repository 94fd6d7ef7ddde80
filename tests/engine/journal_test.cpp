/*
 * Checks the record a split keeps so that it can be resumed: entries go in through Journal and
 * must come back from ReadJournal unchanged. The fixture gives each test a fresh folder and one
 * journal path, and Written() leaves there a closed journal that tests read back, alter or cut
 * short. SplitHeader() and Entry() return the same values on each call, so expectations are
 * rebuilt instead of stored. The rest covers how a set treats the journal's name and how loosely
 * two modification times may agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/journal.h"
#include "engine/member_set.h"
#include "engine/naming.h"
#include "tests/common/files.h"

namespace varo {
namespace {

using test::Exists;
using test::List;
using test::ReadFile;
using test::WriteFile;

// The numbers agree with each other: 40007 bytes in parts of 1000 make 40 full parts and one of 7
// bytes, hence a count of 41. Tests pass the same 41 to ReadJournal as the size of the set.
JournalHeader SplitHeader() {
  JournalHeader h;
  h.kind = JournalKind::Split;
  h.length = 40 * 1000 + 7;
  h.modified = 1700000000123456789;
  h.partSize = 1000;
  h.count = 41;
  h.recovery = 2;
  h.withList = true;
  return h;
}

// Values follow from the index alone: Entry(2) ends at 3000 and has a digest, Entry(1) ends at
// 2000 and has none. Digest bytes are filled in either way, and only hasDigest says whether they
// count.
JournalEntry Entry(uint64_t index) {
  JournalEntry e;
  e.index = index;
  e.length = 1000;
  e.end = (index + 1) * 1000;
  e.hasDigest = index % 2 == 0;
  for (size_t i = 0; i < e.digest.size(); ++i) e.digest[i] = static_cast<uint8_t>(index * 7 + i);
  return e;
}

// Digests are compared only where both entries claim one, since the bytes behind a false hasDigest
// carry no meaning.
bool SameEntry(const JournalEntry& a, const JournalEntry& b) {
  return a.index == b.index && a.length == b.length && a.end == b.end && a.hasDigest == b.hasDigest &&
         (!a.hasDigest || a.digest == b.digest);
}

class JournalTest : public ::testing::Test {
 protected:
  // Must stay declared before path, whose initialiser calls dir.Folder(); members are initialised
  // in order of declaration.
  test::TempDir dir;
  std::string path = JournalPath(dir.Folder(), "report.doc");

  // A journal of entries 1, 2, 3 (and 0 last, as a split names it), closed as a kill would leave it.
  std::string Written() {
    Journal journal;
    // EXPECT, not ASSERT, because an ASSERT returns without a value and this function returns a
    // string.
    EXPECT_EQ(journal.Start(dir.Folder(), path, SplitHeader(), {Entry(1)}, platform::Durability::Flushed), 0);
    for (uint64_t i : {2, 3, 0}) EXPECT_EQ(journal.Append(Entry(i)), 0);
    // Needed before Close(), which does not flush: with Durability::Flushed, entries still waiting
    // would be missing from the file.
    EXPECT_EQ(journal.Flush(), 0);
    journal.Close();
    return ReadFile(path);
  }
};

TEST_F(JournalTest, WhatIsWrittenReadsBackAndGoesWhenTheRunCompletes) {
  Written();
  const JournalRead read = ReadJournal(path, 41);
  ASSERT_EQ(read.status, JournalRead::Ok) << read.problem;
  const JournalHeader h = SplitHeader();
  EXPECT_EQ(read.header.kind, h.kind);
  EXPECT_EQ(read.header.length, h.length);
  EXPECT_EQ(read.header.modified, h.modified);
  EXPECT_EQ(read.header.partSize, h.partSize);
  EXPECT_EQ(read.header.count, h.count);
  EXPECT_EQ(read.header.recovery, h.recovery);
  EXPECT_EQ(read.header.withList, h.withList);
  ASSERT_EQ(read.entries.size(), 4u);
  // Entries come back in the order they were appended, not sorted by index.
  const uint64_t order[] = {1, 2, 3, 0};
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(SameEntry(read.entries[i], Entry(order[i]))) << i;
  // Only the journal stands: its temporary took its name.
  EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"report.doc.@journal"});

  // A resume starts it anew from what it kept, over the old one.
  Journal again;
  ASSERT_EQ(again.Start(dir.Folder(), path, SplitHeader(), {Entry(1), Entry(2)}, platform::Durability::Flushed), 0);
  // Entries handed to Start() count as recorded at once, without a Flush().
  EXPECT_EQ(again.Recorded(), 2u);
  again.Close();
  EXPECT_EQ(ReadJournal(path, 41).entries.size(), 2u);
  ASSERT_EQ(again.Start(dir.Folder(), path, SplitHeader(), {}, platform::Durability::Flushed), 0);
  EXPECT_EQ(again.Remove(), 0);
  EXPECT_EQ(List(dir.Path()), std::vector<std::string>{});
  EXPECT_EQ(ReadJournal(path, 41).status, JournalRead::Missing);
}

TEST_F(JournalTest, ClaimsNothingBeforeItIsFlushedUnlessItDoesNotFlush) {
  Journal journal;
  ASSERT_EQ(journal.Start(dir.Folder(), path, SplitHeader(), {}, platform::Durability::Flushed), 0);
  ASSERT_EQ(journal.Append(Entry(1)), 0);
  EXPECT_FALSE(journal.Due()) << "a second has not passed";
  // Until the caller flushes it, what it describes may not be on the medium yet.
  EXPECT_EQ(journal.Recorded(), 0u);
  // Closing drops the waiting entry instead of writing it, so the file read next has a valid
  // header and no entries.
  journal.Close();
  EXPECT_EQ(ReadJournal(path, 41).entries.size(), 0u);

  ASSERT_EQ(journal.Start(dir.Folder(), path, SplitHeader(), {}, platform::Durability::Flushed), 0);
  ASSERT_EQ(journal.Append(Entry(1)), 0);
  ASSERT_EQ(journal.Flush(), 0);
  EXPECT_EQ(journal.Recorded(), 1u);
  journal.Close();
  EXPECT_EQ(ReadJournal(path, 41).entries.size(), 1u);

  // Left to the system: written at once, so that a kill loses none of it.
  ASSERT_EQ(journal.Start(dir.Folder(), path, SplitHeader(), {}, platform::Durability::Cached), 0);
  ASSERT_EQ(journal.Append(Entry(5)), 0);
  EXPECT_EQ(journal.Recorded(), 1u);
  journal.Close();
  EXPECT_EQ(ReadJournal(path, 41).entries.size(), 1u);
}

TEST_F(JournalTest, AJournalThatCannotBeTrustedIsIgnoredWithItsReason) {
  const std::string good = Written();
  // The three newlines found end the version line, the header and the first entry, so this is
  // where the second entry starts. Damage there has whole lines after it and cannot pass for a
  // last line cut short.
  const size_t secondEntry = good.find('\n', good.find('\n', good.find('\n') + 1) + 1) + 1;
  std::string flipped = good;
  flipped[secondEntry + 1] ^= 1;  // a digit of an entry followed by others
  std::string wrongCount = good;
  wrongCount.replace(wrongCount.find(" 41 "), 4, " 42 ");  // the header's check no longer holds
  struct Case {
    const char* what;
    std::string text;
    const char* problem;
  };
  // The first line decides between a foreign file, another version and this one; only after that
  // can the rest be called damaged. The header gets no leniency for being cut: that case keeps the
  // version line and nine characters of the header.
  const Case cases[] = {
      {"damaged in the middle", flipped, "it is damaged"},
      {"header changed", wrongCount, "it is damaged"},
      {"cut inside the header", good.substr(0, good.find('\n') + 10), "it is damaged"},
      {"only the version", good.substr(0, good.find('\n') + 1), "it is damaged"},
      {"another version", "varo-journal 2\nsplit 1 2 3 4 5 1 00000000\n", "it is from another version of the program"},
      {"hand-written", "varo-journal 1\nsplit 40007 1700000000123456789 1000 41 2 1\n1 1000 1000 -\n",
       "it is damaged"},
      {"something else", "report.doc.@0 OK\n", "it is not a journal of this program"},
      {"empty", "", "it is not a journal of this program"},
      {"a line too long", std::string(5000, 'x') + "\n", "it is not a journal of this program"},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.text);
    const JournalRead read = ReadJournal(path, 41);
    EXPECT_EQ(read.status, JournalRead::Untrusted) << c.what;
    EXPECT_EQ(read.problem, c.problem) << c.what;
    // Holds for the flipped text too, although its first entry is intact: one bad line in the
    // middle discards the whole journal.
    EXPECT_TRUE(read.entries.empty()) << c.what;
  }
  // An entry twice, or one past the set, is no journal this program wrote.
  Journal journal;
  // Start() writes the entries it is given without objecting, so the reader has to catch these.
  // With a count of 41 the valid indexes are 0 to 40, which makes 41 the first one past the set.
  ASSERT_EQ(journal.Start(dir.Folder(), path, SplitHeader(), {Entry(1), Entry(1)}, platform::Durability::Cached), 0);
  journal.Close();
  EXPECT_EQ(ReadJournal(path, 41).problem, "it is damaged");
  ASSERT_EQ(journal.Start(dir.Folder(), path, SplitHeader(), {Entry(41)}, platform::Durability::Cached), 0);
  journal.Close();
  EXPECT_EQ(ReadJournal(path, 41).problem, "it is damaged");
  // More than the reader's own set has is not read at all.
  ASSERT_EQ(journal.Start(dir.Folder(), path, SplitHeader(), {Entry(1), Entry(2), Entry(3)},
                          platform::Durability::Cached), 0);
  journal.Close();
  // The limit is the caller's number, not the header's: three entries exceed 2 although the header
  // says 41.
  EXPECT_EQ(ReadJournal(path, 2).problem, "it names more fragments than the set has");
  // A folder by that name is not read.
  test::Remove(path);
  test::MakeFolder(path);
  EXPECT_EQ(ReadJournal(path, 41).problem, "it is not a regular file");
}

TEST_F(JournalTest, ALastLineCutShortByACrashIsDroppedAlone) {
  const std::string good = Written();
  // Cut anywhere inside the last entry: the others stand.
  const size_t lastStart = good.rfind('\n', good.size() - 2) + 1;
  // Starts with one character of the last line kept and stops with its newline and one more
  // character missing. In a file of 200 bytes the longest cut keeps 198.
  for (size_t cut = lastStart + 1; cut + 1 < good.size(); ++cut) {
    WriteFile(path, good.substr(0, cut));
    const JournalRead read = ReadJournal(path, 41);
    ASSERT_EQ(read.status, JournalRead::Ok) << cut << ": " << read.problem;
    EXPECT_EQ(read.entries.size(), 3u) << cut;
  }
}

TEST_F(JournalTest, NeitherTheJournalNorThePendingFileIsTakenForAFragment) {
  for (const char* name : {"report.doc.@0", "report.doc.@1", "report.doc.@journal", "report.doc.@pending",
                           "report.doc.@lock", "report.doc.@sha256"})
    WriteFile(dir / name, "x");
  const MemberSet ours = OurSet(dir.Folder(), "report.doc");
  // Sorted before comparing, so the test does not depend on the order in which Standing() reports
  // members.
  std::vector<uint64_t> members = ours.Standing(0);
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<uint64_t>{0, 1}));
  uint64_t found = 0;
  // False although .@1 stands, so the index passed in does not itself count as beyond.
  EXPECT_FALSE(ours.MemberBeyond(1, found));
  // Chosen by hand, each belongs to the set, as its list does.
  const MemberSet set = RecogniseSet(dir / "report.doc.@journal");
  EXPECT_EQ(set.kind, MemberSet::Ours);
  EXPECT_EQ(set.output, "report.doc");
}

// Two times that both have a fraction must be equal to the nanosecond. A time in whole seconds
// also matches a finer one less than a second away on either side, such as the pair 999999877 ns
// apart below. Two seconds apart is a different time even when both are whole.
TEST(ModifiedTimeTest, WholeSecondsOfACoarseFileSystemAreTheSameTime) {
  constexpr int64_t s = 1000000000;
  EXPECT_TRUE(SameModifiedTime(1700000000 * s + 5, 1700000000 * s + 5));
  EXPECT_FALSE(SameModifiedTime(1700000000 * s + 5, 1700000000 * s + 6));
  EXPECT_TRUE(SameModifiedTime(1700000000 * s + 123, 1700000001 * s));   // FAT rounds up
  EXPECT_TRUE(SameModifiedTime(1700000000 * s, 1700000000 * s + 999));
  EXPECT_FALSE(SameModifiedTime(1700000000 * s, 1700000002 * s));
  EXPECT_FALSE(SameModifiedTime(1700000000 * s + 1, 1700000003 * s + 1));
}

}  // namespace
}  // namespace varo
