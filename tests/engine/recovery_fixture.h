#pragma once
// A split of report.doc with recovery data, and its recovery files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/naming.h"
#include "tests/engine/engine_fixture.h"

namespace varo::test {

// The recovery files in a folder, sorted.
inline std::vector<std::string> RecoveryFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& name : List(folder))
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".par2") == 0) names.push_back(name);
  return names;
}

class RecoveryTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    op->SetRecovery(1);
    for (const char* folder : {"src", "parts", "out"}) MakeFolder(dir / folder);
  }
  // report.doc of `length` bytes split into parts/ in parts of `part` bytes.
  void SplitReport(uint64_t length = 10000, uint64_t part = 1000, unsigned fragments = 1) {
    data = Pattern(length, 3);
    WriteFile(dir / "src/report.doc", data);
    op->SetRecovery(fragments);
    ASSERT_EQ(Spill(dir / "src/report.doc", Folder(dir / "parts"), part), 0) << op->FailureText();
  }
  std::string Part(uint64_t index) const { return dir / ("parts/" + FragmentFileName("report.doc", index)); }
  int Join() { return Build(dir / "parts/report.doc.@sha256", Folder(dir / "out")); }

  std::string data;
};

}  // namespace varo::test
