#pragma once
// Shortening a text to the room a control has, so that what matters stays: the names in
// it (words with a dot, a separator or ".@" inside) give way, the longest first, and the
// wording around them stays whole. Both window backends use it for the
// status line and the progress bar, with the whole text as the control's tooltip.
#include <functional>
#include <string>

namespace varo::platform {

// Whether a text fits the control as it would draw it.
using TextFits = std::function<bool(const std::string&)>;

// The text itself when it fits; otherwise names shortened, their front first
// ("big…n.@sha256"), and only then the end cut. Never cuts inside a character:
// UTF-8 sequences stay whole (and so, on Win32, surrogate pairs). Bytes that are not
// UTF-8 are counted one by one.
std::string FitText(const std::string& text, const TextFits& fits);
// The same with a shorter wording of the text, taken (and shortened in turn) where the
// text does not fit with its names shortened.
std::string FitText(const std::string& text, const std::string& shorter, const TextFits& fits);

// A control's tooltip: the whole text where what is shown is shorter, and the detail
// that explains it (Dialog::SetItemText) under it; empty when there is neither.
std::string ToolTipText(const std::string& whole, const std::string& shown, const std::string& detail);

}  // namespace varo::platform
