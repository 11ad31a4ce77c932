#pragma once

#include <vector>

#include "core/RWSpinLock.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"

// The interface of the bundle adjusters: refine the cameras of an ordered frame list and the 3-D
// points they observe, in place. Also owns the reprojection error that all adjusters and their
// callers compare.
//
// A user stop during a sparse adjustment leaves Optimize as the iteration number (unsigned);
// numerical failures arrive as texts (const char*) that the adjusters catch and log.
class BundleAdjuster {
 public:
  enum EstimateModel : int {
    eRotationTranslation = 0,  // rotations, positions (and selected intrinsics) with the points
    eRotationOnly = 1,         // rotations (and selected intrinsics) of a camera turning in place
  };

  BundleAdjuster() = default;
  virtual ~BundleAdjuster() = default;

  virtual void AddFImage(const SharedPtr<FeatureImage>& frame) = 0;
  virtual void SetFImageList(const std::vector<SharedPtr<FeatureImage>>& frames) = 0;
  // Sets the working set from frames and optimises; n belongs to the adjuster.
  virtual bool Optimize(std::vector<SharedPtr<FeatureImage>>& frames, unsigned long n) = 0;
  // Optimises the current working set.
  virtual bool Optimize(unsigned long n) = 0;

  // Mean squared reprojection error per image coordinate over all frames (pixels squared, or
  // millimetres squared on the sensor when pixel_units is false); 1e30 when nothing is observed.
  // Writes each observing frame's mse and its Cartesian and spherical point counts. With
  // skip_deleted, points flagged invalid (deleted by the user) are left out, as the project's
  // own error leaves them out.
  double GetMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool pixel_units,
                bool skip_deleted = false) const;
  double GetRMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool pixel_units,
                 bool skip_deleted = false) const;

  // The lock of the point list that readers on other threads draw (the reconstruction's): the
  // adjusted positions are copied into the points under its write lock. Null: no lock.
  void SetFPoint3DLock(const js::RWSpinLock* lock) { m_fpoint3d_lock = lock; }

 protected:
  // Holds the write lock of SetFPoint3DLock's lock, if any, for its lifetime.
  class PointWriteGuard {
   public:
    explicit PointWriteGuard(const js::RWSpinLock* lock) : m_lock(lock) {
      if (m_lock != nullptr) m_lock->WriteLock();
    }
    ~PointWriteGuard() {
      if (m_lock != nullptr) m_lock->WriteUnlock();
    }
    PointWriteGuard(const PointWriteGuard&) = delete;
    PointWriteGuard& operator=(const PointWriteGuard&) = delete;

   private:
    const js::RWSpinLock* m_lock;
  };

  const js::RWSpinLock* m_fpoint3d_lock = nullptr;
};
