/*
 * Translates between a camera and nine plain numbers, and projects a 3-D point directly from those
 * numbers with analytic derivatives. GetFromCamera supplies start values, Project evaluates them
 * and ApplyToCamera writes them back. All three index the array by the Value enum, so its order is
 * also the order of the derivatives.
 */
#include "calib/PoseProjection.h"

#include <cmath>

#include "calib/CameraOperations.h"
#include "calib/PanTiltRollRotation.h"

bool PoseProjection::Project(const double values[eNumberOfValues], const FeaturePoint3D& X,
                             double* u, double* v, double* du, double* dv) {
  const bool cartesian = X.GetCoordSystemType() == FeaturePoint3D::eCartesian;
  vm::Vector3 d;
  if (cartesian) {
    d.Sub(X, vm::Vector3(values[eCentreX], values[eCentreY], values[eCentreZ]));
  } else if (X.GetCoordSystemType() == FeaturePoint3D::eSpherical) {
    // The vector is not of unit length, which does no harm because only ratios to p[2] are used.
    // Azimuth and elevation zero give (0, 0, 1), which zero angles project onto the principal
    // point.
    d = vm::Vector3(std::sin(X[0]), -std::tan(X[1]), std::cos(X[0]));
  } else {
    return false;
  }
  const PanTiltRollRotation R(values[ePan], values[eTilt], values[eRoll]);
  const vm::Vector3 p = R.Apply(d);
  const double f = values[eFocal];
  const double L = 1.0 / p[2];
  *u = f * p[0] * L + values[ePrincipalX];
  *v = f * p[1] * L + values[ePrincipalY];
  // Derivatives are written only when both arrays are given; one alone is ignored.
  if (du == nullptr || dv == nullptr) return true;

  PanTiltRollRotation::ProjectionDerivative(f, p, R.DerivativePan(d), &du[ePan], &dv[ePan]);
  PanTiltRollRotation::ProjectionDerivative(f, p, R.DerivativeTilt(d), &du[eTilt], &dv[eTilt]);
  PanTiltRollRotation::ProjectionDerivative(f, p, R.DerivativeRoll(d), &du[eRoll], &dv[eRoll]);
  for (unsigned i = 0; i < 3; ++i) {
    // Moving the centre moves the point the other way: dp/dC_i = -(column i of R).
    if (cartesian) {
      const vm::Vector3 dp(-R.Row(0)[i], -R.Row(1)[i], -R.Row(2)[i]);
      PanTiltRollRotation::ProjectionDerivative(f, p, dp, &du[eCentreX + i], &dv[eCentreX + i]);
    } else {
      // Written out as zeros because callers copy all nine entries from uninitialised arrays.
      du[eCentreX + i] = dv[eCentreX + i] = 0.0;
    }
  }
  du[eFocal] = p[0] * L;
  dv[eFocal] = p[1] * L;
  du[ePrincipalX] = 1.0, dv[ePrincipalX] = 0.0;
  du[ePrincipalY] = 0.0, dv[ePrincipalY] = 1.0;
  return true;
}

void PoseProjection::ApplyToCamera(const double values[eNumberOfValues], RDFactorFunction function,
                                   PerspectiveCamera* camera) {
  // The angles are applied to an auxiliary camera, so the target keeps its own sizes and
  // coefficients until they are passed back to it in SetCamera.
  PerspectiveCamera turned;
  CameraOperations::AlignCamera(turned);
  CameraOperations::ApplyPTRZToCamera(turned, values[ePan], values[eTilt], values[eRoll], 1.0);
  const vm::Vector3 C(values[eCentreX], values[eCentreY], values[eCentreZ]);
  PerspectiveCamera& c = *camera;
  c.SetCamera(C, turned.A(), turned.H(), turned.V(), c.Width(), c.Height(), c.RadialDistortionK3(),
              c.PixelSizeX(), c.PixelSizeY(), c.RadialDistortionK5(), c.RdDim(), function);
  // The axes carry the auxiliary camera's focal length and a centred principal point.
  c.SetFocalLength(values[eFocal]);
  // The camera keeps its principal point in pixels: 0.05 mm on 0.01 mm pixels becomes 5. This must
  // follow SetCamera, which would replace it.
  c.SetCenterPointX(values[ePrincipalX] / c.PixelSizeX());
  c.SetCenterPointY(values[ePrincipalY] / c.PixelSizeY());
}

void PoseProjection::GetFromCamera(const PerspectiveCamera& camera,
                                   double values[eNumberOfValues]) {
  CameraOperations::GetPTRFromCamera(camera, &values[ePan], &values[eTilt], &values[eRoll],
                                     nullptr);
  for (unsigned i = 0; i < 3; ++i) values[eCentreX + i] = camera.C()[i];
  values[eFocal] = camera.FocalLength();
  // Inverse of the division in ApplyToCamera, so a round trip with the same pixel size preserves
  // the principal point.
  values[ePrincipalX] = camera.CenterPointX() * camera.PixelSizeX();
  values[ePrincipalY] = camera.CenterPointY() * camera.PixelSizeY();
}
