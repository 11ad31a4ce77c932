#pragma once

#include <set>

#include "core/SpinLock.h"

// The UIDs an area picker collects, each once, in ascending order. Insertions take the lock.
class KVRElementRender_MultiSelectBase : public js::SpinLock {
 public:
  // Collects `uid` unless it names no object (0 never does) or an unselectable one.
  void Select(unsigned int uid);
  void Clear() { m_uidSet.clear(); }
  const std::set<unsigned int>& GetUIDSet() const { return m_uidSet; }
  // Selects or deselects, through the UIDManager, every collected object whose selected flag
  // differs from `select`; returns how many changed.
  int ApplySelectionFlags(bool select) const;

 private:
  std::set<unsigned int> m_uidSet;
};
