// Sets cut by other tools: which names make a set, in which order its members come, what
// they join into; the checksum files read beside them; the digests of every kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/checksum_file.h"
#include "engine/member_set.h"
#include "platform/digest.h"
#include "tests/common/files.h"
#include "tests/engine/platform_cases.h"

namespace varo {
namespace {

using platform::DigestKind;
using test::WriteFile;

using test::NameCase;

// A row holds the files to create, the one chosen, then the kind, output name and leading members
// expected. The member column is a list of names the set computes by index, not of files found. In
// the g row the files are g.aa, g.yz and g.zaaa, yet member 1 is g.ab, which is not on disk.
// Likewise film.mkv.003 is expected where just 001, 002 and 004 exist. Rows of kind None leave
// output and members empty, because Check stops before it reads them.
const NameCase kNames[] = {
    // Numbered volumes from .001, as Windows tools and split --numeric-suffixes=1 -a 3 cut them.
    {{"film.mkv.001", "film.mkv.002", "film.mkv.003"}, "film.mkv.002", MemberSet::Foreign, "film.mkv",
     {"film.mkv.001", "film.mkv.002", "film.mkv.003"}},
    {{"film.mkv.001", "film.mkv.002"}, "film.mkv.001", MemberSet::Foreign, "film.mkv", {"film.mkv.001"}},
    // From .000 and .00 (split -d), four digits too.
    {{"d.000", "d.001"}, "d.001", MemberSet::Foreign, "d", {"d.000", "d.001"}},
    {{"disk.img.00", "disk.img.01"}, "disk.img.01", MemberSet::Foreign, "disk.img", {"disk.img.00", "disk.img.01"}},
    {{"x.0001", "x.0002"}, "x.0002", MemberSet::Foreign, "x", {"x.0001", "x.0002"}},
    // Letters, split's default.
    {{"disk.img.aa", "disk.img.ab"}, "disk.img.ab", MemberSet::Foreign, "disk.img", {"disk.img.aa", "disk.img.ab"}},
    {{"t.aaa", "t.aab"}, "t.aab", MemberSet::Foreign, "t", {"t.aaa", "t.aab"}},
    // Widening suffixes: after yz comes zaaa, after 89 comes 9000; chosen from either side.
    {{"g.aa", "g.yz", "g.zaaa"}, "g.zaaa", MemberSet::Foreign, "g", {"g.aa", "g.ab"}},
    {{"n.00", "n.89", "n.9000"}, "n.9000", MemberSet::Foreign, "n", {"n.00", "n.01"}},
    // A gap still makes a set (the join then names what is missing).
    {{"film.mkv.001", "film.mkv.002", "film.mkv.004"}, "film.mkv.004", MemberSet::Foreign, "film.mkv",
     {"film.mkv.001", "film.mkv.002", "film.mkv.003"}},
    {{"film.mkv.001", "film.mkv.003"}, "film.mkv.001", MemberSet::Foreign, "film.mkv", {"film.mkv.001"}},
    // 7-Zip volumes join into the archive.
    {{"arch.7z.001", "arch.7z.002"}, "arch.7z.001", MemberSet::Foreign, "arch.7z", {"arch.7z.001"}},
    // Ours keep precedence, whatever else stands beside them.
    {{"a.@0", "a.@1", "a.@sha256"}, "a.@1", MemberSet::Ours, "a", {"a.@0", "a.@1", "a.@2"}},
    {{"v.001.@0", "v.001.@1", "v.002"}, "v.001.@0", MemberSet::Ours, "v.001", {"v.001.@0"}},
    // Not sets: a lone look-alike, one symbol, mixed symbols, capitals, a checksum file, no name.
    {{"notes.001"}, "notes.001", MemberSet::None, "", {}},
    {{"notes.005", "other.006"}, "notes.005", MemberSet::None, "", {}},
    {{"a.1", "a.2"}, "a.1", MemberSet::None, "", {}},
    {{"a.0a", "a.0b"}, "a.0a", MemberSet::None, "", {}},
    {{"archive.tar.gz"}, "archive.tar.gz", MemberSet::None, "", {}},
    {{"film.mkv.001", "film.mkv.002", "film.mkv.sfv"}, "film.mkv.sfv", MemberSet::None, "", {}},
    {{".00", ".01"}, ".01", MemberSet::None, "", {}},
    {{"report.doc"}, "report.doc", MemberSet::None, "", {}},
    // Without the set's first member: files that share a name beside each other are no set.
    {{"film.mkv.002", "film.mkv.003"}, "film.mkv.003", MemberSet::None, "", {}},
    {{"movie.mkv", "movie.srt", "movie.avi"}, "movie.mkv", MemberSet::None, "", {}},
    {{"report.doc", "report.pdf"}, "report.doc", MemberSet::None, "", {}},
    {{"t.ab", "t.ac"}, "t.ab", MemberSet::None, "", {}},
};

// Names are appended to the folder by plain concatenation, so it must end in a separator;
// set.folder is then compared with that same spelling.
void Check(const NameCase& c, const std::string& folder) {
  for (const auto& f : c.files) WriteFile(folder + f, "data of " + f);
  const MemberSet set = RecogniseSet(folder + c.chosen);
  EXPECT_EQ(set.kind, c.kind) << c.chosen;
  // The kind was compared above, so a set wrongly taken for None has already failed the test.
  // Going on would only add mismatches on fields that mean nothing for that kind.
  if (set.kind == MemberSet::None) return;
  EXPECT_EQ(set.folder, folder) << c.chosen;
  EXPECT_EQ(set.output, c.output) << c.chosen;
  // The row sets the bound, so it may list just the first few members, or names past the last file
  // on disk.
  for (size_t i = 0; i < c.members.size(); ++i) EXPECT_EQ(set.MemberName(i), c.members[i]) << c.chosen << " " << i;
}

TEST(ForeignSetNames, WhatIsAMemberWhatItJoinsIntoAndWhatIsNoSet) {
  for (const NameCase& c : kNames) {
    // A new folder for each row, as leftovers would change the answer: film.mkv.001 from an
    // earlier row would give the row with 002 and 003 alone the first member it must lack.
    test::TempDir dir;
    Check(c, dir.Folder());
  }
  // Whether capitals count is the file system's affair.
  for (const NameCase& c : test::kPlatformNameCases) {
    test::TempDir dir;
    Check(c, dir.Folder());
  }
}

TEST(ForeignSetNames, WideningSuffixesRunOnInGnuSplitsOrder) {
  test::TempDir dir;
  for (const char* name : {"g.aa", "g.ab", "g.zaaa"}) WriteFile(dir / name, "x");
  const MemberSet set = RecogniseSet(dir / "g.aa");
  ASSERT_EQ(set.kind, MemberSet::Foreign);
  // A leading z is kept back to announce a wider suffix, so two letters give 25 * 26 = 650 names,
  // index 0 (aa) to 649 (yz). Index 650 is zaaa. After that z come 25 * 26 * 26 = 16900 names, up
  // to zyzz at 17549, and 17550 widens again to zzaaaa.
  EXPECT_EQ(set.MemberName(25 * 26 - 1), "g.yz");
  EXPECT_EQ(set.MemberName(25 * 26), "g.zaaa");
  EXPECT_EQ(set.MemberName(25 * 26 + 25 * 26 * 26 - 1), "g.zyzz");
  EXPECT_EQ(set.MemberName(25 * 26 + 25 * 26 * 26), "g.zzaaaa");
  uint64_t index = 0;
  // The way back from name to index must agree with MemberName, or a file would be put in the
  // wrong place of the join.
  ASSERT_TRUE(set.IsMember("g.zzaaaa", index));
  EXPECT_EQ(index, 25u * 26 + 25 * 26 * 26);
  // One leading z calls for four letters in all, so zaa belongs to no width; h.ab has a good
  // suffix but another stem.
  EXPECT_FALSE(set.IsMember("g.zaa", index));
  EXPECT_FALSE(set.IsMember("h.ab", index));

  // A fixed two-digit set (split -d -a 2) runs on to 99 instead.
  test::TempDir fixed;
  // The loop goes up to f.90 because that name does not occur in the widening order, where 89
  // (index 89) is followed by 9000 (index 90). With f.90 on disk, index 90 must give f.90.
  for (int i = 0; i <= 90; ++i) WriteFile(fixed / ("f." + std::string(i < 10 ? "0" : "") + std::to_string(i)), "x");
  const MemberSet two = RecogniseSet(fixed / "f.00");
  ASSERT_EQ(two.kind, MemberSet::Foreign);
  EXPECT_EQ(two.MemberName(90), "f.90");
  // Three digits end at 999.
  test::TempDir three;
  WriteFile(three / "t.001", "x");
  WriteFile(three / "t.002", "x");
  const MemberSet t = RecogniseSet(three / "t.001");
  // Numbering starts at 001 here, so a suffix is its index plus one: index 998 is 999. Index 999
  // would need a fourth digit, and the empty name says that there is no such member.
  EXPECT_EQ(t.MemberName(998), "t.999");
  EXPECT_EQ(t.MemberName(999), "");
}

TEST(ForeignSetNames, AChecksumFileBesideALetteredSetIsNoMember) {
  test::TempDir dir;
  WriteFile(dir / "t.aaa", "x");
  WriteFile(dir / "t.aab", "x");
  // The extension sfv is itself three small letters. Read as a suffix it would be member 18 * 676
  // + 5 * 26 + 21 = 12319, and the set would seem to have a huge gap before it.
  WriteFile(dir / "t.sfv", "t.aaa 00000000\n");
  const MemberSet set = RecogniseSet(dir / "t.aaa");
  uint64_t found = 0;
  // Index 1 is t.aab, the last real volume, so beyond it nothing may be found.
  EXPECT_FALSE(set.MemberBeyond(1, found)) << found;
}

// --- Digests ---------------------------------------------------------------------------

TEST(Digests, EachKindGivesTheKnownDigestOfAbc) {
  const struct {
    DigestKind kind;
    const char* hex;
  } kKnown[] = {
      {DigestKind::Crc32, "352441c2"},
      {DigestKind::Md5, "900150983cd24fb0d6963f7d28e17f72"},
      {DigestKind::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::Sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
  };
  for (const auto& k : kKnown) {
    platform::Digest digest(k.kind);
    // Fed in two pieces, so that state has to carry over from one Update to the next; the second
    // round feeds the same bytes at once and must agree.
    digest.Update("a", 1);
    digest.Update("bc", 2);
    EXPECT_EQ(digest.Finish(), k.hex);
    // The length counts hex characters, not bytes: 8 for a CRC-32, 64 for SHA-256.
    EXPECT_EQ(platform::DigestLength(k.kind), std::string(k.hex).size());
    // Afresh after Finish.
    digest.Update("abc", 3);
    EXPECT_EQ(digest.Finish(), k.hex);
  }
}

TEST(Digests, CombinedCrcsAreTheCrcOfTheWhole) {
  uint32_t probe = 0;
  // The first argument is read and written, hence a variable even for this trial call. A false
  // result means that combining is not supported, which skips the test and does not fail it.
  if (!platform::CombineCrc32(probe, 0, 0)) GTEST_SKIP() << "this system's library cannot combine CRC-32s";
  const std::string a = test::Pattern(100000, 1), b = test::Pattern(77777, 2);
  platform::Digest da(DigestKind::Crc32), db(DigestKind::Crc32), whole(DigestKind::Crc32);
  da.Update(a.data(), a.size());
  db.Update(b.data(), b.size());
  whole.Update((a + b).data(), a.size() + b.size());
  uint32_t crc = static_cast<uint32_t>(std::stoul(da.Finish(), nullptr, 16));
  // crc goes in as the CRC of a and comes out as that of a followed by b. The length of b is
  // needed because the bytes that follow a shift its share of the result.
  ASSERT_TRUE(platform::CombineCrc32(crc, static_cast<uint32_t>(std::stoul(db.Finish(), nullptr, 16)), b.size()));
  char text[9];
  // Padded to eight digits, since Finish gives leading zeros too; the ninth char of the buffer is
  // the terminator.
  std::snprintf(text, sizeof text, "%08x", crc);
  EXPECT_EQ(text, whole.Finish());
}

// --- Checksum files --------------------------------------------------------------------

TEST(ChecksumFiles, CoreutilsLinesInEveryForm) {
  const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
  // The rows fix these rules. A backslash before the digest turns on escapes in the name, and an
  // unknown one such as \e spoils the line. In the form with a tag the name runs to the last ") =
  // ", so "MD5 (odd) = name) = " names "odd) = name". A digest one digit short, an empty name, or
  // the tag of another kind than the one asked for is refused.
  const struct {
    std::string line;
    bool ok;
    std::string name;
  } kLines[] = {
      {md5 + "  film.mkv.001", true, "film.mkv.001"},
      {md5 + " *film.mkv.001", true, "film.mkv.001"},
      {"900150983CD24FB0D6963F7D28E17F72  a b", true, "a b"},
      {"\\" + md5 + "  back\\\\slash\\nline\\rcr", true, "back\\slash\nline\rcr"},
      {"MD5 (film.mkv.001) = " + md5, true, "film.mkv.001"},
      {"MD5 (odd) = name) = " + md5, true, "odd) = name"},
      {"\\MD5 (a\\nb) = " + md5, true, "a\nb"},
      {md5 + " film.mkv.001", false, ""},     // one blank only
      {md5.substr(1) + "  film.mkv.001", false, ""},
      {md5 + "  ", false, ""},
      {"\\" + md5 + "  bad\\escape", false, ""},
      {"SHA1 (film.mkv.001) = " + md5, false, ""},
  };
  for (const auto& l : kLines) {
    std::string digest, name;
    const bool ok = ParseDigestLine(l.line, DigestKind::Md5, digest, name);
    EXPECT_EQ(ok, l.ok) << l.line;
    if (!ok || !l.ok) continue;
    // The row in capitals is compared with the same small-letter text, so the parser must lower
    // the digits.
    EXPECT_EQ(digest, md5) << l.line;
    EXPECT_EQ(name, l.name) << l.line;
  }
}

// The set is recognised while no checksum file exists; the tests write theirs afterwards, so
// ReadSetChecksums has to look in the folder when it is called. The volumes hold just their own
// names and the digests in the tests are made up: what is tested is reading the files, not
// verifying data.
class ChecksumFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"film.mkv.001", "film.mkv.002", "film.mkv.003"}) WriteFile(dir / n, n);
    set = RecogniseSet(dir / "film.mkv.001");
    ASSERT_EQ(set.kind, MemberSet::Foreign);
  }
  test::TempDir dir;
  MemberSet set;
};

