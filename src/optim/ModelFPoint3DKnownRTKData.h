#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/CorrElement.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "optim/ModelFPoint3DKnownRTK.h"

// The views of one 3-D point whose observing cameras are fixed: per view the 2-D point and its
// frame's camera, the start value of the point, and the acceptance tests of a refined point.
// Reused point after point: Reset, AddFeatureAndCamera per view, then a start value.
class ModelFPoint3DKnownRTKData {
 public:
  ModelFPoint3DKnownRTKData();
  ~ModelFPoint3DKnownRTKData();

  // Drops the views; the start value, triangulation flag and coordinate type stay.
  void Reset();
  // Adds one view. The camera is not copied: it must outlive the data. A point linked to a 3-D
  // point sets the coordinate type to that point's; use_dlt of the last call decides the
  // triangulation method.
  void AddFeatureAndCamera(const SharedPtr<FeaturePoint2D>& point, const PerspectiveCamera& camera,
                           bool use_dlt);
  void SetCoordSystemType(FeaturePoint3D::CoordSystemType type) { m_coord_system_type = type; }
  // Start value and coordinate type from an existing point.
  void SetInitialParameters(const FeaturePoint3D& point);
  // Start value triangulated from the widest-baseline pair of views; false (start value kept) for
  // a spherical point, fewer than two views or a failed triangulation.
  bool CalculateInitialParams();
  // True when the parallax of the widest-baseline pair, in pixels, exceeds min_disp.
  bool CheckMinDisp(double min_disp) const;
  // True when the mean reprojection error of X over the views (pixels, distortion applied) is at
  // most max_error; true without views.
  bool CheckMeanResult(const vm::Vector3& X, double max_error) const;
  // True when no view's reprojection error of X exceeds max_error.
  bool CheckResultStrict(const vm::Vector3& X, double max_error) const;
  // The pair (i < j) of views whose projection centres lie farthest apart, the first of equally
  // distant pairs; (0, 1) with two views.
  void GetWidestBaselinePair(unsigned* i, unsigned* j) const;

  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_measurements.size()); }
  unsigned GetNumberOfParameters() const {
    return m_coord_system_type == FeaturePoint3D::eSpherical ? 2u : 3u;
  }
  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  void GetModelInput(unsigned i, ModelFPoint3DKnownRTKInput* input) const;
  // The observed position of view i: millimetres from the image centre, undistorted.
  void GetMeasuredValues(unsigned i, double* values) const {
    values[0] = m_measurements[i].x1;
    values[1] = m_measurements[i].y1;
  }

 private:
  // Reprojection error of X in view k, pixels.
  double ReprojectionError(const vm::Vector3& X, unsigned k) const;

  std::vector<double> m_init_params;
  std::vector<CorrElement> m_measurements;          // x1, y1 per view
  std::vector<const PerspectiveCamera*> m_cameras;  // not owned
  ListFeaturePoint2D m_fpoints2d;
  bool m_use_dlt;
  FeaturePoint3D::CoordSystemType m_coord_system_type;
};
