/*
 * Builds the pool's algorithm objects and carries their settings from one pool to another.
 * Construction and reset share one path, Renew, which allocates each instance and then points the
 * selection slots at the defaults. CopyParameter works on those existing objects in place, so a
 * slot that shares one sees the new settings without being reassigned.
 */
#include "pipeline/CameraTrackingPool.h"

#include "core/Logging.h"
#include "core/TaskServer.h"

CameraTrackingPool::CameraTrackingPool() { Renew(); }

void CameraTrackingPool::Renew() {
  m_foerstner.AllocNew();
  m_harris.AllocNew();
  // A slot is assigned only after its instance is allocated; the other way round it would keep the
  // object from before the renewal.
  m_detector = m_harris;
  m_correlator_syn.AllocNew();
  m_correlator_optical_flow.AllocNew();
  m_correlator_hbm.AllocNew();
  m_correlator_sift.AllocNew();
  m_correlator_read_ft2d_file.AllocNew();
  m_correlator = m_correlator_optical_flow;
  m_guided_matching_fmatrix.AllocNew();
  m_guided_matching_hmatrix.AllocNew();
  m_sample_calculator_ptrz.AllocNew();
  m_sample_calculator_tknownrk.AllocNew();
  m_sample_calculator_fmatrix.AllocNew();
  m_sample_calculator_hmatrix.AllocNew();
  m_sample_calculator = m_sample_calculator_ptrz;
  m_rand_sampling.AllocNew();
  m_outlier_detector_known_cam.AllocNew();
  m_camera_estimator_ptrz.AllocNew();
  m_camera_estimator_rt.AllocNew();
  m_fmap_move.AllocNew();
  m_fmap_move_live.AllocNew();
  m_fmap_sphere.AllocNew();
  m_fmap = m_fmap_move;
  // These three slots start empty, unlike the detector, correlator, sample calculator and
  // reconstruction, so a selection must be installed before they are used.
  m_outlier_detector = SharedPtr<OutlierDetector>();
  m_camera_estimator = SharedPtr<CameraEstimator>();
  m_guided_matching = SharedPtr<GuidedMatching>();
  m_job_server = SharedPtr<js::JobServer>();
  m_export_list.clear();
  m_spare_flag = false;
  m_num_threads = 1;
}

// Members go in reverse order of declaration: the export list first, the Harris detector last.
CameraTrackingPool::~CameraTrackingPool() = default;

// Instances of both pools are dereferenced unchecked, so neither may have been emptied. Guided
// matching and sample calculators are not copied.
void CameraTrackingPool::CopyParameter(const CameraTrackingPool& other) {
  m_foerstner->Set(other.m_foerstner->GetParameter());
  m_harris->Set(other.m_harris->GetParameter());
  m_correlator_syn->Set(other.m_correlator_syn->GetParameter());
  m_correlator_optical_flow->SetSettings(other.m_correlator_optical_flow->GetSettings());
  m_correlator_hbm->SetSettings(other.m_correlator_hbm->GetSettings());
  m_correlator_sift->SetParameter(other.m_correlator_sift->GetParameter());
  m_rand_sampling->Set(other.m_rand_sampling->GetParameter());
  m_outlier_detector_known_cam->Set(other.m_outlier_detector_known_cam->GetParameter());
  m_camera_estimator_ptrz->GetOptimizer().SetParameters(
      other.m_camera_estimator_ptrz->GetOptimizer().GetParameters());
  m_camera_estimator_rt->GetOptimizer().SetParameters(
      other.m_camera_estimator_rt->GetOptimizer().GetParameters());
  m_fmap_sphere->SetParameter(other.m_fmap_sphere->GetParameter());
  m_fmap_move->SetParameter(other.m_fmap_move->GetParameter());

  // The count comes from this process's task server, not from other; with 1 thread no job server
  // is created here.
  m_num_threads = js::GlobalTaskServer.GetNumThreads();
  if (m_num_threads < 2) return;
  m_job_server.AllocNew();
  // With 4 threads the second argument is 12.
  m_job_server->Init(m_num_threads, 3 * m_num_threads, nullptr, nullptr);
  if (m_correlator_optical_flow.IsNull()) {
    logging::Message(logging::Warning,
                     "CameraTrackingPool::CopyParameter: optical flow correlator null");
    return;
  }
  m_correlator_optical_flow->SetJobServer(m_job_server);
}
