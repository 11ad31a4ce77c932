#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/PerspectiveCamera.h"

// Computes the camera of a new frame from its 2-D correspondences with a frame whose camera is
// known. The reconstruction drives every estimator the same way: the three cameras (each whenever
// it changes), then one SetCorrespondences, then Run, then GetMSE. Runs on the tracking thread.
class CameraEstimator {
 public:
  // Settings of a search over the camera position. No estimator consults them; they are carried
  // with their defaults so that settings records stay complete.
  struct Parameter {
    Parameter(bool globsearch, bool usepreset, double corrfac, double upbound, double lowbound,
              double stepsize);

    bool m_globsearch;
    bool m_usepreset;
    double m_corrfac;
    double m_upbound;
    double m_lowbound;
    double m_stepsize;
  };

  // Default cameras, default search settings, mean squared error 1e32.
  CameraEstimator();
  CameraEstimator(const CameraEstimator&) = delete;
  CameraEstimator& operator=(const CameraEstimator&) = delete;
  virtual ~CameraEstimator();

  // The base takes no correspondences: both forms only log a warning, so an estimator that lacks
  // one form keeps its previous elements.
  virtual void SetCorrespondences(FeatureCorrespondenceIterator it,
                                  const PerspectiveCamera* camera0,
                                  const PerspectiveCamera* camera1);
  virtual void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                  const PerspectiveCamera* camera0,
                                  const PerspectiveCamera* camera1);
  // Estimates the new camera into *result; true on success.
  virtual bool Run(PerspectiveCamera* result) = 0;
  // Run after the matching camera setter.
  virtual void OnNewInitCamera() {}
  virtual void OnNewCurrentCamera() {}
  virtual void OnNewPresetCamera() {}

  // Full copies (distortion included), each followed by its hook.
  void SetInitCamera(const PerspectiveCamera& camera);
  void SetCurrentCamera(const PerspectiveCamera& camera);
  void SetPresetCamera(const PerspectiveCamera& camera);
  const PerspectiveCamera& GetInitCamera() const { return m_init_camera; }
  const PerspectiveCamera& GetCurrentCamera() const { return m_current_camera; }
  const PerspectiveCamera& GetPresetCamera() const { return m_preset_camera; }
  const Parameter& GetParameter() const { return m_parameter; }

  // Mean squared residual of the last successful fit, mm^2; with in_pixels divided by the pixel
  // area of the current camera. 1e32 before any successful fit.
  double GetMSE(bool in_pixels) const;

 protected:
  // *result = the geometry (C, A, H, V, image size) of `geometry` with the preset camera's pixel
  // size, distortion coefficients with their unit and principal point, factor function Poly3.
  void SetWithPresetIntrinsics(PerspectiveCamera* result, const PerspectiveCamera& geometry) const;
  // Rebuilds the turned camera *result on the init camera: the orientation of *result stays, the
  // centre and image size become the init camera's, and so do the intrinsics (a full copy) or,
  // with preset_intrinsics, those SetWithPresetIntrinsics gives the init camera.
  void MoveToInitCamera(PerspectiveCamera* result, bool preset_intrinsics) const;
  // Runs the optimiser for the result camera; on success p = its parameters and m_mse = its
  // chi-square per measurement. False, with nothing changed, for a null result or when the
  // optimiser reaches its iteration limit; texts it throws pass through.
  template <class Optimizer>
  bool Fit(Optimizer& optimizer, const PerspectiveCamera* result, std::vector<double>* p) {
    if (result == nullptr || !optimizer.Optimize()) return false;
    double chisq;
    unsigned n;
    optimizer.GetResult(p, &chisq, &n);
    m_mse = chisq / n;
    return true;
  }

  PerspectiveCamera m_init_camera;     // the result is placed at its centre
  PerspectiveCamera m_current_camera;  // the known camera the change is measured from
  PerspectiveCamera m_preset_camera;   // pixel size, distortion and principal point of the result
  Parameter m_parameter;
  double m_mse;
};
