#pragma once
// Two open files for the copy's tests, through the platform's calls.
#include <fcntl.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/sys.h"
#include "tests/common/files.h"

namespace varo::test {

inline std::string DigestOf(const std::string& data) {
  platform::Sha256 digest;
  digest.Update(data.data(), data.size());
  return digest.Finish();
}

struct Files {
  int in = -1;
  int out = -1;
  ~Files() {
    if (in >= 0) platform::Sys().close(in);
    if (out >= 0) platform::Sys().close(out);
  }
};

class CopyTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::ResetSys(); }
  Files Open(const std::string& data) {
    WriteFile(dir / "in", data);
    Files f;
    f.in = platform::Sys().open((dir / "in").c_str(), O_RDONLY, 0);
    // Readable, as the workers open what they write; `writeOnly` for one that is not.
    f.out = platform::Sys().open((dir / "out").c_str(), (writeOnly ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC, 0644);
    return f;
  }
  // What the output holds; it is closed to be read (Windows reads no file that is open
  // without sharing) and opened again.
  std::string Output(Files& f) {
    platform::Sys().close(f.out);
    const std::string data = ReadFile(dir / "out");
    f.out = platform::Sys().open((dir / "out").c_str(), O_RDWR, 0);
    return data;
  }
  bool writeOnly = false;
  TempDir dir;
};

}  // namespace varo::test
