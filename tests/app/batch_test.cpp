// The built program run as a user runs it: in batch mode, without a display.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/member_set.h"
#include "engine/operation.h"
#include "engine/plan.h"
#include "tests/common/mounted_image.h"
#include "tests/common/program.h"
#include "tests/common/test_util.h"

namespace varo::test {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
  long peakKiB = 0;  // the program's largest resident size
  std::vector<std::string> Lines() const { return test::Lines(out); }
};

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of the program of its own, so that its history file lands here.
    fs::create_directories(dir + "/bin");
    program = dir + "/bin/varo";
    fs::copy_file(VARO_PROGRAM, program);
  }
  std::string P(const std::string& name) const { return dir + "/" + name; }

  // `display`: a DISPLAY to set (none by default); `fileSizeLimit`: RLIMIT_FSIZE in bytes.
  Result Run(const std::vector<std::string>& args, const char* display = nullptr, rlim_t fileSizeLimit = 0) {
    return Finish(Start(args, display, fileSizeLimit));
  }
  // The program started in the background; Finish waits for it.
  Child Start(const std::vector<std::string>& args, const char* display = nullptr, rlim_t fileSizeLimit = 0) {
    std::vector<std::string> command{program};
    command.insert(command.end(), args.begin(), args.end());
    return Child(command, P("stdout.txt"), P("stderr.txt"), [&] {
      ::chdir((startIn.empty() ? dir : startIn).c_str());
      if (display) ::setenv("DISPLAY", display, 1);
      if (fileSizeLimit) {
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (dataLimit) {
        const rlimit limit{dataLimit, dataLimit};
        ::setrlimit(RLIMIT_DATA, &limit);
      }
      if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(126);
    });
  }
  // Waits at most `seconds`; one that takes longer is killed, and fails.
  Result Finish(Child&& run, int seconds = 600) {
    Result r;
    r.status = run.Wait(seconds);
    if (r.status < 0) {
      ADD_FAILURE() << "the program did not end within " << seconds << " s";
      r.status = run.Kill();
    }
    r.peakKiB = run.peakKiB;
    r.out = run.Out();
    r.err = run.Err();
    fs::remove(run.out);
    fs::remove(run.err);
    return r;
  }

  // Whether the run started last has printed `text` yet.
  bool Printed(const std::string& text) const {
    std::ifstream out(P("stdout.txt"));
    std::stringstream seen;
    seen << out.rdbuf();
    return seen.str().find(text) != std::string::npos;
  }
  // What a split that succeeds prints: what it wrote, ahead of the completion; by default
  // the index file and two volumes of recovery data.
  // The default recovery data: one fragment's worth, in two volumes beside the index, once
  // a third of the set is a whole part; less, in one volume, below.
  static size_t DefaultRecoveryFiles(uint64_t length, uint64_t part) { return length >= 3 * part ? 3 : 2; }
  static std::vector<std::string> Done(size_t fragments, const std::string& name, size_t recoveryFiles = 3) {
    return {"Source file ready", "Spill in progress",
            "Wrote " + std::to_string(fragments) + " fragments, " + std::to_string(recoveryFiles) +
                " recovery files and " + name + ".@sha256",
            "Operation complete"};
  }
  // RLIMIT_DATA of the program, bytes; 0 none. Not RLIMIT_AS: the reservations of malloc's
  // arenas count there, and a thread the window system cannot start leaves its drawing
  // waiting for ever.
  rlim_t dataLimit = 0;
  uid_t user = 0;           // the user (and group) the program runs as; 0 this one
  std::string startIn;      // the program's current folder; empty: dir
  test::TempDir tmp;
  std::string dir = tmp.Path(), program;
};

TEST_F(Batch, SplitWithEachUnit) {
  const std::string data = Pattern(3000000);
  WriteFile(P("film.bin"), data);
  struct Case {
    std::vector<std::string> sizeAndUnit;
    std::vector<size_t> sizes;
  } cases[] = {
      {{"750000", "b"}, {750000, 750000, 750000, 750000}},
      {{"1000.5", "KB"}, {1024512, 1024512, 950976}},
      {{"1.5", "megabytes"}, {1572864, 1427136}},
      {{"9", "f"}, {1457152, 1457152, 85696}},
      {{}, {1457152, 1457152, 85696}},  // floppies by default
      {{"3", "Parts"}, {1000000, 1000000, 1000000}},
      {{"900000"}, {900000, 900000, 900000, 300000}},  // a size without a unit is in bytes
      {{"1048576", "b"}, {1048576, 1048576, 902848}},  // read whole, not cut to six characters
      {{"1,5", "m"}, {1572864, 1427136}},              // a decimal comma
      {{"Floppy"}, {1457152, 1457152, 85696}},         // a medium by name
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = P("out" + std::to_string(n++));
    fs::create_directories(out);
    std::vector<std::string> args{P("film.bin"), out};
    args.insert(args.end(), c.sizeAndUnit.begin(), c.sizeAndUnit.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.Lines(), Done(c.sizes.size(), "film.bin", DefaultRecoveryFiles(data.size(), c.sizes[0]))) << out;
    size_t offset = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_TRUE(ReadFile(out + "/film.bin.@" + std::to_string(i)) == data.substr(offset, c.sizes[i])) << out << i;
      offset += c.sizes[i];
    }
    EXPECT_FALSE(fs::exists(out + "/film.bin.@" + std::to_string(c.sizes.size())));
  }
  // Every start put its folder in the history beside the program, newest first.
  const std::string last = P("out" + std::to_string(n - 1));
  EXPECT_EQ(ReadFile(P("bin/varo.mru")).substr(0, last.size() + 1), last + "\n");
}

