#pragma once
// The members of a set found missing or damaged, kept as compact records in index order:
// a run of alike members is one record, so that a list of millions of absent fragments
// takes a few bytes. What each is told as is made only where it is told.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace varo {

struct Finding {
  enum What : uint8_t { Missing, Damaged, Unreadable };
  uint64_t index = 0;  // the run's first member
  uint64_t count = 1;  // members in the run, alike in `what` and `error`
  What what = Missing;
  int error = 0;  // errno when Unreadable
};

class Findings {
 public:
  Findings() = default;
  // Members found missing, in index order.
  Findings(std::initializer_list<uint64_t> missing) : Findings(std::vector<uint64_t>(missing)) {}
  explicit Findings(const std::vector<uint64_t>& missing);

  // One member, after every one added so far.
  void Add(uint64_t index, Finding::What what, int error = 0);
  // The runs of another, in any order of the two: Sort() puts them in index order.
  void Take(Findings&& other);
  void Sort();

  bool Empty() const { return m_runs.empty(); }
  uint64_t Total() const { return m_total; }
  bool Contains(uint64_t index) const;
  // The index of the k-th member found, from 0 (k < Total()).
  uint64_t At(uint64_t k) const;
  const std::deque<Finding>& Runs() const { return m_runs; }

 private:
  std::deque<Finding> m_runs;  // a deque: no copy of all of them as it grows
  uint64_t m_total = 0;
};

}  // namespace varo
