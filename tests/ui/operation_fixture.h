#pragma once
// The dialog with an operation to run: sources ready to spill or to join, the fragments
// checked on disk, batch starts as the application hands them over.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"

namespace varo::test {

constexpr size_t kPart = 1u << 20;
// Parts of several copy steps, so that a close can fall inside one with steps to go.
constexpr size_t kLongPart = (32u << 20) + 1024;

class Operation : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    dlg.m_op.SetParallelism(1);
  }
  // A source of three 1 MiB parts (the last one shorter), ready to spill into out/.
  std::string PrepareSpill() {
    source = Pattern((5u << 19) + 123);
    WriteFile(dir / "big.bin", source);
    MakeFolder(dir / "out");
    ChooseSource(dir / "big.bin");
    Fill(IDC_FOLDER, dir / "out");
    PickUnit(2);
    Retype(IDC_SIZE, "1");
    return dir / "out/big.bin.@";
  }
  // A source of two long parts and a little, ready to spill into out/ in parts of
  // kLongPart.
  void PrepareLongSpill() {
    PrepareSpill();
    source = Pattern(2 * kLongPart + 10);
    WriteFile(dir / "big.bin", source);
    ChooseSource(dir / "big.bin");
    Fill(IDC_FOLDER, dir / "out");
    PickUnit(1);
    Retype(IDC_SIZE, "32769");
  }
  // Fragments 0 to 2 of a source in parts/, and an empty folder whole/ to join into.
  void PrepareBuild() {
    source = Pattern((5u << 19) + 5);
    MakeFolder(dir / "parts");
    MakeFolder(dir / "whole");
    for (size_t i = 0; i < 3; ++i)
      WriteFile(dir / ("parts/big.bin.@" + std::to_string(i)), source.substr(i * kPart, kPart));
  }
  // Exactly fragments 0 to count - 1, each complete, and nothing half written beside them.
  void ExpectFragments(const std::string& base, size_t part, size_t count) {
    for (const std::string& name : List(base.substr(0, base.rfind(kSep))))
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    for (size_t i = 0; i < count; ++i) {
      std::string name = base;
      name += "0123456789abcdef"[i];
      EXPECT_TRUE(SameBytes(ReadFile(name), source.substr(i * part, part))) << name;
    }
    std::string next = base;
    next += "0123456789abcdef"[count];
    EXPECT_FALSE(Exists(next)) << next;
  }
  std::string source;
};

// Batch starts, as the application hands them over.
class Batch : public Operation {
 protected:
  void SetUp() override {}
  void Run(std::vector<std::string> args, bool unattended) {
    buffer.clear();
    for (int k = 0; k < 4; ++k) {
      offsets[k] = static_cast<int32_t>(buffer.size());
      buffer.insert(buffer.end(), args[static_cast<size_t>(k)].begin(), args[static_cast<size_t>(k)].end());
      buffer.push_back('\0');
    }
    Open([&](CSplitterDlg& d) {
      d.m_request.m_pArgs = buffer.data();
      d.m_request.m_pArgOffsets = offsets;
      d.m_request.m_bBatch = true;
      d.m_bUnattended = unattended;
      d.m_statusSink = [this](const std::string& s) { printed.push_back(s); };
    });
  }
  std::vector<char> buffer;
  int32_t offsets[4] = {};
  std::vector<std::string> printed;
};

}  // namespace varo::test