TEST_F(Batch, JoinFromAMiddleFragmentIntoAnotherFolder) {
  const std::string data = Pattern(2500);
  fs::create_directories(P("parts"));
  fs::create_directories(P("whole"));
  for (int i = 0; i < 3; ++i)
    WriteFile(P("parts/r.doc.@" + std::to_string(i)), data.substr(static_cast<size_t>(i) * 1000, 1000));
  Result r = Run({P("parts/r.doc.@1"), P("whole")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Source file ready", "Build in progress",
                                                 "Not verified: no checksum list", "Operation complete"}));
  EXPECT_TRUE(ReadFile(P("whole/r.doc")) == data);
  // A set that a split wrote carries its list, and the join says it checked it.
  WriteFile(P("r.doc"), data);
  ASSERT_EQ(Run({P("r.doc"), P("parts"), "1000", "b"}).status, 0);
  r = Run({P("parts/r.doc.@sha256"), P("whole")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Source file ready", "Build in progress",
                                                 "Verified 3 fragments against r.doc.@sha256", "Operation complete"}));
  EXPECT_TRUE(ReadFile(P("whole/r.doc")) == data);
}

TEST_F(Batch, VerifyAndNoChecksum) {
  const std::string data = Pattern(2500);
  fs::create_directories(P("parts"));
  fs::create_directories(P("whole"));
  WriteFile(P("r.doc"), data);
  // A set without recovery data, told of as before there was any.
  ASSERT_EQ(Run({"--recovery", "0", P("r.doc"), P("parts"), "1000", "b"}).status, 0);
  Result r = Run({"--verify", P("parts/r.doc.@1")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), std::vector<std::string>{"Verified 3 fragments against r.doc.@sha256"});
  std::string part = ReadFile(P("parts/r.doc.@2"));
  part[7] = static_cast<char>(part[7] ^ 1);
  WriteFile(P("parts/r.doc.@2"), part);
  r = Run({"--verify", P("parts/r.doc.@sha256")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{
                           "r.doc.@2 is damaged: its checksum does not match r.doc.@sha256",
                           "1 of 3 fragments listed in r.doc.@sha256 is missing or damaged"}));
  r = Run({P("parts/r.doc.@0"), P("whole")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Lines().back(), "Operation failed: r.doc.@2 is damaged: its checksum does not match r.doc.@sha256");
  EXPECT_TRUE(fs::is_empty(P("whole")));
  // Without verification the damaged set is joined as it stands.
  r = Run({"--no-checksum", P("parts/r.doc.@0"), P("whole")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Source file ready", "Build in progress",
                                                 "Not verified: --no-checksum", "Operation complete"}));
  // A split without a list still removes the older one, which would no longer match.
  r = Run({"--no-checksum", P("r.doc"), P("parts"), "1000", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(P("parts/r.doc.@sha256")));
  r = Run({"--verify", P("parts/r.doc.@0")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.Lines(), std::vector<std::string>{"Not verified: no checksum list"});
}

// A fragment that cannot be read (a bad sector, a file only its owner may read) is as lost
// as a missing one: the join rebuilds it from the recovery data, as --verify says it can.
TEST_F(Batch, AFragmentThatCannotBeReadIsRebuiltFromTheRecoveryData) {
  fs::create_directories(P("parts"));
  fs::create_directories(P("whole"));
  if (::geteuid() == 0) {
    // Root reads anything: an ordinary user, for whom the folders below are open.
    user = 65534;
    for (const char* folder : {"", "/bin", "/parts", "/whole"}) ::chmod(P(folder).c_str(), 0777);
  }
  const std::string data = Pattern(5000);
  WriteFile(P("r.doc"), data);
  ASSERT_EQ(Run({P("r.doc"), P("parts"), "1000", "b"}).status, 0);
  ASSERT_EQ(::chmod(P("parts/r.doc.@2").c_str(), 0), 0);
  Result r = Run({"--verify", P("parts/r.doc.@0")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Lines().back(), "The set can be repaired from recovery data");
  r = Run({P("parts/r.doc.@0"), P("whole")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Source file ready", "Build in progress",
                                                 "Repaired r.doc.@2 from recovery data",
                                                 "Verified 5 fragments against r.doc.@sha256", "Operation complete"}));
  EXPECT_EQ(List(P("whole")), std::vector<std::string>{"r.doc"});
  EXPECT_TRUE(ReadFile(P("whole/r.doc")) == data);
}

// A repair killed midway leaves its temporaries beside the set, of a fragment's size each;
// no join from elsewhere takes them away, so the next repair does.
TEST_F(Batch, ARepairTakesAwayWhatAKilledOneLeft) {
  const std::string data = Pattern(5000);
  WriteFile(P("r.doc"), data);
  fs::create_directories(P("parts"));
  ASSERT_EQ(Run({P("r.doc"), P("parts"), "1000", "b"}).status, 0);
  // What a kill leaves: a temporary that no run holds.
  const std::string left = P("parts/.varo-00c0ffee00c0ffee.part");
  WriteFile(left, Pattern(1000, 7));
  fs::remove(P("parts/r.doc.@3"));
  const Result r = Run({"--repair", P("parts/r.doc.@0")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.Lines().back(), "Verified 5 fragments against r.doc.@sha256");
  EXPECT_TRUE(ReadFile(P("parts/r.doc.@3")) == data.substr(3000, 1000));
  EXPECT_FALSE(test::Exists(left));
}

// What a split makes and which fragments a join takes are worked out in one plan: the
// check before the start, the run and --verify all follow it, whatever the set looks like.
TEST_F(Batch, ThePlanOfASetDecidesTheCheckTheRunAndTheVerifyAlike) {
  // The split: the fragment count for lengths around the part size, and a name whose list
  // the folder cannot name, which the check before the start refuses as the run does.
  const std::string longName(250, 'n');
  struct SplitCase {
    uint64_t length, part;
    std::string name;
  } splits[] = {{0, 1000, "empty"}, {1, 1000, "one"}, {3000, 1000, "exact"}, {3001, 1000, "over"},
                {999, 1000, "under"}, {5, 1, "bytes"}, {3000, 1000, longName}};
  for (const SplitCase& c : splits) {
    const std::string out = P("split-" + std::to_string(&c - splits) + "/");
    fs::create_directories(out);
    WriteFile(P(c.name), Pattern(c.length));
    const SplitPlan plan = PlanSplit(P(c.name), out, c.part, true, {c.length, c.length, -1});
    const Refusal before = StartRefusal(OP_SPILL, P(c.name), out, c.part);
    const Result r = Run({"--recovery", "0", P(c.name), out, std::to_string(c.part), "b"});
    // What the destination cannot take is told before the start; the rest the run tells.
    EXPECT_EQ(before.text, plan.refusal.destination ? plan.refusal.text : "") << c.name;
    if (plan.refusal) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.Lines().back(), plan.refusal.text) << c.name;
      EXPECT_TRUE(fs::is_empty(out)) << c.name;
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.Lines().at(2), "Wrote " + std::to_string(plan.count) + " fragments and " + c.name + ".@sha256");
    EXPECT_EQ(List(out).size(), plan.count + 1) << c.name << ": the fragments and the list";
    for (uint64_t i = 0; i < plan.count; ++i)
      EXPECT_EQ(fs::file_size(plan.FragmentPath(i)), plan.FragmentLength(i)) << c.name << " " << i;
  }
  EXPECT_TRUE(StartRefusal(OP_SPILL, P(longName), P(""), 1000).destination) << "the long name's case refuses nothing";

  // The join: which members a set has, from the fragments that stand and what its list
  // names, for sets of ours and of another tool's.
  const std::string data = Pattern(3000, 7);
  WriteFile(P("r.doc"), data);
  struct JoinCase {
    std::string what;
    std::function<void(const std::string& parts)> change;
    int verifyStatus;
  } joins[] = {
      {"whole", [](const std::string&) {}, 0},
      {"unlisted", [](const std::string& parts) { WriteFile(parts + "r.doc.@3", "older"); }, 1},
      {"gap", [](const std::string& parts) { fs::remove(parts + "r.doc.@1"); }, 1},
      {"no list, unlisted",
       [](const std::string& parts) {
         fs::remove(parts + "r.doc.@sha256");
         WriteFile(parts + "r.doc.@3", "older");
       },
       2},
      {"another tool's",
       [&data](const std::string& parts) {
         for (const std::string& name : List(parts)) fs::remove(parts + name);
         WriteFile(parts + "r.doc.aa", data.substr(0, 2000));
         WriteFile(parts + "r.doc.ab", data.substr(2000));
       },
       2},
  };
  for (const JoinCase& c : joins) {
    const std::string parts = P("parts-" + std::to_string(&c - joins) + "/");
    const std::string whole = P("whole-" + std::to_string(&c - joins) + "/");
    fs::create_directories(parts);
    fs::create_directories(whole);
    ASSERT_EQ(Run({"--recovery", "0", P("r.doc"), parts, "1000", "b"}).status, 0);
    c.change(parts);
    const std::string chosen = parts + List(parts).front();
    const JoinPlan plan = PlanJoin(chosen, whole, true);
    EXPECT_FALSE(BuildRefusal(chosen, whole)) << c.what << ": nothing in the way on the destination";
    const Result join = Run({chosen, whole});
    if (plan.refusal) {
      EXPECT_EQ(join.status, 1) << c.what;
      EXPECT_EQ(join.Lines().back(), plan.refusal.text) << c.what;
      EXPECT_TRUE(fs::is_empty(whole)) << c.what;
    } else {
      EXPECT_EQ(join.status, 0) << c.what << join.err;
      EXPECT_EQ(fs::file_size(plan.output), plan.total) << c.what;
      uint64_t offset = 0;
      std::string joined;
      for (uint64_t i = 0; i < plan.members.size(); ++i) {
        EXPECT_EQ(plan.members[i].offset, offset) << c.what << " " << i;
        joined += ReadFile(plan.ReadPath(i));
        offset += plan.members[i].length;
      }
      EXPECT_TRUE(ReadFile(plan.output) == joined) << c.what;
    }
    EXPECT_EQ(Run({"--verify", chosen}).status, c.verifyStatus) << c.what;
  }
}

TEST_F(Batch, AFileInAFolderNamedWithTheMarkIsSplit) {
  // Unrelated fragments whose names the folder's name would give.
  WriteFile(P("photos.@0"), "zero");
  WriteFile(P("photos.@1"), "one");
  fs::create_directories(P("photos.@2023"));
  fs::create_directories(P("dest"));
  const std::string data = Pattern(2500);
  WriteFile(P("photos.@2023/notes"), data);
  WriteFile(P("dest/notes"), "keep");
  const Result r = Run({P("photos.@2023/notes"), P("dest"), "1000", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), Done(3, "notes", 2));
  EXPECT_EQ(ReadFile(P("dest/notes")), "keep");
  EXPECT_TRUE(ReadFile(P("dest/notes.@0")) + ReadFile(P("dest/notes.@1")) + ReadFile(P("dest/notes.@2")) == data);
  EXPECT_EQ(ReadFile(P("photos.@0")), "zero");
  EXPECT_EQ(ReadFile(P("photos.@1")), "one");
}

TEST_F(Batch, PathsWithBlanksAndNamesThatAreNotUtf8) {
  for (const std::string& name : {std::string("my film.bin"), std::string("d\xE9j\xE0 vu.bin")}) {
    const std::string data = Pattern(4000);
    fs::create_directories(P("a b"));
    fs::create_directories(P("c d"));
    WriteFile(P("a b/" + name), data);
    Result r = Run({P("a b/" + name), P("c d"), "1500", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.Lines(), Done(3, name, 2));
    EXPECT_TRUE(ReadFile(P("c d/" + name + ".@2")) == data.substr(3000));
    fs::remove(P("a b/" + name));
    r = Run({P("c d/" + name + ".@0"), P("a b")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(P("a b/" + name)) == data);
  }
}

TEST_F(Batch, OneArgumentSplitsBesideTheSource) {
  WriteFile(P("small.bin"), Pattern(1457152 + 1));
  fs::create_directories(P("sub"));
  WriteFile(P("sub/rel.bin"), Pattern(1457152 + 2));
  Result r = Run({P("small.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFile(P("small.bin.@1")) == std::string(1, Pattern(1457153)[1457152]));
  r = Run({"sub/rel.bin"});  // relative to the current folder
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(P("sub/rel.bin.@1")), 2u);
  // A bare name is in the current folder, which is a folder that is found.
  WriteFile(P("bare.bin"), Pattern(1457152 + 3));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"bare.bin"}, {"bare.bin", "sub"}}) {
    r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.Lines(), Done(2, "bare.bin", 2)) << args.size();
  }
  EXPECT_EQ(fs::file_size(P("bare.bin.@1")), 3u);
  EXPECT_EQ(fs::file_size(P("sub/bare.bin.@1")), 3u);
}

TEST_F(Batch, NothingStarted) {
  WriteFile(P("s.bin"), Pattern(100));
  WriteFile(P("a.b"), Pattern(100));
  WriteFile(P("ten.bin"), Pattern(10));
  const std::string ready = "Source file ready";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::string error = {};  // a usage error instead: its reason
  } cases[] = {
      {{P("missing.bin"), dir}, {"Source file not found"}},
      {{P("missing.bin"), P("nosuch")}, {"Source file not found"}},
      {{dir, dir}, {"'" + dir + "' is a folder, not a file"}},
      {{".", "out"}, {"'.' is a folder, not a file"}},
      // A size that is wrong whatever the file: a usage error that says why.
      {{P("s.bin"), dir, "0", "b"}, {}, "the size must be greater than 0"},
      {{P("s.bin"), dir, "-5"}, {}, "the size must be greater than 0"},
      {{P("s.bin"), dir, "Many", "k"}, {}, "\"Many\" is not a number"},
      {{P("s.bin"), dir, "abc"}, {}, "\"abc\" is not a number"},
      {{P("s.bin"), dir, "9e99", "m"}, {}, "\"9e99\" is out of range"},
      // Read whole, exactly, and never as parts of one byte.
      {{P("s.bin"), dir, "10xyz", "b"}, {}, "unknown unit \"xyz\" (use b, k, m, g, f or p)"},
      {{P("s.bin"), dir, "10x"}, {}, "unknown unit \"x\" (use b, k, m, g, f or p)"},
      {{P("s.bin"), dir, "1.5kilo"}, {}, "unknown unit \"kilo\" (use b, k, m, g, f or p)"},
      {{P("s.bin"), dir, "10xyz", "f"}, {}, "unknown unit \"xyz\" (use b, k, m, g, f or p)"},
      {{P("s.bin"), dir, "1 000"}, {}, "\"1 000\" has a blank inside the number"},
      {{P("s.bin"), dir, "0.5", "b"}, {}, "a fragment must hold at least 1 byte"},
      {{P("s.bin"), dir, "1e-320", "M"}, {}, "a fragment must hold at least 1 byte"},
      {{P("s.bin"), dir, "18446744073709551616", "b"}, {}, "\"18446744073709551616\" is out of range"},
      {{P("s.bin"), dir, "1m5"}, {}, "unknown unit \"m5\" (use b, k, m, g, f or p)"},
      {{P("ten.bin"), dir, "20", "p"}, {ready, "Incorrect value: the file has 10 bytes, too few for 20 parts"}},
      // What stands where the folder goes is no folder.
      {{"s.bin", "1", "m"}, {"'1' was taken for the folder and is not one: varo FILE FOLDER SIZE UNIT"}},
      {{"s.bin", "100m"}, {"'100m' was taken for the folder and is not one: varo FILE FOLDER SIZE UNIT"}},
      {{P("s.bin"), P("nosuch"), "1", "k"}, {"Folder not found: " + P("nosuch")}},
      {{P("s.bin"), "nosuch"}, {"Folder not found: nosuch"}},
      {{P("a.b"), P("s.bin")}, {"'" + P("s.bin") + "' is a file, not a folder"}},
      {{P("s.bin.@0"), P("nosuch")}, {"Source file not found"}},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.Lines(), c.lines) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.error.empty() ? "" : "varo: Incorrect value: " + c.error + "\nTry 'varo --help'.\n")
        << c.args[1];
  }
  // Nothing started: no history, nothing written, no folder made.
  EXPECT_FALSE(fs::exists(P("bin/varo.mru")));
  EXPECT_EQ(List(dir), (std::vector<std::string>{"a.b", "bin", "s.bin", "ten.bin"}));
}