TEST_F(ChecksumFileTest, NoneBesideTheSet) { EXPECT_EQ(ReadSetChecksums(set).status, SetChecksums::Missing); }

TEST_F(ChecksumFileTest, CrcFileWithCarriageReturnsGivesTheWholeFile) {
  WriteFile(dir / "film.mkv.crc", "filename=film.mkv\r\nsize= 1234 \r\ncrc32=ABCDEF01\r\n");
  const SetChecksums sums = ReadSetChecksums(set);
  ASSERT_EQ(sums.status, SetChecksums::Ok);
  // whole means that the one digest is for the joined file, so digests has a single entry though
  // the set has three volumes.
  EXPECT_TRUE(sums.whole);
  EXPECT_EQ(sums.kind, DigestKind::Crc32);
  EXPECT_EQ(sums.length, 1234);
  ASSERT_EQ(sums.digests.size(), 1u);
  EXPECT_EQ(sums.digests[0], "abcdef01");
  EXPECT_EQ(sums.path, dir / "film.mkv.crc");
}

TEST_F(ChecksumFileTest, MalformedFilesAreSaidWithTheirLine) {
  // Lines count from 1, with comments and blank lines included: in the first md5 row the good line
  // is 3 and the bad one 5. Where two lines contradict each other, line stays 0 and the text alone
  // gives both numbers.
  const struct {
    const char* name;
    std::string text;
    uint64_t line;  // 0: not one line's fault
    std::string said;
  } kBad[] = {
      {"film.mkv.crc", "filename=film.mkv\nsize=12\ncrc32=XYZ\n", 3, "film.mkv.crc line 3 is malformed"},
      // Keys are case-sensitive.
      {"film.mkv.crc", "Filename=film.mkv\nsize=12\ncrc32=00000000\n", 1, "film.mkv.crc line 1 is malformed"},
      {"film.mkv.crc", "filename=film.mkv\ncrc32=00000000\n", 0, "film.mkv.crc has no size= line"},
      {"film.mkv.sfv", "; comment\nfilm.mkv.001 1234567\n", 2, "film.mkv.sfv line 2 is malformed"},
      // Blank lines count as lines.
      {"film.mkv.md5", "\n\n" + std::string(32, '0') + "  film.mkv.001\n\nnot a line\n", 5,
       "film.mkv.md5 line 5 is malformed"},
      {"film.mkv.sfv", "other.bin 00000000\nreadme.txt 00000000\n", 0,
       "film.mkv.sfv names none of the volumes of film.mkv"},
      {"film.mkv.md5", "not a line\n", 1, "film.mkv.md5 line 1 is malformed"},
      {"film.mkv.sfv", "film.mkv.001 " + std::string(20000, '0') + "\n", 1, "film.mkv.sfv line 1 is malformed"},
      // A file that contradicts itself, the later line named.
      {"film.mkv.sfv", "film.mkv.002 00000000\nfilm.mkv.001 00000000\n; again\nfilm.mkv.002 0000000b\n", 0,
       "film.mkv.sfv line 4 contradicts line 1 on film.mkv.002"},
      {"film.mkv.md5",
       std::string(32, '0') + "  film.mkv\n" + std::string(32, 'a') + "  readme\n" + std::string(32, 'b') +
           "  film.mkv\n",
       0, "film.mkv.md5 line 3 contradicts line 1 on film.mkv"},
  };
  for (const auto& b : kBad) {
    // The rows use different checksum files, and an md5 file left by one would be read in place of
    // the next one's sfv. So the fixture's own folder and set go unused here.
    test::TempDir fresh;
    for (const char* n : {"film.mkv.001", "film.mkv.002", "film.mkv.003"}) WriteFile(fresh / n, n);
    WriteFile(fresh / b.name, b.text);
    const MemberSet volumes = RecogniseSet(fresh / "film.mkv.001");
    const SetChecksums sums = ReadSetChecksums(volumes);
    EXPECT_EQ(sums.status, SetChecksums::Malformed) << b.text;
    EXPECT_EQ(sums.line, b.line) << b.text;
    EXPECT_EQ(ChecksumsProblemText(volumes, sums), b.said) << b.text;
  }
}

