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
// No control shows this many characters on a line: where a text's first ones do not fit,
// the rest need not be measured.
constexpr size_t kMeasuredAtMost = 1024;

// Length of the UTF-8 sequence that starts at s[i]; 1 for a byte that starts none.
size_t SequenceLength(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
  if (n > 1 && (c >= 0xF5 || i + n > s.size())) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Where the `count`th character after byte `from` begins (or `end`).
size_t Advance(const std::string& s, size_t from, size_t end, size_t count) {
  for (; count > 0 && from < end; --count) from += SequenceLength(s, from);
  return from;
}

// A word as a range of the text, so that a text of millions of characters costs a few
// words' worth rather than a string per character.
struct Word {
  size_t begin, end;  // bytes of the text
  size_t length;      // in characters
  bool blank;         // the run of blanks between words
  bool name = false;  // shortened first
  size_t kept = 0;    // characters kept once shortened, 0 while whole
};

bool LooksLikeName(const std::string& text, const Word& w) {
  for (size_t i = w.begin; i < w.end; ++i) {
    const char c = text[i];
    if (c == '/' || c == '\\') return true;
    // A dot or ".@" inside the word, not the sentence's own full stop or a colon.
    if ((c == '.' || c == '@') && i > w.begin && i + 1 < w.end) return true;
  }
  return false;
}

// Whether the word before a name may belong to it (a name with blanks): not once a
// sentence's own word or mark stands there.
bool MayBelongToName(const std::string& text, const Word& w) {
  static const char* const kWording[] = {"in", "against", "match", "create", "open", "read", "write",
                                         "remove", "folder", "fragment", "fragments", "and", "is", "missing", "failed:"};
  if (w.name || w.begin == w.end) return false;
  const char last = text[w.end - 1];
  if (last == ':' || last == ';' || last == ',' || last == ')') return false;
  const std::string plain = text.substr(w.begin, w.end - w.begin);
  for (const char* word : kWording)
    if (plain == word) return false;
  return true;
}

// A name with blanks is one name: the words before a name word that may belong to it
// join it, up to and with one that opens a bracket. One pass from the end, so that a text
// of many names costs no more than its length.
std::vector<Word> JoinNamesWithBlanks(const std::string& text, std::vector<Word> words) {
  std::vector<Word> joined;
  for (size_t k = words.size(); k-- > 0;) {
    Word w = words[k];
    if (w.name && !w.blank && text[w.begin] != '(') {
      while (k >= 2 && words[k - 1].blank && MayBelongToName(text, words[k - 2])) {
        const bool opens = text[words[k - 2].begin] == '(';
        w.begin = words[k - 2].begin;
        w.length += words[k - 2].length + words[k - 1].length;
        k -= 2;
        if (opens) break;
      }
    }
    joined.push_back(w);
  }
  std::reverse(joined.begin(), joined.end());
  return joined;
}

// A shortened word keeps its front and its back; the end of a name says most (".@2",
// ".@sha256"), so the front gives way first, down to kKeep characters.
void AppendWord(const std::string& text, const Word& w, std::string& out) {
  if (w.kept == 0) {
    out.append(text, w.begin, w.end - w.begin);
    return;
  }
  const size_t lost = w.length - w.kept;
  const size_t firstHead = w.length / 2;
  const size_t head = firstHead > kKeep + lost ? firstHead - lost : std::min(firstHead, kKeep);
  const size_t tail = w.kept - head;
  const size_t headEnd = Advance(text, w.begin, w.end, head);
  out.append(text, w.begin, headEnd - w.begin);
  out += kEllipsis;
  const size_t tailBegin = Advance(text, headEnd, w.end, w.length - head - tail);
  out.append(text, tailBegin, w.end - tailBegin);
}

std::string Join(const std::string& text, const std::vector<Word>& words) {
  std::string out;
  for (const Word& w : words) AppendWord(text, w, out);
  return out;
}

// The names that give way: long ones (paths); short ones stay whole, as a short name cut
// says nothing ("f….@2"). Step by step the longest loses a character, the first of
// equals first; `ShortenBy` gives the words after `steps` such steps without taking them.
class Shortening {
 public:
  explicit Shortening(std::vector<Word>& words) : m_words(words) {
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i].name && words[i].length > kShortName) {
        m_names.push_back(i);
        m_steps += words[i].length - 2 * kKeep;
      }
  }
  uint64_t Steps() const { return m_steps; }

  void ShortenBy(uint64_t steps) {
    // After `steps` steps every name is cut to a level, some of the first at it one more.
    size_t low = 2 * kKeep, high = 2 * kKeep;
    for (size_t i : m_names) high = std::max(high, m_words[i].length);
    while (low < high) {
      const size_t level = low + (high - low) / 2;
      if (StepsTo(level) <= steps)
        high = level;
      else
        low = level + 1;
    }
    uint64_t more = steps - StepsTo(low);
    for (size_t i : m_names) {
      Word& w = m_words[i];
      size_t kept = std::min(w.length, low);
      if (more > 0 && kept == low) {
        --kept;
        --more;
      }
      w.kept = kept < w.length ? kept : 0;
    }
  }

 private:
  uint64_t StepsTo(size_t level) const {
    uint64_t steps = 0;
    for (size_t i : m_names) steps += m_words[i].length > level ? m_words[i].length - level : 0;
    return steps;
  }

  std::vector<Word>& m_words;
  std::vector<size_t> m_names;
  uint64_t m_steps = 0;
};

}  // namespace