TEST_F(Batch, AFailedWorkerExitsWithOne) {
  WriteFile(P("s.bin"), Pattern(3000));
  fs::create_directories(P("s.bin.@1"));  // a folder where fragment 1 would go
  // An older set in a writable folder, one of its fragments read-only.
  WriteFile(P("r.bin"), Pattern(3000));
  fs::create_directories(P("parts"));
  ASSERT_EQ(Run({P("r.bin"), P("parts"), "1", "k"}).status, 0);
  fs::permissions(P("parts/r.bin.@1"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{P("s.bin"), dir, "1000", "b"},
       {"Source file ready", "Spill in progress", "Operation failed: cannot create s.bin.@1: Is a directory"}},
      {{P("r.bin"), P("parts"), "1000", "b"},
       {"Source file ready", "Spill in progress",
        "Operation failed: r.bin.@1 is read-only and may not be replaced; remove it or choose another folder"}},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.Lines(), c.lines) << c.args[0];
  }
  EXPECT_FALSE(fs::exists(P("s.bin.@0")));
  EXPECT_EQ(fs::file_size(P("parts/r.bin.@1")), 1024u) << "the older set stays";
  // A source shorter than one part: nothing to split.
  Result r = Run({P("s.bin"), dir});
  EXPECT_EQ(r.status, 1);
  // A folder that is missing is refused before anything starts.
  r = Run({P("s.bin"), P("no/such/folder"), "1", "k"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.Lines(), std::vector<std::string>{"Folder not found: " + P("no/such/folder")});
  EXPECT_FALSE(fs::exists(P("no")));
  // A file-size limit fails the write instead of killing the program, and nothing is left.
  WriteFile(P("big.bin"), Pattern(300000));
  fs::create_directories(P("limited"));
  r = Run({P("big.bin"), P("limited"), "200000", "b"}, nullptr, 100000);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string tooLarge = "Operation failed: cannot write big.bin.@0: File too large";
  if (r.Lines().back() == tooLarge) {
    EXPECT_TRUE(fs::is_empty(P("limited")));
  } else {
    // The other fragment was done first: it is kept, and the line says how to go on.
    EXPECT_EQ(r.Lines().back(), tooLarge + "; 1 of 2 fragments are kept: the same split again goes on, "
                                           "--no-resume starts over");
  }
}

