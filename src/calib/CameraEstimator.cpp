/*
 * Keeps the cameras and the error value that concrete estimators share, with the camera arithmetic
 * they build results from. Each camera setter copies first and then calls its hook, so an override
 * already sees the new camera. After a fit, a derived Run can use SetWithPresetIntrinsics to join
 * one camera's geometry to the preset intrinsics, and MoveToInitCamera to carry the turned result
 * over to the init camera. Both helpers read the stored cameras at call time, so those must be set
 * before Run.
 */
#include "calib/CameraEstimator.h"

#include "core/FixedMatrix.h"
#include "core/Logging.h"
#include "image/RadialDistortion.h"

namespace {

constexpr bool EST_XYZ_GLOBSEARCH = false;
constexpr bool EST_XYZ_USEPRESET = false;
constexpr double EST_XYZ_CORRFAC = 0.0;
constexpr double EST_XYZ_UPBOUND = 15.0;
constexpr double EST_XYZ_LOWBOUND = -15.0;
constexpr double EST_XYZ_STEPSIZE = 1.0;

}  // namespace

CameraEstimator::Parameter::Parameter(bool globsearch, bool usepreset, double corrfac,
                                      double upbound, double lowbound, double stepsize)
    : m_globsearch(globsearch),
      m_usepreset(usepreset),
      m_corrfac(corrfac),
      m_upbound(upbound),
      m_lowbound(lowbound),
      m_stepsize(stepsize) {}

CameraEstimator::CameraEstimator()
    : m_parameter(EST_XYZ_GLOBSEARCH, EST_XYZ_USEPRESET, EST_XYZ_CORRFAC, EST_XYZ_UPBOUND,
                  EST_XYZ_LOWBOUND, EST_XYZ_STEPSIZE),
      m_mse(1e32) {}

CameraEstimator::~CameraEstimator() = default;

void CameraEstimator::SetCorrespondences(FeatureCorrespondenceIterator, const PerspectiveCamera*,
                                         const PerspectiveCamera*) {
  logging::Message(logging::Warning,
                   "CameraEstimator::SetCorrespondences: parameter: FeatureCorrespondenceIterator, "
                   "does nothing, method has to be reimplemented in the derived class !");
}

void CameraEstimator::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>&,
                                         const PerspectiveCamera*, const PerspectiveCamera*) {
  logging::Message(logging::Warning,
                   "CameraEstimator::SetCorrespondences: parameter: t_ListFCorr, does nothing, "
                   "method has to be reimplemented in the derived class !");
}

void CameraEstimator::SetInitCamera(const PerspectiveCamera& camera) {
  m_init_camera.SetCamera(camera, false);
  OnNewInitCamera();
}

void CameraEstimator::SetCurrentCamera(const PerspectiveCamera& camera) {
  m_current_camera.SetCamera(camera, false);
  OnNewCurrentCamera();
}

void CameraEstimator::SetPresetCamera(const PerspectiveCamera& camera) {
  m_preset_camera.SetCamera(camera, false);
  OnNewPresetCamera();
}

double CameraEstimator::GetMSE(bool in_pixels) const {
  if (!in_pixels) return m_mse;
  // The residual is an area in mm^2, hence the division by the pixel area: 0.0004 mm^2 with pixels
  // of 0.01 x 0.01 mm gives 4 square pixels. The starting 1e32 is divided as well, so a test for
  // "no fit yet" belongs on the undivided value.
  return m_mse / (m_current_camera.PixelSizeX() * m_current_camera.PixelSizeY());
}

void CameraEstimator::SetWithPresetIntrinsics(PerspectiveCamera* result,
                                              const PerspectiveCamera& geometry) const {
  const PerspectiveCamera& preset = m_preset_camera;
  result->SetCamera(geometry.C(), geometry.A(), geometry.H(), geometry.V(),
                    static_cast<int>(geometry.Width()), static_cast<int>(geometry.Height()),
                    preset.RadialDistortionK3(), preset.PixelSizeX(), preset.PixelSizeY(),
                    preset.RadialDistortionK5(), preset.RdDim(), RD_Factor_Poly3);
  // The SetCamera call above takes no principal point, so it has to be set separately afterwards.
  result->SetCenterPointX(preset.CenterPointX());
  result->SetCenterPointY(preset.CenterPointY());
}

void CameraEstimator::MoveToInitCamera(PerspectiveCamera* result, bool preset_intrinsics) const {
  // W: the turned camera's frame to world, re-orthonormalised through axis and angle, centred on
  // the init camera; R: world to the init camera's frame. W R carries the init camera onto the
  // turned orientation and leaves its centre where it is.
  vm::Matrix4 W;
  // The orientation must be read here, because both branches below overwrite *result with the init
  // camera's own axes.
  result->WorldTransformation(W);
  vm::Vector3 axis;
  const double angle = W.GetRotation(axis);
  W.SetRotation(axis, angle);
  W.SetTranslation(m_init_camera.C());
  vm::Matrix4 R;
  m_init_camera.RelativeTransformation(R);
  if (preset_intrinsics)
    SetWithPresetIntrinsics(result, m_init_camera);
  else
    result->SetCamera(m_init_camera, false);
  // R acts first, then W: the init centre goes to the origin of the camera frame and W's
  // translation brings it back to the same place, so only the axes turn.
  vm::Matrix4 T;
  T.Mul(W, R);
  result->ApplyTransform(T);
}
