#pragma once

#include "core/FixedMatrix.h"
#include "model/PerspectiveCamera.h"
#include "robust/ParameterSet.h"

// A pan-tilt-roll-zoom hypothesis: the second camera turned by R about the first camera's centre
// and its focal length scaled by the zoom. Maps first-image points into the second image and
// scores an element by the distance to its partner, in pixels of the reference camera.
class ParameterSetPTRZ : public ParameterSet {
 public:
  // Identity, zoom 1, the reference camera = camera moved into its own frame.
  explicit ParameterSetPTRZ(const PerspectiveCamera& camera);
  ParameterSetPTRZ(const ParameterSetPTRZ&) = default;
  ParameterSetPTRZ& operator=(const ParameterSetPTRZ&) = default;
  ~ParameterSetPTRZ() override;

  // (u, v) = the image of the first-image point (x, y) (mm from the principal point); false when
  // it maps to infinity.
  bool Project(double x, double y, double& u, double& v) const;

  // Squared distance in pixels; 1e38 when the first point maps to infinity.
  double SquareDistance(const CorrElement& e) const override;
  // The pixel offset weighted by the second point's inverse covariance; SquareDistance when the
  // element carries no correspondence.
  double ChiSquare(const CorrElement& e) const override;
  SharedPtr<ParameterSet> Clone() const override;

  // Composes a turn (radians, about the current hypothesis's axes) and a zoom factor onto it.
  void ApplyPTRZ(double pan, double tilt, double roll, double zoom);
  // The hypothesis as angles (radians) and zoom; any pointer may be null.
  void GetParam(double* pan, double* tilt, double* roll, double* zoom) const;
  // True when no entry of the rotations differs by more than matrix_tolerance and the zooms'
  // ratio differs from 1 by at most zoom_tolerance.
  bool NearlyEqual(const ParameterSetPTRZ& other, double matrix_tolerance,
                   double zoom_tolerance) const;

  const vm::Matrix4& GetRotation() const { return m_R; }
  double GetZoom() const { return m_zoom; }
  const PerspectiveCamera& GetRefCamera() const { return m_camera; }

 private:
  bool Offset(const CorrElement& e, double& dx, double& dy) const;

  vm::Matrix4 m_R;  // top-left 3 x 3 block only
  double m_zoom;
  PerspectiveCamera m_camera;
  double m_focal;  // of m_camera, mm
};