TEST_F(Batch, ASourceInAFolderThatTakesNoFilesIsSplitAndJoinedElsewhereWithoutAWordOfIt) {
  fs::create_directories(P("disc"));
  fs::create_directories(P("out"));
  WriteFile(P("disc/s.bin"), Pattern(3000));
  if (::geteuid() == 0) {
    // Root writes anywhere: an ordinary user, for whom the folders below are open.
    user = 65534;
    for (const char* folder : {"", "/bin", "/out"}) ::chmod(P(folder).c_str(), 0777);
  }
  ::chmod(P("disc").c_str(), 0555);
  startIn = P("disc");  // the current folder takes no files either
  // The set made in a folder that takes files, then moved where none can be made.
  Result r = Run({P("disc/s.bin"), P("out"), "1000", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), Done(3, "s.bin", 2));
  ::chmod(P("disc").c_str(), 0755);
  for (const std::string name : {"s.bin.@0", "s.bin.@1", "s.bin.@2", "s.bin.@sha256"})
    fs::rename(P("out/" + name), P("disc/" + name));
  fs::remove(P("disc/s.bin"));
  ::chmod(P("disc").c_str(), 0555);
  r = Run({P("disc/s.bin.@1"), P("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Source file ready", "Build in progress",
                                                 "Verified 3 fragments against s.bin.@sha256", "Operation complete"}));
  EXPECT_TRUE(ReadFile(P("out/s.bin")) == Pattern(3000));
}

