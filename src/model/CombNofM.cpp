#include "model/CombNofM.h"

void CombNofM::ResetSelection(long m, long n) {
  m_n = n;
  m_selection.resize(m > 0 ? static_cast<std::size_t>(m) : 0);
  for (std::size_t i = 0; i < m_selection.size(); ++i) m_selection[i] = static_cast<long>(i);
}

bool CombNofM::SetNextSelection() {
  const long m = GetM();
  // Position k may reach at most n - (m - k): find the last one that can still be raised.
  long k = m - 1;
  while (k >= 0 && m_selection[k] + 1 >= m_n - (m - 1 - k)) --k;
  if (k < 0) return false;
  ++m_selection[k];
  for (long j = k + 1; j < m; ++j) m_selection[j] = m_selection[j - 1] + 1;
  return true;
}
