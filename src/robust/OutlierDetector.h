#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/CorrElement.h"
#include "model/ListFeaturePoint2D.h"
#include "robust/ParameterSet.h"

class PerspectiveCamera;

// Splits the correspondences of a frame pair into inliers and outliers of a model and writes the
// verdict into each correspondence's support bits; the reconstructions call it through this.
class OutlierDetector {
 public:
  OutlierDetector() = default;
  virtual ~OutlierDetector();

  virtual void SetInitCamera(const PerspectiveCamera& camera) = 0;
  virtual void SetCurrentCamera(const PerspectiveCamera& camera) = 0;
  virtual void SetPresetCamera(const PerspectiveCamera& camera) = 0;
  // Rebuilds the elements under test from the correspondences.
  virtual void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& c) = 0;
  // The same from the points' links to the previous frame (previous) or to the next frame.
  virtual void SetCorrespondences(const ListFeaturePoint2D& points, bool previous) = 0;
  // One complete detection; sets or clears support_bits in every element's correspondence.
  virtual void Run(long support_bits) = 0;
  // The best hypothesis of the last run; empty here.
  virtual SharedPtr<ParameterSet> GetBestParameterSet() { return SharedPtr<ParameterSet>(); }

  // Counts of the last successful search (a search without any hypothesis keeps the previous).
  int GetNumberOfInliers() const { return m_num_inliers; }
  int GetNumberOfOutliers() const { return m_num_outliers; }

 protected:
  int m_num_inliers = 0;
  int m_num_outliers = 0;
  std::vector<CorrElement> m_vecCorr;  // the elements under test, in the calculator's coordinates
};
