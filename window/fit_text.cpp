#include "window/fit_text.h"

#include <algorithm>
#include <functional>
#include <optional>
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
  // Characters at the end of a name that never give way: from its last ".@" on (the
  // fragment's index, "sha256") with what closes the word, so that the name shown is
  // never another file's; 0 for none.
  size_t suffix = 0;

  size_t LeastTail() const { return std::max(kKeep, suffix); }
  // A suffix says what the name is: its front may go down to one character.
  size_t LeastHead() const { return suffix ? 1 : kKeep; }
  size_t LeastKept() const { return LeastHead() + LeastTail(); }
};

size_t SuffixLength(const std::string& text, const Word& w) {
  for (size_t i = w.end; i-- > w.begin + 2;)
    if (text[i] == '@' && text[i - 1] == '.') {
      size_t n = 0;
      for (size_t k = i - 1; k < w.end; k += SequenceLength(text, k)) ++n;
      return n;
    }
  return 0;
}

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
// ".@sha256"), so the front gives way first, down to kKeep characters, then the back
// down to its suffix, then the front down to one character where there is a suffix.
void AppendWord(const std::string& text, const Word& w, std::string& out) {
  if (w.kept == 0) {
    out.append(text, w.begin, w.end - w.begin);
    return;
  }
  size_t lost = w.length - w.kept;
  const size_t firstTail = std::min(std::max(w.length - w.length / 2, w.LeastTail()),
                                    w.length - std::min(kKeep, w.length - w.LeastTail()));
  const size_t firstHead = w.length - firstTail;
  const auto take = [&lost](size_t available) {
    const size_t taken = std::min(lost, available);
    lost -= taken;
    return taken;
  };
  size_t head = firstHead - take(firstHead - std::min(firstHead, kKeep));
  const size_t tail = firstTail - take(firstTail - w.LeastTail());
  head -= take(head > w.LeastHead() ? head - w.LeastHead() : 0);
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
      if (words[i].name && words[i].length > kShortName && words[i].length > words[i].LeastKept()) {
        m_names.push_back(i);
        m_steps += words[i].length - words[i].LeastKept();
      }
  }
  uint64_t Steps() const { return m_steps; }

  void ShortenBy(uint64_t steps) {
    // After `steps` steps every name is cut to a level, some of the first at it one more.
    size_t low = 1, high = 1;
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
      size_t kept = Kept(w, low);
      if (more > 0 && kept == low && kept > w.LeastKept()) {
        --kept;
        --more;
      }
      w.kept = kept < w.length ? kept : 0;
    }
  }

 private:
  uint64_t StepsTo(size_t level) const {
    uint64_t steps = 0;
    for (size_t i : m_names) steps += m_words[i].length - Kept(m_words[i], level);
    return steps;
  }
  static size_t Kept(const Word& w, size_t level) { return std::min(w.length, std::max(level, w.LeastKept())); }

  std::vector<Word>& m_words;
  std::vector<size_t> m_names;
  uint64_t m_steps = 0;
};

}  // namespace

namespace {

// The longest of `count` growing candidates that fits, found from short ones up (so that
// a text the control cannot show is never measured whole); none when even the first
// does not.
std::optional<size_t> LongestFitting(size_t count, const std::function<bool(size_t)>& fits) {
  if (count == 0 || !fits(0)) return std::nullopt;
  size_t fitting = 0, failing = 1;
  while (failing < count && fits(failing)) {
    fitting = failing;
    failing = std::min(count, failing * 2);
  }
  // `count` itself stands for a candidate that does not fit.
  while (failing - fitting > 1) {
    const size_t mid = fitting + (failing - fitting) / 2;
    if (fits(mid))
      fitting = mid;
    else
      failing = mid;
  }
  return fitting;
}

// The text itself, or with its long names shortened, when that fits (`whole`); else how
// it is cut.
std::string Fit(const std::string& text, const TextFits& fits, bool& whole) {
  whole = true;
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
  for (Word& w : words)
    if (w.name) w.suffix = SuffixLength(text, w);

  // The fewest steps that fit, found by halving rather than step by step: the text only
  // narrows as names give way.
  Shortening names(words);
  names.ShortenBy(names.Steps());
  if (names.Steps() > 0 && measure(Join(text, words))) {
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
  whole = false;

  // Still too wide: the text is cut, never inside a name, whose front would read as
  // another file's name. Where it may be cut, in bytes of the shortest form: before
  // any character of the wording, before a name.
  std::string shortest;
  std::vector<size_t> cuts;
  size_t conclusion = std::string::npos;  // the blank after the last ';' before one
  for (const Word& w : words) {
    const size_t at = shortest.size();
    AppendWord(text, w, shortest);
    if (w.name) {
      cuts.push_back(at);
      continue;
    }
    for (size_t i = at; i < shortest.size(); i += SequenceLength(shortest, i)) cuts.push_back(i);
    if (w.blank && at > 0 && shortest[at - 1] == ';') conclusion = at - 1;
  }
  const auto front = [&](size_t cut) { return shortest.substr(0, cuts[cut]) + kEllipsis; };

  // The conclusion after the last "; " stays ("; the recovery data can rebuild 3"): the
  // words before it go, from its end, and a bracket they open is closed again.
  if (conclusion != std::string::npos) {
    const std::string rest = shortest.substr(conclusion);
    const bool closes = conclusion > 0 && shortest[conclusion - 1] == ')';
    std::vector<size_t> blanks;  // the cuts before a blank that follows a word
    for (size_t k = 1; k < cuts.size() && cuts[k] < conclusion; ++k)
      if (shortest[cuts[k]] == ' ' && shortest[cuts[k] - 1] != ' ') blanks.push_back(cuts[k]);
    const auto shown = [&](size_t k) {
      const std::string kept = shortest.substr(0, blanks[k]);
      const auto open = std::count(kept.begin(), kept.end(), '('), shut = std::count(kept.begin(), kept.end(), ')');
      return kept + " " + kEllipsis + (closes && open > shut ? ")" : "") + rest;
    };
    const std::optional<size_t> best = LongestFitting(blanks.size(), [&](size_t k) { return measure(shown(k)); });
    if (best) return shown(*best);
  }
  const std::optional<size_t> best = LongestFitting(cuts.size(), [&](size_t k) { return fits(front(k)); });
  return best ? front(*best) : std::string(kEllipsis);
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

std::string ToolTipText(const std::string& whole, const std::string& shown, const std::string& detail) {
  if (shown == whole) return detail;
  return detail.empty() ? whole : whole + "\n" + detail;
}

}  // namespace varo::platform
