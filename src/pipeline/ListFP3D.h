#pragma once

#include <vector>

#include "core/RWSpinLock.h"
#include "core/SharedPtr.h"
#include "model/FeaturePoint3D.h"

// The 3-D points of a reconstruction with the reader-writer lock that guards the list itself (not
// the points): the tracking thread writes the list under the write lock, the 3-D view reads it
// under the read lock. Copying copies the pointers and gives a new free lock; assignment copies the
// pointers and keeps the target's lock.
class ListFP3D : public std::vector<SharedPtr<FeaturePoint3D>> {
 public:
  using std::vector<SharedPtr<FeaturePoint3D>>::vector;

  // Holds the list's write lock for its lifetime.
  class WriteGuard {
   public:
    explicit WriteGuard(const ListFP3D& list) : m_list(list) { m_list.m_lock.WriteLock(); }
    ~WriteGuard() { m_list.m_lock.WriteUnlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

   private:
    const ListFP3D& m_list;
  };

  js::RWSpinLock m_lock;
};
