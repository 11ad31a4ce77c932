#pragma once

#include "core/SharedPtr.h"
#include "pipeline/FeatureMap.h"

// The tracking manager's pool of interchangeable algorithms with the slots that say which
// instance is current. Members are public: the tracker facade installs the selections before a
// run. No lock of its own.
class CameraTrackingPool {
 public:
  CameraTrackingPool() = default;
  CameraTrackingPool(const CameraTrackingPool&) = delete;
  CameraTrackingPool& operator=(const CameraTrackingPool&) = delete;
  virtual ~CameraTrackingPool();

  // A shared copy of the current reconstruction; may be empty.
  SharedPtr<FeatureMap> GetFMap() const { return m_fmap; }

  // The current reconstruction, the one the manager tracks into, saves and loads.
  SharedPtr<FeatureMap> m_fmap;
};
