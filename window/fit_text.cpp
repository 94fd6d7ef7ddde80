#include "window/fit_text.h"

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

struct Word {
  std::vector<std::string> chars;
  bool blank;       // the run of blanks between words
  bool name;        // shortened first
  size_t head = 0;  // characters kept from the front and the back once shortened
  size_t tail = 0;
  bool cut = false;

  size_t Kept() const { return cut ? head + tail : chars.size(); }
  bool CanShorten() const { return !blank && Kept() > 2 * kKeep; }
  void Shorten() {
    if (!cut) {
      cut = true;
      head = chars.size() / 2;
      tail = chars.size() - head;
    }
    // The end of a name says most (".@2", ".@sha256"): the front gives way first.
    if (head > kKeep)
      --head;
    else
      --tail;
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

std::string FitText(const std::string& text, const TextFits& fits) {
  if (text.empty() || fits(text)) return text;
  std::vector<Word> words;
  for (const std::string& c : Characters(text)) {
    const bool blank = c == " ";
    if (words.empty() || words.back().blank != blank) words.push_back(Word{{}, blank, false});
    words.back().chars.push_back(c);
  }
  for (Word& w : words) w.name = !w.blank && LooksLikeName(w.chars);
  JoinNamesWithBlanks(words);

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
  // Still too wide: the end goes.
  std::vector<std::string> chars = Characters(Join(words));
  while (!chars.empty()) {
    chars.pop_back();
    std::string shown;
    for (const std::string& c : chars) shown += c;
    shown += kEllipsis;
    if (fits(shown)) return shown;
  }
  return kEllipsis;
}

}  // namespace varo::platform