TEST_F(ChecksumFileTest, AVolumeLeftOutBetweenOthersIsNamed) {
  // A hole is an error, but a list that merely stops early is not: the sha512 file in the last
  // test names volume 001 alone and is accepted.
  WriteFile(dir / "film.mkv.sfv", "film.mkv.001 00000000\nfilm.mkv.003 00000000\n");
  const SetChecksums sums = ReadSetChecksums(set);
  EXPECT_EQ(sums.status, SetChecksums::Malformed);
  EXPECT_EQ(ChecksumsProblemText(set, sums), "film.mkv.002 is not in film.mkv.sfv");
}

TEST_F(ChecksumFileTest, SfvWithCommentsBlankLinesAndOtherFiles) {
  // The digest is the last word of a line and the name is what stands before it, so the name with
  // blanks parses well and is passed over as no volume, like readme.txt. A tab, or blanks after
  // the digest, do no harm.
  WriteFile(dir / "film.mkv.sfv",
            "; made by hand\r\n\r\nfilm.mkv.001 0000000A\r\nreadme.txt 12345678\r\nfilm.mkv.002\t 0000000b \r\n"
            "film mkv 003 with blanks 11111111\r\nfilm.mkv.003 0000000C\r\n");
  const SetChecksums sums = ReadSetChecksums(set);
  ASSERT_EQ(sums.status, SetChecksums::Ok);
  EXPECT_FALSE(sums.whole);
  EXPECT_EQ(sums.digests, (std::vector<std::string>{"0000000a", "0000000b", "0000000c"}));
}

TEST_F(ChecksumFileTest, TheStrongestFileBesideTheSetCounts) {
  WriteFile(dir / "film.mkv.sfv", "film.mkv.001 00000000\n");
  WriteFile(dir / "film.mkv.md5", "MD5 (film.mkv) = 900150983cd24fb0d6963f7d28e17f72\n");
  // The weaker files stay in the folder as stronger ones are added, so each reading has to choose:
  // md5 over sfv here, then sha512 over both.
  SetChecksums sums = ReadSetChecksums(set);
  ASSERT_EQ(sums.status, SetChecksums::Ok);
  EXPECT_EQ(sums.kind, DigestKind::Md5);
  EXPECT_TRUE(sums.whole);  // it names the joined file, not the volumes
  WriteFile(dir / "film.mkv.sha512", std::string(128, 'a') + " *film.mkv.001\n");
  sums = ReadSetChecksums(set);
  ASSERT_EQ(sums.status, SetChecksums::Ok);
  EXPECT_EQ(sums.kind, DigestKind::Sha512);
  // One digest for three volumes: the later volumes are simply not covered by this list.
  EXPECT_EQ(sums.digests.size(), 1u);
}

}  // namespace
}  // namespace varo