TEST_F(Batch, ADisplayThatCannotBeReachedDoesNotStopABatchRun) {
  WriteFile(P("s.bin"), Pattern(3000));
  const Result r = Run({P("s.bin"), dir, "1000", "b"}, ":31999");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), Done(3, "s.bin", 2));
  EXPECT_TRUE(ReadFile(P("s.bin.@2")) == Pattern(3000).substr(2000));
}

TEST_F(Batch, TheUsageReadsInParagraphsOneBlankLineApart) {
  const Result r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("\n\n\n"), std::string::npos) << r.out;
  // Each topic begins a paragraph of its own.
  for (const char* topic : {"Every split also writes", "A run reports", "Two runs on one set", "A batch run prints",
                            "Exit status:"})
    EXPECT_NE(r.out.find(std::string("\n\n") + topic), std::string::npos) << topic;
}

TEST_F(Batch, OptionsAndTheMissingDisplay) {
  Result r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
  EXPECT_NE(r.out.find("p  number of parts"), std::string::npos);
  r = Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Varo 2.1.0.1\nFile version 1.0.0.1\nPowerful & easy file splitter utility.\n");
  r = Run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("needs a display"), std::string::npos);
  EXPECT_NE(r.err.find("varo FILE"), std::string::npos);
  r = Run({"--open", P("x")});
  EXPECT_EQ(r.status, 2);
  // A usage error is one line that names it, then where the help is.
  r = Run({"--frobnicate"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "varo: unknown option --frobnicate\nTry 'varo --help'.\n");
  EXPECT_EQ(r.out, "");
}

// Options stand anywhere among the arguments; four arguments at most.
TEST_F(Batch, OptionsAnywhereAndAFifthArgument) {
  const std::string data = Pattern(2500);
  fs::create_directories(P("parts"));
  fs::create_directories(P("j"));
  WriteFile(P("r.doc"), data);
  Result r = Run({P("r.doc"), P("parts"), "1000", "b", "--no-checksum"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Source file ready", "Spill in progress", "Wrote 3 fragments and 2 recovery files",
                                                 "Operation complete"}));
  EXPECT_EQ(test::ListWithoutRecovery(P("parts")), (std::vector<std::string>{"r.doc.@0", "r.doc.@1", "r.doc.@2"}));
  r = Run({P("r.doc"), "--", P("parts"), "1000", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(P("parts/r.doc.@sha256")));
  r = Run({P("parts/r.doc.@0"), "--verify"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Lines(), std::vector<std::string>{"Verified 3 fragments against r.doc.@sha256"});
  // A join with --verify at the end neither joins nor verifies: a folder means nothing there.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"parts/r.doc.@0", "j", "--verify"}, "varo: --verify takes exactly one file\n"},
      {{"r.doc", "j", "1000", "b", "extra"}, "varo: extra operand 'extra'\n"},
      {{"r.doc", "j", "1000", "b", "--bogus"}, "varo: unknown option --bogus\n"},
      {{"r.doc", "j", "1m", "k"}, "varo: extra operand 'k': the size 1m has its unit\n"},
  };
  for (const auto& c : refused) {
    r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + "Try 'varo --help'.\n");
  }
  EXPECT_TRUE(fs::is_empty(P("j")));
  // Of all these runs, the history holds the two that started.
  EXPECT_EQ(ReadFile(P("bin/varo.mru")), P("parts") + "\n");
}

