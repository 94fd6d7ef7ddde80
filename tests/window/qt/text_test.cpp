#include "window/qt/text.h"

#include <gtest/gtest.h>

namespace varo::platform {
namespace {

TEST(UriList, LocalPathsKeepTheirBytes) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  } cases[] = {
      {"file:///tmp/a%20b.txt\r\n", {"/tmp/a b.txt"}},
      {"file:///tmp/bad%FFname\n", {std::string("/tmp/bad\xFFname")}},
      {"# comment\r\nfile://localhost/x/y\r\nfile:///z", {"/x/y", "/z"}},
      {"file://otherhost/x\nhttp://example.invalid/y\n", {}},
      {"file:///%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0/%zz", {"/папка/%zz"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalPathsFromUriList(QByteArray(c.list)), c.paths) << c.list;
}

TEST(Text, RoundTripAndDisplay) {
  EXPECT_EQ(FromQt(ToQt("Папка/файл")), "Папка/файл");
  EXPECT_TRUE(IsUtf8("Папка"));
  EXPECT_FALSE(IsUtf8("bad\xFF"));
  EXPECT_EQ(ToQt("bad\xFF"), QString::fromUtf8("bad\xEF\xBF\xBD"));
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
