// The program file's own resources, as Windows and its shell read them: the version
// block and the icon group.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "window/win32/native.h"
#include "window/win32/text.h"
#include "tests/window/win32/win32_window_test_util.h"
#include "ui/icons/mainframe_16.xpm"
#include "ui/icons/mainframe_32.xpm"
#include "ui/resource.h"
#include "ui/version.h"

namespace varo {
namespace {

// Finds the running executable's path, asks for the size of its version block and reads it. An
// empty result stands for a missing or unreadable resource, and callers check for it before they
// query the block.
std::vector<char> OwnVersionBlock() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_GT(n, 0u);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  std::vector<char> block(size);
  // The vector already has its full size before the read, so a failed read has to clear it or
  // zeros would pass for a block.
  if (size == 0 || !::GetFileVersionInfoW(path, 0, size, block.data())) block.clear();
  return block;
}

// Looks a name up in the string table 040904B0: language 0409 and code page 04B0, which is 1200 in
// decimal. A name not found gives a marker text, so the comparison fails with a readable message.
std::string Value(std::vector<char>& block, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), (L"\\StringFileInfo\\040904B0\\" + name).c_str(), &value, &length) || !value)
    return "<missing>";
  const auto* text = static_cast<const wchar_t*>(value);
  // The text is measured up to its zero, since the reported length may count the terminator too.
  return platform::Narrow(text, ::wcslen(text));
}

TEST(VersionResource, UsEnglishUtf16WithTheProgramsVersionsAndDescription) {
  std::vector<char> block = OwnVersionBlock();
  ASSERT_FALSE(block.empty()) << "no version resource";

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointer leads into the block, so it is valid as long as the vector is and is not freed.
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);

  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
  // The value is an array of such pairs; the size of one means a single language.
  ASSERT_EQ(length, sizeof(Translation));
  EXPECT_EQ(translation->language, 0x0409);
  EXPECT_EQ(translation->codePage, 1200);

  // The same facts as the program shows elsewhere (--version, About).
  EXPECT_EQ(Value(block, L"FileDescription"), version::kDescription);
  EXPECT_EQ(Value(block, L"FileVersion"), version::kFileVersion);
  EXPECT_EQ(Value(block, L"ProductVersion"), version::kProductVersion);
  EXPECT_EQ(Value(block, L"ProductName"), version::kProductName);
  EXPECT_EQ(Value(block, L"InternalName"), version::kInternalName);
}

// The icon group holds the XPM images pixel for pixel: 32 and 16 pixels, 16 colours.
TEST(IconResource, TheGroupHoldsTheSamePicturesAsTheWindowIcon) {
  struct Case {
    int size;
    const char* const* xpm;
  };
  for (const Case& c : {Case{32, mainframe_32_xpm}, Case{16, mainframe_16_xpm}}) {
    SCOPED_TRACE(c.size);
    // The size asked for selects the picture in the group. Without LR_SHARED the handle belongs to
    // the test, which destroys it at the end of the round.
    HICON fromResource = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, c.size, c.size, 0));
    ASSERT_NE(fromResource, nullptr) << "no icon " << IDR_MAINFRAME;
    const platform::Icon fromXpm =
        platform::Icon::FromXpm(c.size == 32 ? c.xpm : nullptr, c.size == 16 ? c.xpm : nullptr);
    ASSERT_FALSE(fromXpm.IsNull());

    // Both drawn on magenta: transparent pixels stay magenta in both.
    auto draw = [&](HICON icon) {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof info.bmiHeader;
      info.bmiHeader.biWidth = c.size;
      // A negative height puts the top row first in memory.
      info.bmiHeader.biHeight = -c.size;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      void* bits = nullptr;
      HDC dc = ::CreateCompatibleDC(nullptr);
      HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
      HGDIOBJ old = ::SelectObject(dc, bitmap);
      auto* pixels = static_cast<uint32_t*>(bits);
      for (int i = 0; i < c.size * c.size; ++i) pixels[i] = 0x00FF00FF;
      ::DrawIconEx(dc, 0, 0, icon, c.size, c.size, 0, nullptr, DI_NORMAL);
      ::GdiFlush();
      // GDI may delay its drawing, hence the flush before this read. The pixels belong to the
      // bitmap, so they are copied before it is deleted.
      std::vector<uint32_t> out(pixels, pixels + c.size * c.size);
      // The top byte is not part of the colour and may differ between the two drawings, so it is
      // cleared.
      for (uint32_t& p : out) p &= 0x00FFFFFF;
      ::SelectObject(dc, old);
      ::DeleteObject(bitmap);
      ::DeleteDC(dc);
      return out;
    };
    const std::vector<uint32_t> a = draw(fromResource), b = draw(platform::Native::Large(fromXpm));
    EXPECT_EQ(a, b);
    // Two drawings that left the magenta untouched would be equal as well.
    EXPECT_NE(a, std::vector<uint32_t>(a.size(), 0x00FF00FF)) << "nothing drawn";
    ::DestroyIcon(fromResource);
  }
}

}  // namespace
}  // namespace varo
