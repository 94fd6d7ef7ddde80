/*
 * Checks how URI lists become local path bytes and how text crosses to Qt strings and back, each
 * time against exact expected values.
 */
#include "window/qt/text.h"

#include <gtest/gtest.h>

namespace varo::platform {
namespace {

// An escape like %FF becomes one raw byte, while %zz is not hex and stays as written.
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

TEST(Text, RoundTripThroughQt) {
  EXPECT_EQ(FromQt(ToQt("Папка/файл")), "Папка/файл");
  // 0xFF cannot occur in UTF-8, so it turns into U+FFFD, bytes EF BF BD.
  EXPECT_EQ(ToQt("bad\xFF"), QString::fromUtf8("bad\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace varo::platform
