#pragma once

#include <vector>

#include "core/RWSpinLock.h"
#include "core/SharedPtr.h"
#include "feature/SIFTFeature.h"

// The keypoints of one detection. A copy shares the features; the lock is carried for callers that
// share a list between threads (the detector itself never takes it).
class ListSIFTFeature : public std::vector<SharedPtr<SIFTFeature>> {
 public:
  using std::vector<SharedPtr<SIFTFeature>>::vector;

  js::RWSpinLock m_lock;
};