// Figures with their unit written with them, as people write them.
TEST_F(Batch, SizesWithTheirUnit) {
  const std::string data = Pattern(3000000);
  WriteFile(P("film.bin"), data);
  struct Case {
    std::vector<std::string> sizeAndUnit;
    uint64_t part;
  } cases[] = {
      {{"1m"}, 1048576},      {{"1M"}, 1048576},     {{"2MB"}, 2097152},    {{"100.5k"}, 102912},
      {{"3f"}, 1457152},      {{"4p"}, 750000},      {{"1000KB"}, 1024000}, {{"0.001G"}, 1073741},
      {{"0.002", "GB"}, 2147483}, {{"2999999B"}, 2999999},
  };
  int n = 0;
  for (const Case& c : cases) {
    const uint64_t part = c.part;
    const std::string out = P("out" + std::to_string(n++));
    fs::create_directories(out);
    std::vector<std::string> args{P("film.bin"), out};
    args.insert(args.end(), c.sizeAndUnit.begin(), c.sizeAndUnit.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << c.sizeAndUnit[0] << r.err;
    const uint64_t count = (data.size() + part - 1) / part;
    EXPECT_EQ(r.Lines(), Done(count, "film.bin", DefaultRecoveryFiles(data.size(), part))) << c.sizeAndUnit[0];
    EXPECT_EQ(test::ListWithoutRecovery(out).size(), count + 1) << c.sizeAndUnit[0];
    EXPECT_TRUE(ReadFile(out + "/film.bin.@1") == data.substr(part, part)) << c.sizeAndUnit[0];
  }
}

// The history keeps the folders that runs started with, as absolute paths.
TEST_F(Batch, TheHistoryKeepsAbsoluteFoldersOfStartedRuns) {
  WriteFile(P("s.bin"), Pattern(3000));
  fs::create_directories(P("sub/deeper"));
  fs::create_directories(P("j"));
  const std::vector<std::string> runs[] = {
      {"s.bin", ".", "1", "k"},            // started
      {"s.bin", "sub/", "1", "k"},         // started
      {"s.bin", "nosuch", "1", "k"},       // refused
      {"s.bin", "j", "10xyz"},             // refused
      {"s.bin", "sub/deeper/..", "1", "k"},  // started, the same folder as sub
      {"s.bin", "./j", "1", "k"},          // started
      {"s.bin.@0", "j", "--verify"},       // a usage error
      {"sub/s.bin.@1", "sub/deeper"},      // a join, started
  };
  for (const auto& args : runs) Run(args);
  EXPECT_EQ(ReadFile(P("bin/varo.mru")), P("sub/deeper") + "\n" + P("j") + "\n" + P("sub") + "\n" + dir + "\n");
  EXPECT_TRUE(ReadFile(P("sub/deeper/s.bin")) == Pattern(3000));
}

TEST_F(Batch, AStickThatCannotHoldThePartsIsRefusedBeforeAnythingIsWritten) {
  test::MountedImage stick(dir, "fat32", 100);
  if (!stick.Ok()) GTEST_SKIP() << stick.Why();
  WriteFile(P("film.bin"), "");
  ASSERT_EQ(::truncate(P("film.bin").c_str(), 5ll << 30), 0);
  const Result r = Run({P("film.bin"), stick.Path(), "4096", "m"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.Lines().back(), "Operation failed: " + stick.Path() +
                                  " holds files up to 4 GiB - 1 byte (FAT); choose parts of at most 4095 MB")
      << r.out;
  EXPECT_TRUE(fs::is_empty(stick.Path()));
}

TEST_F(Batch, UnitsShortNamesAndSignals) {
  WriteFile(P("s.bin"), Pattern(100));
  WriteFile(P("a.b"), Pattern(100));
  // Long enough (many tiny fragments) that a signal falls inside the run.
  WriteFile(P("long.bin"), Pattern(200000));
  fs::create_directories(P("cut"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int signal;  // sent once the run is under way; 0 for none
    int status;
    std::string lastLine, error;
  } cases[] = {
      {"unknown unit", {P("s.bin"), dir, "1", "xyz"}, 0, 2, "",
       "varo: Incorrect value: unknown unit \"xyz\" (use b, k, m, g, f or p)\nTry 'varo --help'.\n"},
      {"gigabytes", {P("s.bin"), dir, "1", "GB"}, 0, 1,
       "Operation failed: s.bin (100 bytes) is shorter than one part (1073741824 bytes)", ""},
      {"a unit word", {P("s.bin"), dir, "1", "Kilobyte"}, 0, 1, "Operation failed: ", ""},  // larger than the file
      {"three-character name", {"a.b", dir, "40", "b"}, 0, 0, "Operation complete", ""},
      {"SIGINT", {P("long.bin"), P("cut"), "1", "b"}, SIGINT, 1, "Operation failed: cancelled", ""},
      {"SIGTERM", {P("long.bin"), P("cut"), "1", "b"}, SIGTERM, 1, "Operation failed: cancelled", ""},
  };
  for (const Case& c : cases) {
    Child run = Start(c.args);
    if (c.signal) {
      // Signalled once it has said that the split runs.
      const bool running = test::WaitUntil([&] { return Printed("Spill in progress\n"); });
      EXPECT_TRUE(running) << c.what << ": no \"Spill in progress\" within 20 s";
      ::kill(run.pid, c.signal);
    }
    const Result r = Finish(std::move(run));
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    if (c.error.empty()) {
      ASSERT_FALSE(r.Lines().empty()) << c.what;
      EXPECT_EQ(r.Lines().back().substr(0, c.lastLine.size()), c.lastLine) << c.what;
    } else {
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << c.what;
    }
    if (c.signal) {
      // Complete fragments only: each one byte, and none missing before the last.
      size_t count = 0;
      for (const auto& e : fs::directory_iterator(P("cut"))) {
        EXPECT_EQ(e.file_size(), 1u) << e.path();
        ++count;
      }
      EXPECT_LT(count, 200000u) << c.what << ": the run ended before the signal";
      fs::remove_all(P("cut"));
      fs::create_directories(P("cut"));
    }
  }
  EXPECT_TRUE(ReadFile(P("a.b.@2")) == Pattern(100).substr(80));
}

// A list that is a FIFO (no writer: a plain open waits for ever) or a link to
// /dev/zero (it never ends) is refused at once, by the join and by the check, and
// within a memory limit that reading it whole would break.
TEST_F(Batch, AListThatIsNoRegularFileIsRefusedAtOnce) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  dataLimit = rlim_t{1} << 30;  // the sanitizers reserve more than that up front
#endif
  WriteFile(P("r.doc"), Pattern(2500));
  fs::create_directories(P("parts"));
  fs::create_directories(P("whole"));
  ASSERT_EQ(Finish(Start({P("r.doc"), P("parts"), "1000", "b"}), 60).status, 0);
  const std::string list = P("parts/r.doc.@sha256");
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
    fs::remove(list);
    if (fifo) {
      ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0);
    } else {
      fs::create_symlink("/dev/zero", list);
    }
    Result r = Finish(Start({P("parts/r.doc.@0"), P("whole")}), 20);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_FALSE(r.Lines().empty()) << r.err;
    EXPECT_EQ(r.Lines().back(), "Operation failed: cannot read r.doc.@sha256: not a regular file");
    EXPECT_EQ(fs::directory_iterator(P("whole")), fs::directory_iterator()) << "nothing written";
    r = Finish(Start({"--verify", P("parts/r.doc.@1")}), 20);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "cannot read r.doc.@sha256: not a regular file\n");
  }
}

