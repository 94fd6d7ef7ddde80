#pragma once
// Text measured and drawn through the system's script engine, as the edit fields draw
// theirs: a character outside the basic plane (a surrogate pair) is one glyph, taken from
// another font where the control's own has none, never two boxes.
#include <string>
#include <vector>

struct HDC__;

namespace varo::platform {

int ScriptWidth(HDC__* dc, const std::wstring& line);
void DrawScriptLine(HDC__* dc, int x, int y, const std::wstring& line);
// The text in lines of at most `width` pixels, broken at blanks; a word wider than that
// stands alone on its line.
std::vector<std::wstring> WrapLines(HDC__* dc, const std::wstring& text, int width);

}  // namespace varo::platform
