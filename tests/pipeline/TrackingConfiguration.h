#pragma once

// Included by relative path (also from bench/), so it names its neighbours the same way.
#include "../model/TrackingFixture.h"
#include "core/BitMask.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrelator.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/CameraTrackingPool.h"
#include "pipeline/FeatureMap.h"

// The tracker facade's configuration of the pool for a free move (rotating false) or a turning
// camera, with correlator as the current correlator.
inline void configure_tracking(CameraTrackingManager& manager,
                               const SharedPtr<FeatureCorrelator>& correlator, bool rotating) {
  CameraTrackingPool& pool = manager.GetCameraTrackingPoolRef();
  if (rotating) {
    pool.m_sample_calculator = pool.m_sample_calculator_hmatrix;
    pool.m_guided_matching = pool.m_guided_matching_hmatrix;
    manager.SetFeatureMap(pool.m_fmap_sphere);
    pool.m_fmap_sphere->SetEstimationMethod(FeatureMap::ePan);
  } else {
    pool.m_sample_calculator = pool.m_sample_calculator_fmatrix;
    pool.m_guided_matching = pool.m_guided_matching_fmatrix;
    manager.GetFeatureMap()->SetEstimationMethod(FeatureMap::eFreeMove);
  }
  const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
  pool.m_correlator = correlator;
  map->SetCorrelatorTemplate(pool.m_correlator);
  pool.m_outlier_detector = pool.m_rand_sampling;
  pool.m_rand_sampling->SetCalculatorObject(pool.m_sample_calculator);
  map->SetOutlierDetector(pool.m_outlier_detector);
  pool.m_camera_estimator = pool.m_camera_estimator_ptrz;
  map->SetEstimator(pool.m_camera_estimator);
  map->SetGuidedMatching(pool.m_guided_matching);
}

// The facade's 2-D pass on the true cameras: frames new frames, the pool configured for the
// motion with correlator (a synthetic one that knows the path), the cameras of a 35 mm equivalent
// lens, and the tracks built by Compute(k, 3).
inline void track_true_cameras(CameraTrackingManager& manager,
                               const SharedPtr<FeatureCorrelator>& correlator, unsigned frames,
                               bool rotating) {
  for (unsigned k = 0; k < frames; ++k) manager.AddFImage(make_frame(&manager, k));
  configure_tracking(manager, correlator, rotating);
  manager.InitCameras(nullptr);
  manager.SetInitFocalLength35mmEquivalent(35.0);
  for (unsigned k = 0; k < frames; ++k) manager.Compute(k, BitMask(3));
}
