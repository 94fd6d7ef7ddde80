// Texts as the window layer compares and shows them, on every window system.
#include "window/text.h"

#include <gtest/gtest.h>

namespace varo::platform {
namespace {

TEST(Text, Utf8AndItsDisplayForm) {
  EXPECT_TRUE(IsUtf8("Папка"));
  EXPECT_FALSE(IsUtf8("bad\xFF"));
  EXPECT_EQ(DisplayForm("Папка/файл"), "Папка/файл");
  EXPECT_EQ(DisplayForm("bad\xFF"), "bad\xEF\xBF\xBD");
}

TEST(Text, EqualNoCase) {
  EXPECT_TRUE(EqualNoCase("/Tmp/Data", "/tmp/DATA"));
  EXPECT_TRUE(EqualNoCase("/папка", "/ПАПКА"));
  EXPECT_FALSE(EqualNoCase("/tmp/a", "/tmp/b"));
  EXPECT_TRUE(EqualNoCase("/X\xFF", "/x\xFF"));
  EXPECT_FALSE(EqualNoCase("/x\xFF", "/x\xFE"));
}

}  // namespace
}  // namespace varo::platform
