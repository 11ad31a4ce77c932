#pragma once

#include <vector>

#include "core/RWSpinLock.h"
#include "core/SharedPtr.h"
#include "model/FeaturePoint2D.h"

// A list of 2-D points, used wherever the system holds points. It holds references only: emptying
// a list drops them but cuts no links (frames unlink the points they remove). A copy shares the
// points and gets its own free lock; assignment keeps the target's lock.
class ListFeaturePoint2D : public std::vector<SharedPtr<FeaturePoint2D>> {
 public:
  using std::vector<SharedPtr<FeaturePoint2D>>::vector;

  js::RWSpinLock m_lock;  // the lock of the 3-D point lists; 2-D point lists never take it
};