std::string FitText(const std::string& text, const TextFits& fits) {
  // A text the control cannot show in full costs a bounded measurement.
  const auto measure = [&fits](const std::string& t) {
    const size_t head = Advance(t, 0, t.size(), kMeasuredAtMost);
    return (head == t.size() || fits(t.substr(0, head))) && fits(t);
  };
  if (text.empty() || measure(text)) return text;
  std::vector<Word> words;
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceLength(text, i);
    const bool blank = n == 1 && text[i] == ' ';
    if (words.empty() || words.back().blank != blank) words.push_back(Word{i, i, 0, blank});
    words.back().end = i + n;
    ++words.back().length;
    i += n;
  }
  for (Word& w : words) w.name = !w.blank && LooksLikeName(text, w);
  words = JoinNamesWithBlanks(text, std::move(words));

  // The fewest steps that fit, found by halving rather than step by step: the text only
  // narrows as names give way.
  Shortening names(words);
  names.ShortenBy(names.Steps());
  std::string shortest = Join(text, words);
  if (names.Steps() > 0 && measure(shortest)) {
    uint64_t low = 1, high = names.Steps();
    while (low < high) {
      const uint64_t mid = low + (high - low) / 2;
      names.ShortenBy(mid);
      if (measure(Join(text, words)))
        high = mid;
      else
        low = mid + 1;
    }
    names.ShortenBy(low);
    return Join(text, words);
  }
  // Still too wide: the end goes. The longest front that fits, found from short ones up.
  size_t characters = 0;
  for (size_t i = 0; i < shortest.size(); i += SequenceLength(shortest, i)) ++characters;
  const auto front = [&shortest](size_t count) {
    return shortest.substr(0, Advance(shortest, 0, shortest.size(), count)) + kEllipsis;
  };
  if (characters == 0 || !fits(front(0))) return kEllipsis;
  size_t fitting = 0, failing = 1;  // fronts of that many characters fit, and do not
  while (failing < characters && fits(front(failing))) {
    fitting = failing;
    failing = std::min(characters, failing * 2);
  }
  while (failing - fitting > 1) {
    const size_t mid = fitting + (failing - fitting) / 2;
    if (fits(front(mid)))
      fitting = mid;
    else
      failing = mid;
  }
  return front(fitting);
}

}  // namespace varo::platform
