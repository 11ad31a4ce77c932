#pragma once

#include <vector>

#include "core/BitMask.h"
#include "optim/BundleAdjuster.h"

// Refines all cameras of a frame list and the 3-D points they observe in one sparse
// Levenberg-Marquardt run: for a moving camera (pose, focal length, or a projective matrix, with
// Cartesian points) or a rotating one (pan, tilt, roll and focal length, with spherical points).
// A user stop (the iteration number, unsigned) passes out of Optimize with nothing written back.
class BundleAdjusterSparse : public BundleAdjuster {
 public:
  // How the last Optimize ended.
  enum Outcome : int {
    eConverged = 0,       // a stopping test was met: Optimize's true
    eIterationLimit = 1,  // the limit came first while the error fell; the lowered values are
                          // written back. Optimize reports false, yet nothing failed
    eFailed = 2,          // threw, could not run, or changed nothing
  };
  struct Parameter {
    long m_iterations = -1;      // negative keeps the optimiser's own limit
    double m_max_std_dev = 0.2;  // carried for the callers
    bool m_reserved_flag = false;
    EstimateModel m_estimate_model = eRotationTranslation;
    BitMask m_camera_mask = BitMask(0x7E002);  // focal length, tilt, pan, roll, position
    // Scale of the Cauchy cost (pixels): residuals far above it pull the fit little; 0 keeps
    // plain least squares.
    double m_robust_scale_px = 0;
    // Relative decrease of the error below which an iteration counts as converged; negative
    // keeps the optimiser's own (0.001).
    double m_tolerance = -1;
  };

  BundleAdjusterSparse() = default;
  ~BundleAdjusterSparse() override { Clear(); }

  void Set(const Parameter& parameter) { m_parameter = parameter; }
  void Clear() { m_fimage_list.clear(); }

  void AddFImage(const SharedPtr<FeatureImage>& frame) override;
  void SetFImageList(const std::vector<SharedPtr<FeatureImage>>& frames) override;
  // Optimises the last n frames of the list (all when n is 0); the working set keeps them. True
  // when the optimiser converged; GetOutcome tells a run that only ran out of iterations from a
  // failure.
  bool Optimize(std::vector<SharedPtr<FeatureImage>>& frames, unsigned long n) override;
  // Shortens the working set to its last n frames and optimises them.
  bool Optimize(unsigned long n) override;

  virtual const Parameter& GetParameter() const { return m_parameter; }
  virtual Parameter& GetParameter() { return m_parameter; }

  bool OptimizeRT();
  bool OptimizeR();

  Outcome GetOutcome() const { return m_outcome; }
  // The last run lowered the error and kept it: converged, or only out of iterations.
  bool Adjusted() const { return m_outcome != eFailed; }

  // Accuracy figures; not computed, -1.
  double GetMeanStdDev3DFP() const { return m_mean_std_dev_3dfp; }
  double GetExpectedEstimationError() const { return m_expected_estimation_error; }
  double GetExpectedEstimationErrorCam() const { return m_expected_estimation_error_cam; }

 protected:
  double m_expected_estimation_error = -1;
  double m_expected_estimation_error_cam = -1;
  double m_mean_std_dev_3dfp = -1;
  Parameter m_parameter;
  std::vector<SharedPtr<FeatureImage>> m_fimage_list;
  Outcome m_outcome = eFailed;
};
