#pragma once

#include <vector>

#include "core/FixedMatrix.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "pipeline/ListFP3D.h"

// Metric self-calibration by the absolute dual quadric: turns a projective reconstruction into a
// metric one by a 4 x 4 transform H under which every camera P_i H has a natural calibration (no
// skew, square pixels, principal point at the image centre). The quadric Q is estimated linearly
// from the images omega_i = P_i Q P_i^T, with a focal-length prior that is relaxed over 60 passes;
// the object keeps the best transform of all passes since the last reset. Failures are thrown as
// constant texts (const char*).
class AutoCalibADQ {
 public:
  // The focal-length scan of the frame-level upgrade: factors of the approximate focal length
  // from m_min_focal_scale while at most m_max_focal_scale, in steps of m_focal_scale_step.
  struct Parameter {
    float m_min_focal_scale = 0.3f;
    float m_max_focal_scale = 3.0f;
    float m_focal_scale_step = 0.1f;
  };

  static constexpr int kNumberOfPasses = 60;

  AutoCalibADQ();

  // Forgets the kept transform (identity) and its cost (1e32).
  void InitAutoCalibADQ();

  // Core: runs the 60 passes on n >= 2 projection matrices in normalised image coordinates and
  // keeps each pass's transform that scores strictly below the kept cost. True when done; throws
  // "AutoCalibADQ::MetricUpgrade: at least 2 views are needed" (and logs a warning) for fewer
  // views, "AutoCalibADQ::MetricUpgrade: Frobenius test zero" for a degenerate two-view quadric.
  bool MetricUpgrade(const std::vector<vm::Matrix34>& P);

  // Frame level: scans the focal lengths around the prior (35 mm equivalent in mm; <= 0: the
  // first camera's standard lens), applies the best transform to every camera and point, turns
  // the solution into the first camera's frame and mirrors it through the origin when most points
  // lie behind the cameras. Either everything is replaced and true returned, or a text is thrown
  // and nothing changed ("... at least 2 views are needed", "... zero pixel size", "... Kt[0][0]
  // zero", "... singular transform" and the core's).
  bool MetricUpgrade(std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points,
                     double prior_focal_length);
  // The frame level's scan alone: the best transform of the frames' cameras is kept (and their
  // cost, GetBestCost), nothing of the frames changes. Throws as the frame level does.
  void FindUpgrade(const std::vector<SharedPtr<FeatureImage>>& frames, double prior_focal_length);

  // Applies the upgrade H to every camera and point, turns the solution into the first camera's
  // frame and mirrors it through the origin when more than half of the points lie behind the
  // cameras. All or nothing: throws "AutoCalibADQ::MetricUpgrade: Kt[0][0] zero" or
  // "AutoCalibADQ::MetricUpgrade: singular transform" with nothing changed. A point that H maps
  // to infinity keeps its position and is marked invalid (flag 2).
  static void ApplyUpgrade(std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points,
                           const vm::Matrix4& H);
  // The two-view quadric: of the singular members Q_b + x D of the pencil (the real roots of its
  // determinant), the one closest to the metric form. False, Q untouched, when there is none;
  // throws "AutoCalibADQ::MetricUpgrade: Frobenius test zero" when a member's image in a view
  // vanishes.
  static bool GetTwoViewQuadric(const std::vector<vm::Matrix34>& P, const vm::Matrix4& Qb,
                                const vm::Matrix4& D, vm::Matrix4* Q);

  const Parameter& GetParameter() const { return m_parameter; }
  const vm::Matrix4& GetTransform() const { return m_transform; }
  double GetBestCost() const { return m_best_cost; }

  // The focal scale factors the frame-level scan visits, accumulated in double precision.
  static std::vector<double> GetFocalScales(const Parameter& parameter);
  // sigma of the focal-prior rows in pass k: 1e-4 e^(0.395 k).
  static double GetFocalPriorSigma(double k);
  // How natural the calibrations of the cameras P_i H are: the sum of (skew^2 + (|cx| + |cy|)^2
  // + (|fx| - |fy|)^2) / fx^2; 1e32 when some fx is 0.
  static double GetCalibrationCost(const std::vector<vm::Matrix34>& P, const vm::Matrix4& H);

 private:
  Parameter m_parameter;
  vm::Matrix4 m_transform;
  double m_best_cost;
};

// Share (0 to 1) of the 3-D points of the list that lie behind the first frame (in list order)
// that observes them with an estimated 3-D point; 0 when none is tested. Uses flag 128 of the
// points as a mark and leaves it clear on every point of the list.
double portion_of_fpoint3d_behind_camera(std::vector<SharedPtr<FeatureImage>>& frames,
                                         ListFP3D& points);
