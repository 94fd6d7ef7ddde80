#include "engine/recovery/solver.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/recovery/gf16.h"
#include "platform/thread.h"

namespace varo::recovery {
namespace {

constexpr size_t kPanel = 32;  // pivots whose rows a row meets in one pass

// row += factor * pivot over n words.
void AddMultiple(uint16_t* row, const uint16_t* pivot, size_t n, uint16_t factor) {
  if (factor == 0) return;
  gf16::NibbleTables tables;
  gf16::MakeNibbleTables(factor, tables);
  gf16::MulAdd(row, pivot, 2 * n, tables, factor);
}

// Pivot `k`, kept as its row stood at its own step, taken out of `row`: what the
// elimination does to every other row at that step.
void ApplyPivot(uint16_t* row, const uint16_t* pivotRow, size_t k, size_t n) {
  const uint16_t factor = row[k];
  if (factor == 0) return;
  row[k] = 0;
  AddMultiple(row, pivotRow, n, factor);
}

struct Elimination {
  std::vector<uint16_t>& m;
  size_t n;
  std::vector<size_t> through;   // per row, the pivots applied to it so far
  std::vector<uint16_t> panel;   // the panel's pivot rows as each stood at its step
  size_t p0 = 0;                 // the panel's first pivot
  std::vector<std::pair<size_t, size_t>> swaps;

  uint16_t* Row(size_t i) { return m.data() + i * n; }
  const uint16_t* PanelRow(size_t k) const { return panel.data() + (k - p0) * n; }
  // Row `i` brought up to date with the panel's pivots before `k`.
  void Bring(size_t i, size_t k) {
    for (size_t j = std::max(through[i], p0); j < k; ++j) ApplyPivot(Row(i), PanelRow(j), j, n);
    through[i] = std::max(through[i], k);
  }
  // The panel's pivot `k`: a row with a non-zero word in column k brought to row k, then
  // scaled so that the column's pivot is 1 (its place takes the inverse's word).
  bool Pivot(size_t k) {
    Bring(k, k);
    size_t r = k;
    while (Row(r)[k] == 0) {
      if (++r == n) return false;
      Bring(r, k);
    }
    if (r != k) {
      std::swap_ranges(Row(k), Row(k) + n, Row(r));
      std::swap(through[k], through[r]);
      swaps.emplace_back(k, r);
    }
    uint16_t* row = Row(k);
    const uint16_t inverse = gf16::Inverse(row[k]);
    row[k] = 1;
    std::vector<uint16_t> scaled(n, 0);
    AddMultiple(scaled.data(), row, n, inverse);
    std::copy(scaled.begin(), scaled.end(), row);
    std::copy(row, row + n, panel.data() + (k - p0) * n);
    through[k] = k + 1;
    return true;
  }
  // Every row past the panel's pivots: the others from where they stand, the pivot rows
  // from the pivot after their own.
  void Finish(size_t i, size_t p1) {
    for (size_t j = std::max(through[i], p0); j < p1; ++j)
      if (j != i) ApplyPivot(Row(i), PanelRow(j), j, n);
    through[i] = p1;
  }
};

}  // namespace

uint64_t SystemBytes(uint64_t unknowns) { return 2 * unknowns * unknowns; }

Inverted InvertInPlace(std::vector<uint16_t>& m, size_t n, unsigned threads, const std::function<bool()>& going) {
  Elimination e{m, n, std::vector<size_t>(n, 0), std::vector<uint16_t>(std::min(kPanel, n) * n), 0, {}};
  const size_t rowsPerJob = std::max<size_t>(1, n / (4 * std::max(1u, threads)));
  for (size_t p0 = 0; p0 < n; p0 += kPanel) {
    const size_t p1 = std::min(n, p0 + kPanel);
    e.p0 = p0;
    for (size_t k = p0; k < p1; ++k) {
      if (!going()) return Inverted::Stopped;
      if (!e.Pivot(k)) return Inverted::Singular;
    }
    std::atomic<bool> stopped{false};
    platform::RunInOrder((n + rowsPerJob - 1) / rowsPerJob, threads, [&](uint64_t job, unsigned) {
      if (!going()) {
        stopped = true;
        return false;
      }
      const size_t first = static_cast<size_t>(job) * rowsPerJob;
      for (size_t i = first; i < std::min(n, first + rowsPerJob); ++i) e.Finish(i, p1);
      return true;
    });
    if (stopped) return Inverted::Stopped;
  }
  // Rows interchanged on the way are columns interchanged in the inverse, last first.
  for (auto swap = e.swaps.rbegin(); swap != e.swaps.rend(); ++swap)
    for (size_t i = 0; i < n; ++i) std::swap(m[i * n + swap->first], m[i * n + swap->second]);
  return Inverted::Yes;
}

}  // namespace varo::recovery
