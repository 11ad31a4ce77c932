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

  js::RWSpinLock m_lock;
};
