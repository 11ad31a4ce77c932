#pragma once

#include <cstddef>
#include <vector>

// Walks the m-element subsets of {0, ..., n-1} as ascending index lists in lexicographic order,
// from (0, 1, ..., m-1) to (n-m, ..., n-1).
class CombNofM {
 public:
  CombNofM() = default;
  CombNofM(long m, long n) { ResetSelection(m, n); }

  // Starts at (0, 1, ..., m-1). A negative m counts as 0; with m > n there is no subset and
  // SetNextSelection returns false at once.
  void ResetSelection(long m, long n);
  // The i-th index of the current subset, i below m.
  long GetSelected(long i) const { return m_selection[static_cast<std::size_t>(i)]; }
  long GetM() const { return static_cast<long>(m_selection.size()); }
  long GetN() const { return m_n; }
  // Advances to the next subset; false (the selection unchanged) after the last one.
  bool SetNextSelection();

 private:
  std::vector<long> m_selection;
  long m_n = 0;
};
