/*
 * Pins down how fragment names are written and read back. FragmentFileName turns an index into a
 * suffix, and ParseFragmentName splits a path into folder and base and classifies what follows the
 * ".@". Tables of cases drive most checks, with the platform's own stripping cases added to the
 * shared ones. The last test stands apart and checks the state of a newly made COperation.
 */
#include <gtest/gtest.h>

#include "engine/naming.h"
#include "engine/operation.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/platform_cases.h"

namespace varo {
namespace {

// The suffix is lowercase hexadecimal without padding: 26 is 1 * 16 + 10, so "1a". It grows as
// needed, from four digits at 65534 to five at 65536, and is not limited to 32 bits.
TEST(NamingTest, Suffixes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "x.@0"},       {9, "x.@9"},        {10, "x.@a"},          {26, "x.@1a"},
      {4096, "x.@1000"}, {65534, "x.@fffe"}, {65536, "x.@10000"},   {0xFFFFFFFFull, "x.@ffffffff"},
      {0x123456789abcdefull, "x.@123456789abcdef"},
  };
  for (const auto& [index, expected] : cases) EXPECT_EQ(FragmentFileName("x", index), expected);
}

TEST(NamingTest, Stripping) {
  std::vector<test::StripCase> cases = {
      {"/backup/photo.jpg.@1a", false, "photo.jpg"},
      {"/backup/photo.jpg.@1a", true, "/backup/photo.jpg"},
      {"/docs/report.txt", false, "report.txt"},
      {"/docs/report.txt", true, "/docs/report.txt"},
      {"archive.@", false, "archive"},
      {"notes.@zz", false, "notes"},
      {"a.@1.txt", false, "a.@1.txt"},
      {"note@2.txt", false, "note@2.txt"},
      {"data.@5", false, "data"},
      {"/a.@b/file", true, "/a.@b/file"},  // a folder's ".@" is no suffix
      {"/a.@b/file", false, "file"},
      {"/folder/", false, ""},
      {"", false, ""},
  };
  // The separators of this platform.
  cases.insert(cases.end(), test::kPlatformStripCases.begin(), test::kPlatformStripCases.end());
  for (const auto& c : cases) {
    const FragmentName parsed = ParseFragmentName(c.text);
    // The folder keeps its trailing separator, so joining it to the base needs none added.
    EXPECT_EQ(c.keepDirectory ? parsed.folder + parsed.base : parsed.base, c.result)
        << c.text << " keepDirectory=" << c.keepDirectory;
  }
}

// The one reading of a name: what the dialog's check, the naming routines, the join's
// search and the list's reader all go by.
TEST(NamingTest, ParsedNames) {
  struct Case {
    const char* path;
    bool marked, suffixed;
    const char* base;
    bool indexed;
    uint64_t index;
    bool list;
  };
  // Only the form the split writes counts as an index, so each index has one name. Sixteen f's are
  // the largest 64-bit value; the 17-digit case is one more and must be refused, not wrapped round
  // to 0.
  const Case cases[] = {
      {"/p/report.doc.@1a", true, true, "report.doc", true, 0x1a, false},
      {"/p/report.doc.@sha256", true, true, "report.doc", false, 0, true},
      // What an interrupted run keeps for its resume is no fragment.
      {"/p/report.doc.@journal", true, true, "report.doc", false, 0, false},
      {"/p/report.doc.@pending", true, true, "report.doc", false, 0, false},
      {"/p/report.doc", false, false, "report.doc", false, 0, false},
      {"/photos.@2023/notes", false, false, "notes", false, 0, false},
      {"a.@1.txt", true, false, "a.@1.txt", false, 0, false},
      {"x.@01", true, true, "x", false, 0, false},  // the split never writes a leading zero
      {"x.@", true, true, "x", false, 0, false},
      {"x.@ffffffffffffffff", true, true, "x", true, UINT64_MAX, false},
      {"x.@10000000000000000", true, true, "x", false, 0, false},
  };
  for (const auto& c : cases) {
    const FragmentName name = ParseFragmentName(c.path);
    EXPECT_EQ(name.marked, c.marked) << c.path;
    EXPECT_EQ(name.suffixed, c.suffixed) << c.path;
    EXPECT_EQ(name.base, c.base) << c.path;
    EXPECT_EQ(name.indexed, c.indexed) << c.path;
    // The index is checked only where the name has one; for other names its value is left open.
    if (c.indexed) {
      EXPECT_EQ(name.index, c.index) << c.path;
    }
    EXPECT_EQ(name.list, c.list) << c.path;
  }
  // These endings cannot collide with a fragment's, as each contains letters that are no
  // hexadecimal digits.
  EXPECT_EQ(ListFileName("r.doc"), "r.doc.@sha256");
  EXPECT_EQ(JournalFileName("r.doc"), "r.doc.@journal");
  EXPECT_EQ(PendingFileName("r.doc"), "r.doc.@pending");
  EXPECT_EQ(FragmentFileName("r.doc", 255), "r.doc.@ff");
}

// Constructing the record is enough to make g_pOperation point to it. With no thread started,
// Pause() and Resume() report false.
TEST(OperationTest, NewRecordIsIdle) {
  COperation op;
  EXPECT_EQ(op.State(), OPSTATE_IDLE);
  EXPECT_EQ(op.m_pThread.load(), nullptr);
  EXPECT_EQ(g_pOperation, &op);
  EXPECT_FALSE(op.Pause()) << "nothing to pause";
  EXPECT_FALSE(op.Resume());
}

}  // namespace
}  // namespace varo
