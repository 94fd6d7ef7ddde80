/*
 * Measures, draws and wraps text through Uniscribe, with plain GDI calls as the fallback when a
 * line cannot be analysed. Measuring and drawing each build a short-lived analysis from the device
 * context, so the same font must be selected for both or the widths will not match. Wrapping
 * relies on the measuring function, padding included.
 */
#include "window/win32/script_text.h"

#include "window/win32/win32.h"

#include <usp10.h>

namespace varo::platform {

namespace {

// The analysis of one line, freed with it.
class Analysis {
 public:
  Analysis(HDC dc, const std::wstring& line) {
    if (line.empty()) return;
    const int length = static_cast<int>(line.size());
    // The glyph buffer is half as large again as the text plus 16, so 10 UTF-16 units get room for
    // 31 glyphs.
    if (FAILED(::ScriptStringAnalyse(dc, line.c_str(), length, length * 3 / 2 + 16, -1, SSA_GLYPHS | SSA_FALLBACK, 0,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, &m_ssa)))
      m_ssa = nullptr;
  }
  ~Analysis() {
    if (m_ssa) ::ScriptStringFree(&m_ssa);
  }
  // A copy would free the same analysis twice.
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;
  SCRIPT_STRING_ANALYSIS Get() const { return m_ssa; }

 private:
  SCRIPT_STRING_ANALYSIS m_ssa = nullptr;
};

}  // namespace

int ScriptWidth(HDC__* dc, const std::wstring& line) {
  if (line.empty()) return 0;
  const Analysis analysis(dc, line);
  if (analysis.Get()) {
    if (const SIZE* size = ::ScriptString_pSize(analysis.Get())) {
      // A glyph from another font may come out wider than measured (Wine draws a missing
      // one as two boxes): room for one more character each, so that nothing is clipped.
      int pairs = 0;
      // Counts leading surrogates only, so a pair such as D83D DE00 adds one average width, not
      // two.
      for (wchar_t c : line) pairs += c >= 0xD800 && c < 0xDC00;
      TEXTMETRICW metrics{};
      ::GetTextMetricsW(dc, &metrics);
      return size->cx + pairs * metrics.tmAveCharWidth;
    }
  }
  SIZE size{};
  ::GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
  return size.cx;
}

void DrawScriptLine(HDC__* dc, int x, int y, const std::wstring& line) {
  if (line.empty()) return;
  const Analysis analysis(dc, line);
  if (analysis.Get())
    ::ScriptStringOut(analysis.Get(), x, y, 0, nullptr, 0, 0, FALSE);
  else
    ::TextOutW(dc, x, y, line.c_str(), static_cast<int>(line.size()));
}

std::vector<std::wstring> WrapLines(HDC__* dc, const std::wstring& text, int width) {
  std::vector<std::wstring> lines;
  std::wstring current;
  size_t at = 0;
  // The equal case lets empty text pass once and yield one empty line; the last word moves the
  // position past the end and stops the loop.
  while (at <= text.size()) {
    size_t end = text.find(L' ', at);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring word = text.substr(at, end - at);
    const std::wstring longer = current.empty() ? word : current + L" " + word;
    // An empty current line takes the word unmeasured, which also drops leading blanks.
    if (current.empty() || ScriptWidth(dc, longer) <= width) {
      current = longer;
    } else {
      lines.push_back(current);
      current = word;
    }
    at = end + 1;
  }
  if (!current.empty() || lines.empty()) lines.push_back(current);
  return lines;
}

}  // namespace varo::platform
