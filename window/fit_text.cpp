#include "window/fit_text.h"

#include <algorithm>
#include <vector>

namespace varo::platform {

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026
// A word keeps at least this many characters on each side of its ellipsis.
constexpr size_t kKeep = 3;
// A name of at most this many characters is never shortened.
constexpr size_t kShortName = 12;

// Length of the UTF-8 sequence that starts at s[i]; 1 for a byte that starts none.
size_t SequenceLength(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
  if (n > 1 && (c >= 0xF5 || i + n > s.size())) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

std::vector<std::string> Characters(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = SequenceLength(s, i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Characters at the end of a name that never give way: from its last ".@" on (the
// fragment's index, "sha256"), with what closes the word (a bracket, a comma); 0 for none.
size_t SuffixLength(const std::vector<std::string>& chars) {
  for (size_t i = chars.size(); i-- > 1;)
    if (chars[i] == "@" && chars[i - 1] == ".") return i > 1 ? chars.size() - (i - 1) : 0;
  return 0;
}

struct Word {
  std::vector<std::string> chars;
  bool blank;       // the run of blanks between words
  bool name;        // shortened first
  size_t head = 0;  // characters kept from the front and the back once shortened
  size_t tail = 0;
  bool cut = false;
  size_t suffix = 0;  // SuffixLength, once known to be a name

  size_t Kept() const { return cut ? head + tail : chars.size(); }
  size_t LeastTail() const { return std::max(kKeep, suffix); }
  // A suffix says what the name is: its front may go down to one character.
  size_t LeastHead() const { return suffix ? 1 : kKeep; }
  bool CanShorten() const {
    if (blank) return false;
    return cut ? head > LeastHead() || tail > LeastTail() : chars.size() > LeastHead() + LeastTail();
  }
  // The end of a name says most (".@2", ".@sha256"): the front gives way first, and the
  // suffix not at all, so that the name shown is never another file's.
  void Shorten() {
    if (!cut) {
      cut = true;
      const size_t room = chars.size() - std::min(kKeep, chars.size() - LeastTail());
      tail = std::min(std::max(chars.size() - chars.size() / 2, LeastTail()), room);
      head = chars.size() - tail;
    }
    if (head > kKeep)
      --head;
    else if (tail > LeastTail())
      --tail;
    else if (head > LeastHead())
      --head;
  }
  std::string Text() const {
    std::string out;
    if (!cut) {
      for (const std::string& c : chars) out += c;
      return out;
    }
    for (size_t i = 0; i < head; ++i) out += chars[i];
    out += kEllipsis;
    for (size_t i = chars.size() - tail; i < chars.size(); ++i) out += chars[i];
    return out;
  }
};

bool LooksLikeName(const std::vector<std::string>& chars) {
  for (size_t i = 0; i < chars.size(); ++i) {
    const std::string& c = chars[i];
    if (c == "/" || c == "\\") return true;
    // A dot or ".@" inside the word, not the sentence's own full stop or a colon.
    if ((c == "." || c == "@") && i > 0 && i + 1 < chars.size()) return true;
  }
  return false;
}

std::string Plain(const Word& w) {
  std::string out;
  for (const std::string& c : w.chars) out += c;
  return out;
}

// Whether the word before a name may belong to it (a name with blanks): not once a
// sentence's own word or mark stands there.
bool MayBelongToName(const Word& w) {
  static const char* const kWording[] = {"in", "against", "match", "create", "open", "read", "write",
                                         "remove", "folder", "fragment", "fragments", "and", "is", "missing", "failed:"};
  const std::string text = Plain(w);
  if (w.name || text.empty()) return false;
  const char last = text.back();
  if (last == ':' || last == ';' || last == ',' || last == ')') return false;
  for (const char* word : kWording)
    if (text == word) return false;
  return true;
}

// A name with blanks is one name: the words before a name word that may belong to it
// join it, up to and with one that opens a bracket.
void JoinNamesWithBlanks(std::vector<Word>& words) {
  for (size_t k = words.size(); k-- > 0;) {
    if (!words[k].name || words[k].blank || words[k].chars.front() == "(") continue;
    while (k >= 2 && words[k - 1].blank && MayBelongToName(words[k - 2])) {
      const bool opens = words[k - 2].chars.front() == "(";
      std::vector<std::string> chars = words[k - 2].chars;
      chars.insert(chars.end(), words[k - 1].chars.begin(), words[k - 1].chars.end());
      chars.insert(chars.end(), words[k].chars.begin(), words[k].chars.end());
      words[k].chars = std::move(chars);
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(k - 2), words.begin() + static_cast<std::ptrdiff_t>(k));
      k -= 2;
      if (opens) break;
    }
  }
}

std::string Join(const std::vector<Word>& words) {
  std::string out;
  for (const Word& w : words) out += w.Text();
  return out;
}

}  // namespace

namespace {

// The text itself, or with its long names shortened, when that fits; else how it is cut.
std::string Fit(const std::string& text, const TextFits& fits, bool& whole) {
  whole = true;
  if (text.empty() || fits(text)) return text;
  std::vector<Word> words;
  for (const std::string& c : Characters(text)) {
    const bool blank = c == " ";
    if (words.empty() || words.back().blank != blank) words.push_back(Word{{}, blank, false});
    words.back().chars.push_back(c);
  }
  for (Word& w : words) w.name = !w.blank && LooksLikeName(w.chars);
  JoinNamesWithBlanks(words);
  for (Word& w : words)
    if (w.name) w.suffix = SuffixLength(w.chars);

  // Long names (paths) give way; short ones stay whole, as a short name cut says nothing
  // ("f….@2"). Each time the longest loses a character.
  const auto shorten = [](std::vector<Word>& ws, size_t longerThan, const TextFits& fit) {
    for (;;) {
      Word* longest = nullptr;
      for (Word& w : ws)
        if (w.name && w.chars.size() > longerThan && w.CanShorten() && (!longest || w.Kept() > longest->Kept()))
          longest = &w;
      if (!longest) return false;
      longest->Shorten();
      if (fit(Join(ws))) return true;
    }
  };
  if (shorten(words, kShortName, fits)) return Join(words);
  whole = false;

  // Still too wide: the text is cut, never inside a name, whose front would read as
  // another file's name.
  std::vector<std::string> chars;
  std::vector<bool> cuttable;  // before chars[i]
  for (const Word& w : words) {
    const std::vector<std::string> shown = Characters(w.Text());
    for (size_t i = 0; i < shown.size(); ++i) {
      chars.push_back(shown[i]);
      cuttable.push_back(i == 0 || !w.name);
    }
  }
  cuttable.push_back(true);
  const auto text_of = [&chars](size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) out += chars[i];
    return out;
  };
  // The conclusion after the last "; " stays ("; the recovery data can rebuild 3"): the
  // words before it go, from its end, and a bracket they open is closed again.
  size_t conclusion = chars.size();
  for (size_t i = chars.size(); i-- > 1;)
    if (chars[i - 1] == ";" && chars[i] == " ") {
      conclusion = i - 1;
      break;
    }
  if (conclusion < chars.size()) {
    const std::string rest = text_of(conclusion, chars.size());
    const bool closes = chars[conclusion - 1] == ")";
    for (size_t k = conclusion; k-- > 1;) {
      if (chars[k] != " " || chars[k - 1] == " " || !cuttable[k]) continue;
      std::string kept = text_of(0, k);
      const auto open = std::count(kept.begin(), kept.end(), '('), shut = std::count(kept.begin(), kept.end(), ')');
      const std::string shown = kept + " " + kEllipsis + (closes && open > shut ? ")" : "") + rest;
      if (fits(shown)) return shown;
    }
  }
  for (size_t k = chars.size(); k-- > 0;) {
    if (!cuttable[k]) continue;
    const std::string shown = text_of(0, k) + kEllipsis;
    if (fits(shown)) return shown;
  }
  return kEllipsis;
}

}  // namespace

std::string FitText(const std::string& text, const TextFits& fits) {
  bool whole = true;
  return Fit(text, fits, whole);
}

std::string FitText(const std::string& text, const std::string& shorter, const TextFits& fits) {
  bool whole = true;
  const std::string shown = Fit(text, fits, whole);
  if (whole || shorter.empty()) return shown;
  return Fit(shorter, fits, whole);
}

}  // namespace varo::platform
