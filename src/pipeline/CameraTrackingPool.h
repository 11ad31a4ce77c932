#pragma once

#include <string>
#include <vector>

#include "calib/CameraEstimator.h"
#include "calib/CameraEstimatorPTRZ.h"
#include "calib/CameraEstimatorRT.h"
#include "core/JobServer.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrelator.h"
#include "feature/FeatureCorrelatorHBM.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "feature/FeatureCorrelatorReadFT2DFile.h"
#include "feature/FeatureCorrelatorSIFT.h"
#include "feature/FeatureCorrelatorSyn.h"
#include "feature/Foerstner.h"
#include "feature/GuidedMatching.h"
#include "feature/GuidedMatchingFMatrix.h"
#include "feature/GuidedMatchingHMatrix.h"
#include "feature/Harris.h"
#include "feature/MetaDetector.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FeatureMapMoveLive.h"
#include "pipeline/FeatureMapSphere.h"
#include "robust/OutlierDetector.h"
#include "robust/OutlierDetectorKnownCam.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculator.h"
#include "robust/SampleCalculatorFMatrix.h"
#include "robust/SampleCalculatorHMatrix.h"
#include "robust/SampleCalculatorPTRZ.h"
#include "robust/SampleCalculatorTKnownRK.h"

// The tracking manager's pool of interchangeable algorithms: one instance of every kind, kept for
// the pool's lifetime so that parameters survive a change of selection, and the slots that say
// which instance is current (a slot shares its object with the instance). Members are public: the
// tracker facade installs the selections before a run. No lock of its own.
class CameraTrackingPool {
 public:
  // Every instance default-constructed; current are the Harris detector, the optical-flow
  // correlator, the pan/tilt/roll/zoom sample calculator and the free-move reconstruction.
  CameraTrackingPool();
  CameraTrackingPool(const CameraTrackingPool&) = delete;
  CameraTrackingPool& operator=(const CameraTrackingPool&) = delete;
  virtual ~CameraTrackingPool();

  // Every instance and slot as a new pool has them: nothing an earlier run left in an algorithm
  // (its parameters, caches or counters) stays. The old instances live on while shared elsewhere.
  void Renew();

  // Takes over the parameter records of other's instances (selections unchanged) and, when the
  // global task server has two threads or more, gives the optical-flow correlator a job server
  // with room for three jobs per thread.
  virtual void CopyParameter(const CameraTrackingPool& other);

  // A shared copy of the current reconstruction; may be empty.
  SharedPtr<FeatureMap> GetFMap() const { return m_fmap; }

  SharedPtr<Harris> m_harris;
  SharedPtr<Foerstner> m_foerstner;
  SharedPtr<MetaDetector> m_detector;
  SharedPtr<FeatureCorrelatorSyn> m_correlator_syn;
  SharedPtr<FeatureCorrelatorOpticalFlow> m_correlator_optical_flow;
  SharedPtr<FeatureCorrelatorHBM> m_correlator_hbm;
  SharedPtr<FeatureCorrelatorReadFT2DFile> m_correlator_read_ft2d_file;  // its file name is not copied
  SharedPtr<FeatureCorrelatorSIFT> m_correlator_sift;
  SharedPtr<FeatureCorrelator> m_correlator;
  SharedPtr<GuidedMatchingHMatrix> m_guided_matching_hmatrix;
  SharedPtr<GuidedMatchingFMatrix> m_guided_matching_fmatrix;
  SharedPtr<GuidedMatching> m_guided_matching;
  SharedPtr<SampleCalculatorPTRZ> m_sample_calculator_ptrz;
  SharedPtr<SampleCalculatorTKnownRK> m_sample_calculator_tknownrk;
  SharedPtr<SampleCalculatorFMatrix> m_sample_calculator_fmatrix;
  SharedPtr<SampleCalculatorHMatrix> m_sample_calculator_hmatrix;
  SharedPtr<SampleCalculator> m_sample_calculator;
  SharedPtr<OutlierDetector> m_outlier_detector;
  SharedPtr<RandSampling> m_rand_sampling;
  SharedPtr<OutlierDetectorKnownCam> m_outlier_detector_known_cam;
  SharedPtr<CameraEstimatorPTRZ<OptimizerLM_PTRZ>> m_camera_estimator_ptrz;
  SharedPtr<CameraEstimatorRT<OptimizerLM_RT>> m_camera_estimator_rt;
  SharedPtr<CameraEstimator> m_camera_estimator;
  // The current reconstruction, the one the manager tracks into, saves and loads.
  SharedPtr<FeatureMap> m_fmap;
  SharedPtr<FeatureMapMove> m_fmap_move;
  SharedPtr<FeatureMapSphere> m_fmap_sphere;
  // Created and kept, never selected; its settings are not copied.
  SharedPtr<FeatureMapMoveLive> m_fmap_move_live;
  SharedPtr<js::JobServer> m_job_server;
  std::vector<std::string> m_export_list;  // paths; nothing fills it yet
  bool m_spare_flag = false;
  long m_num_threads = 1;
};
