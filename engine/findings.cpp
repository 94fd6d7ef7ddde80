/*
 * Records bad members of a set as runs, so neighbours with the same fault share one record. Add
 * extends the last run or starts another, and Take appends another object's runs unmerged. After
 * Take, call Sort before Contains, whose binary search needs index order.
 */
#include "engine/findings.h"

#include <algorithm>

namespace varo {

Findings::Findings(const std::vector<uint64_t>& missing) {
  for (uint64_t index : missing) Add(index, Finding::Missing);
}

void Findings::Add(uint64_t index, Finding::What what, int error) {
  ++m_total;
  if (!m_runs.empty()) {
    Finding& last = m_runs.back();
    if (last.index + last.count == index && last.what == what && last.error == error) {
      ++last.count;
      return;
    }
  }
  m_runs.push_back({index, 1, what, error});
}

void Findings::Take(Findings&& other) {
  for (const Finding& run : other.m_runs) m_runs.push_back(run);
  m_total += other.m_total;
  other = Findings();
}

void Findings::Sort() {
  std::sort(m_runs.begin(), m_runs.end(), [](const Finding& a, const Finding& b) { return a.index < b.index; });
  // Runs that meet are one again.
  std::deque<Finding> merged;
  for (const Finding& run : m_runs) {
    if (!merged.empty()) {
      Finding& last = merged.back();
      if (last.index + last.count == run.index && last.what == run.what && last.error == run.error) {
        last.count += run.count;
        continue;
      }
    }
    merged.push_back(run);
  }
  m_runs.swap(merged);
}

// The only candidate is the last run starting at or before `index`. With runs 3 to 5 and 9, index
// 7 picks the first: 7 - 3 = 4 is not below its count of 3, so false.
bool Findings::Contains(uint64_t index) const {
  auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                [](uint64_t i, const Finding& run) { return i < run.index; });
  if (after == m_runs.begin()) return false;
  const Finding& run = *(after - 1);
  return index - run.index < run.count;
}

uint64_t Findings::At(uint64_t k) const {
  for (const Finding& run : m_runs) {
    if (k < run.count) return run.index + k;
    k -= run.count;
  }
  return UINT64_MAX;
}

}  // namespace varo