// Ctrl+C while a split of millions of one-byte parts still prepares (their names, room
// for their digests), before anything is written: it ends within seconds and leaves
// nothing.
TEST_F(Batch, ASignalBeforeTheCopyingEndsTheSplitAtOnce) {
  const std::string source = P("sparse.bin");
  WriteFile(source, "");
  fs::create_directories(P("cut"));
  // Up to 20 million parts, as many as the folder has room for files: more are refused
  // before the start.
  uint64_t parts = 20 << 20;
  struct statvfs room {};
  if (::statvfs(P("cut").c_str(), &room) == 0 && room.f_files > 0)
    parts = std::min<uint64_t>(parts, room.f_favail / 2);
  ASSERT_EQ(::truncate(source.c_str(), static_cast<off_t>(parts)), 0);  // takes no room
  Child run = Start({source, P("cut"), "1", "b"});
  // Sent as soon as the split says it has begun: it is then still preparing, before the
  // first fragment is written (which took 97 s for these 20 million parts, deaf to the
  // signal, when each name was looked up in turn).
  const bool running = test::WaitUntil([&] { return Printed("Spill in progress\n"); });
  EXPECT_TRUE(running) << "no \"Spill in progress\" within 20 s";
  ASSERT_EQ(::kill(run.pid, SIGINT), 0);
  const auto sent = std::chrono::steady_clock::now();
  const Result r = Finish(std::move(run), 10);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5)) << "the split went on after the signal";
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  ASSERT_FALSE(r.Lines().empty());
  EXPECT_EQ(r.Lines().back(), "Operation failed: cancelled");
  EXPECT_EQ(fs::directory_iterator(P("cut")), fs::directory_iterator()) << "something was left";
}

// A list of 100,000 lines over a set of 10 with recovery data: the failure names a few
// fragments and counts the rest, and a signal ends the join at any moment of it, the
// checks, the assessment and the window's last text included.
TEST_F(Batch, AListOfManyMoreFragmentsFailsInFewWordsAndASignalEndsItAtAnyMoment) {
  WriteFile(P("x.bin"), Pattern(5000));
  fs::create_directories(P("parts"));
  fs::create_directories(P("whole"));
  ASSERT_EQ(Run({P("x.bin"), P("parts"), "500", "b"}).status, 0);
  {
    std::ofstream list(P("parts/x.bin.@sha256"), std::ios::app);
    char name[32];
    for (unsigned i = 10; i < 100000; ++i) {
      std::snprintf(name, sizeof name, "x.bin.@%x", i);
      list << std::string(64, 'a') << "  " << name << "\n";
    }
  }
  auto started = [&] { return Printed("Build in progress\n"); };
  const auto begun = std::chrono::steady_clock::now();
  Result r = Finish(Start({P("parts/x.bin.@0"), P("whole")}), 60);
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(r.status, 1) << r.out;
  ASSERT_FALSE(r.Lines().empty()) << r.err;
  const std::string failure =
      "Operation failed: 99,990 fragments are missing or damaged (x.bin.@a, x.bin.@b and 99,988 more)";
  EXPECT_EQ(r.Lines().back().substr(0, failure.size()), failure);
  for (const int signal : {SIGTERM, SIGINT}) {
    for (const double moment : {0.1, 0.3, 0.5, 0.7, 0.9, 1.0}) {
      SCOPED_TRACE(std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") + " at " + std::to_string(moment));
      Child run = Start({P("parts/x.bin.@0"), P("whole")});
      EXPECT_TRUE(test::WaitUntil(started)) << "no \"Build in progress\" within 20 s";
      std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(took * moment));
      ::kill(run.pid, signal);
      r = Finish(std::move(run), 3);
      // A signal that comes after the run has said its failure meets a program on its way
      // out, which may end by the signal itself; before that the run must cancel with 1.
      const bool failedFirst = !r.Lines().empty() && r.Lines().back().rfind(failure, 0) == 0;
      if (!(failedFirst && r.status == 128 + signal)) {
        EXPECT_EQ(r.status, 1) << r.out;
      }
      EXPECT_TRUE(fs::is_empty(P("whole")));
    }
  }
}

// A list of a million lines over a set of 10 with recovery data: the join, --verify and
// --repair take the memory of a plain join and the list's digests (32 bytes a line), no
// more, and --verify still tells of every missing fragment, line by line.
TEST_F(Batch, AListOfAMillionLinesIsCheckedInTheMemoryOfItsDigests) {
  WriteFile(P("x.bin"), Pattern(5000));
  fs::create_directories(P("parts"));
  fs::create_directories(P("whole"));
  ASSERT_EQ(Run({P("x.bin"), P("parts"), "500", "b"}).status, 0);
  const Result plain = Finish(Start({P("parts/x.bin.@0"), P("whole")}), 60);
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  fs::remove_all(P("whole"));
  fs::create_directories(P("whole"));
  constexpr unsigned kLines = 1000000;
  {
    std::ofstream list(P("parts/x.bin.@sha256"), std::ios::app);
    char name[32];
    for (unsigned i = 10; i < kLines; ++i) {
      std::snprintf(name, sizeof name, "x.bin.@%x", i);
      list << std::string(64, 'a') << "  " << name << "\n";
    }
  }
  const long boundKiB = plain.peakKiB + (kLines * 32 + (16 << 20)) / 1024;
  const std::string unrepairable =
      "999,990 fragments are missing or damaged (x.bin.@a, x.bin.@b and 999,988 more); the recovery data can rebuild 0";
  const struct {
    std::vector<std::string> args;
    size_t lines;  // at least
    std::string last;
  } cases[] = {
      {{P("parts/x.bin.@0"), P("whole")}, 1, "Operation failed: " + unrepairable},
      {{"--verify", P("parts/x.bin.@0")}, kLines - 10 + 2, "The set cannot be repaired: " + unrepairable},
      {{"--repair", P("parts/x.bin.@0")}, kLines - 10 + 1, "Operation failed: " + unrepairable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Result r = Finish(Start(c.args), 120);
    EXPECT_EQ(r.status, 1) << r.err;
    // Counted in place: a million lines held here would be the next run's resident size
    // at its fork.
    EXPECT_GE(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.lines) << r.err;
    ASSERT_FALSE(r.out.empty()) << r.err;
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), c.last + "\n");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under the sanitizers freed memory is held back and every allocation padded, so the
    // peak would measure them: the bound is held by the plain build.
    EXPECT_LE(r.peakKiB, boundKiB);
#else
    (void)boundKiB;
#endif
    EXPECT_TRUE(fs::is_empty(P("whole")));
  }
}

