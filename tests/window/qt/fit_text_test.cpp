// Shortening a text to its control: names give way first, wording stays, characters stay whole.
#include "window/fit_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace varo::platform {
namespace {

// One unit a character, as if every character were as wide as the next.
size_t Characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(FitText, NamesGiveWayBeforeTheWording) {
  const struct {
    std::string text;
    size_t width;
    std::string shown;
  } cases[] = {
      {"Operation complete", 18, "Operation complete"},
      {"Operation failed: film-from-holidays.bin.@2 is missing", 40, "Operation failed: fil….bin.@2 is missing"},
      // The longest name gives way first; both keep their ends.
      {"Operation failed: a.@2 is missing (long-list-name.bin.@sha256 lists 3 fragments)", 70,
       "Operation failed: a.@2 is missing (lo…e.bin.@sha256 lists 3 fragments)"},
      // Names with blanks give way whole, the sentence's words stay.
      {"Operation failed: my long film of the holidays.bin.@2 is missing (my long film of the holidays.bin.@sha256 "
       "lists 4 fragments)",
       70, "Operation failed: my …bin.@2 is missing (m….@sha256 lists 4 fragments)"},
      {"3 of 4 fragments listed in the holidays.bin.@sha256 are missing or damaged", 60,
       "3 of 4 fragments listed in t….@sha256 are missing or damaged"},
      // Short names cut would say nothing: they stay whole and go from the end, before
      // the conclusion does; then the wording goes, and still the conclusion stays.
      {"Operation failed: 3 fragments are missing or damaged (f.bin.@2, f.bin.@5, f.bin.@8); the recovery data can "
       "rebuild 1",
       100, "Operation failed: 3 fragments are missing or damaged (f.bin.@2, …); the recovery data can rebuild 1"},
      {"Operation failed: 3 fragments are missing or damaged (f.bin.@2, f.bin.@5, f.bin.@8); the recovery data can "
       "rebuild 1",
       70, "Operation failed: 3 fragments are …; the recovery data can rebuild 1"},
      {"Operation failed: 2 fragments are missing or damaged (Очень длинное имя фильма.mkv.@3, Очень длинное имя "
       "фильма.mkv.@8); the recovery data can rebuild 3",
       100, "Operation failed: 2 fragments are missing or damaged (О….@3, О….@8); the recovery data can rebuild 3"},
      // The name the result ends with keeps its suffix; the end never cuts into a name.
      {"Wrote 7 fragments, 3 recovery files and film-of-the-holidays.mkv.@sha256", 60,
       "Wrote 7 fragments, 3 recovery files and fil…days.mkv.@sha256"},
      {"Wrote 7 fragments, 3 recovery files and film.mkv.@sha256", 50, "Wrote 7 fragments, 3 recovery files and f….@sha256"},
      {"Wrote 7 fragments, 3 recovery files and film.mkv.@sha256", 49, "Wrote 7 fragments, 3 recovery files and …"},
      {"Operation failed: 2 fragments are missing (f.bin.@2, f.bin.@5) in /a/very/long/folder/that/is/deep/down", 76,
       "Operation failed: 2 fragments are missing (f.bin.@2, f.bin.@5) in /a/…p/down"},
      // No name: the end goes.
      {"Operation failed: nothing to name here at all", 40, "Operation failed: nothing to name here …"},
  };
  for (const auto& c : cases) {
    const std::string shown = FitText(c.text, [&](const std::string& t) { return Characters(t) <= c.width; });
    EXPECT_LE(Characters(shown), c.width) << c.text;
    EXPECT_EQ(shown, c.shown) << c.text;
  }
}

TEST(FitText, AShorterWordingStandsInWhereNamesCannotGiveWayEnough) {
  const std::string text = "Wrote 7 fragments, 3 recovery files and film.mkv.@sha256";
  const std::string shorter = "7 fragments, 3 recovery files, list written";
  const struct {
    size_t width;
    std::string shown;
  } cases[] = {
      {60, text},
      {50, "Wrote 7 fragments, 3 recovery files and f….@sha256"},
      {49, shorter},
      {30, "7 fragments, 3 recovery files…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitText(text, shorter, [&](const std::string& t) { return Characters(t) <= c.width; }), c.shown)
        << c.width;
}

TEST(FitText, CostsAFewMeasurementsWhateverItsLength) {
  // A text of many long names, which were shortened one character per measurement.
  for (const size_t names : {300, 100000}) {
    std::string text = "Operation failed: " + std::to_string(names) + " fragments are missing (";
    for (size_t i = 0; i < names; ++i) text += (i ? ", " : "") + std::string("holidays-") + std::to_string(i) + ".bin.@" + std::to_string(i);
    text += ")";
    for (const size_t width : {size_t{60}, size_t{100}, Characters(text) - 1}) {
      size_t measured = 0, longest = 0;
      const std::string shown = FitText(text, [&](const std::string& t) {
        ++measured;
        longest = std::max(longest, Characters(t));
        return Characters(t) <= width;
      });
      EXPECT_LE(Characters(shown), width) << names << " names in " << width;
      EXPECT_LE(measured, 64u) << names << " names in " << width;
      if (width < 1000) {
        EXPECT_LE(longest, 1100u) << names << " names in " << width;
      }
    }
  }
}

TEST(FitText, NeverCutsInsideACharacter) {
  // Four-byte characters (a surrogate pair on Win32) and Cyrillic names.
  const std::string name = "\xF0\x9F\x8E\xAC фильм \xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC.bin.@2";
  const std::string text = "Operation failed: " + name + " is missing";
  for (size_t width = 10; width < Characters(text); ++width) {
    const std::string shown = FitText(text, [&](const std::string& t) { return Characters(t) <= width; });
    EXPECT_LE(Characters(shown), width);
    // Whole UTF-8 throughout: every lead byte has its continuation bytes.
    for (size_t i = 0; i < shown.size();) {
      const auto c = static_cast<unsigned char>(shown[i]);
      const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      ASSERT_LE(i + n, shown.size()) << shown;
      for (size_t k = 1; k < n; ++k) ASSERT_EQ(static_cast<unsigned char>(shown[i + k]) & 0xC0, 0x80) << shown;
      i += n;
    }
  }
}

}  // namespace
}  // namespace varo::platform
