#include "calib/CameraEstimator.h"

#include "core/Logging.h"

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
  return m_mse / (m_current_camera.PixelSizeX() * m_current_camera.PixelSizeY());
}