// Checksum files of a foreign set hold anything: a line of a gigabyte, a gigabyte of
// nothing, a volume numbered in the millions. Each is refused or read within the memory
// of an ordinary join, and a file that gives way to a weaker one says so.
TEST_F(Batch, ChecksumFilesOfForeignSetsAreReadWithinBoundsWhateverTheyHold) {
  fs::create_directories(P("whole"));
  const std::string data = Pattern(3000);
  for (int i = 1; i <= 3; ++i) WriteFile(P("n.bin.000000" + std::to_string(i)), data.substr(1000 * (i - 1), 1000));
  const std::string far = "n.bin.9999999";
  uint64_t index = 0;
  ASSERT_TRUE(RecogniseSet(P("n.bin.0000001")).IsMember(far, index));
  const struct {
    const char* what;
    const char* name;
    std::string text;
    uint64_t filler;  // bytes of 'x' after the text, written a piece at a time
    uint64_t sparse;  // bytes of nothing after them
    std::string last;
  } cases[] = {
      {"a volume in the millions", "n.bin.sfv", "n.bin.0000001 00000000\nn.bin.0000002 00000000\n" + far + " 00000000\n",
       0, 0, "Operation failed: n.bin.0000003 is not in n.bin.sfv"},
      {"a line of 100 MB", "n.bin.sfv", "; ", 100 << 20, 0, "Operation failed: n.bin.sfv line 1 is malformed"},
      {"a gigabyte of nothing", "n.bin.sfv", "", 0, uint64_t{1} << 30, "Operation failed: n.bin.sfv line 1 is malformed"},
  };
  long boundKiB = 64 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  {  // the sanitizers' shadow memory grows every run: there, bound by a plain join of the set
    const Result plain = Finish(Start({P("n.bin.0000002"), P("whole")}), 60);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    fs::remove_all(P("whole"));
    fs::create_directories(P("whole"));
    boundKiB = plain.peakKiB + 16 * 1024;
  }
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream file(P(c.name), std::ios::binary);
      file << c.text;
      const std::string piece(1 << 20, 'x');
      for (uint64_t done = 0; done < c.filler; done += piece.size()) file << piece;
    }
    if (c.sparse) {
      ASSERT_EQ(::truncate(P(c.name).c_str(), static_cast<off_t>(c.text.size() + c.filler + c.sparse)), 0);
    }
    const Result r = Finish(Start({P("n.bin.0000002"), P("whole")}), 60);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_FALSE(r.Lines().empty()) << r.err;
    EXPECT_EQ(r.Lines().back(), c.last);
    EXPECT_LE(r.peakKiB, boundKiB);
    EXPECT_TRUE(fs::is_empty(P("whole")));
    fs::remove(P(c.name));
  }
}

// A file manager's Join on a file that belongs to no set splits nothing.
TEST_F(Batch, InTheWindowABatchRunOnlyJoins) {
  WriteFile(P("lone.001"), Pattern(3000000));
  const Result r = Run({"--in-window", P("lone.001")});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.Lines().back(), "lone.001 is no fragment or volume of a set: nothing to join") << r.out;
  EXPECT_FALSE(fs::exists(P("lone.001.@0")));
}

// Files selected together in a file manager: each set joins once, into its own folder,
// in the order first named; a file of no set is refused beside them.
TEST_F(Batch, InTheWindowSelectedFilesJoinEachSetOnce) {
  const std::string a = Pattern(2500, 1), b = Pattern(3000, 2);
  WriteFile(P("a.bin"), a);
  ASSERT_EQ(Run({P("a.bin"), dir, "1000", "b"}).status, 0);
  fs::remove(P("a.bin"));
  for (int i = 1; i <= 3; ++i)
    WriteFile(P("b.bin.00" + std::to_string(i)), b.substr(static_cast<size_t>(i - 1) * 1000, 1000));
  WriteFile(P("notes.txt"), "notes\n");
  const std::string joinedA = "Verified 3 fragments against a.bin.@sha256", joinedB = "Not verified: no checksum list";
  struct Case {
    std::vector<std::string> selected;
    std::vector<std::string> outcomes;  // the lines after "Build in progress", or a refusal
    int status;
  } cases[] = {
      {{"a.bin.@2", "a.bin.@0", "a.bin.@sha256", "a.bin.@1"}, {joinedA}, 0},
      {{"b.bin.002", "a.bin.@1", "b.bin.001", "a.bin.@.par2", "b.bin.003"}, {joinedB, joinedA}, 0},
      {{"a.bin.@0", "notes.txt", "a.bin.@2"}, {joinedA, "notes.txt is no fragment or volume of a set: nothing to join"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected.front() + " and the others");
    std::vector<std::string> args{"--in-window", "--"};
    for (const std::string& name : c.selected) args.push_back(P(name));
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::vector<std::string> outcomes;
    const std::vector<std::string> lines = r.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == "Build in progress" && i + 1 < lines.size()) outcomes.push_back(lines[i + 1]);
      if (lines[i].find("nothing to join") != std::string::npos) outcomes.push_back(lines[i]);
    }
    EXPECT_EQ(outcomes, c.outcomes) << r.out;
    EXPECT_TRUE(ReadFile(P("a.bin")) == a);
    if (c.outcomes.size() == 2 && c.status == 0) {
      EXPECT_TRUE(ReadFile(P("b.bin")) == b);
    }
    fs::remove(P("a.bin"));
    fs::remove(P("b.bin"));
    EXPECT_FALSE(fs::exists(P("notes.txt.@0")));
  }
}

}  // namespace
}  // namespace varo::test
