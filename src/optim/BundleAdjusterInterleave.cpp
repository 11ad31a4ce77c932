/*
 * Alternates between fitting points to fixed cameras and cameras to fixed points, writing the
 * results straight into the shared frames and points so that the next half step starts from them.
 * AddFImage sorts the observations by 3-D point into one of two stores, chosen by m_single_thread:
 * an optimiser per point, or a multimap that worker jobs triangulate from. The mode must therefore
 * be set before the frames are added, and SetFImageList must be used in the triangulation mode
 * because it also builds the list of points the jobs walk through. Optimize then runs the cycles
 * and ends with one more half step.
 */
#include "optim/BundleAdjusterInterleave.h"

#include <atomic>
#include <cmath>

#include "calib/CameraEstimatorKnownFPoint3D.h"
#include "calib/CameraEstimatorRAxesKKnownFPoint3D.h"
#include "core/Logging.h"
#include "core/TaskServer.h"
#include "optim/OptimizerLM_FPoint3DKnownRTK.h"

namespace {

// kPositionBits is a subset of this mask: taking 0x70000 out of 0x7E000 leaves 0xE000, the three
// angle bits.
constexpr unsigned int kPoseBits = 0x7E000;      // tilt, pan, roll, position
constexpr unsigned int kPositionBits = 0x70000;  // position x, y, z

// The null test comes first because an image point may have no 3-D point yet. Flag 2 is the one
// GetMSE calls kDeleted.
bool is_estimated(const FeaturePoint2D& p) {
  const SharedPtr<FeaturePoint3D>& X = p.GetFeaturePoint3D();
  return !X.IsNull() && !X->GetBitMaskValue(2);
}

}  // namespace

BundleAdjusterInterleave::BundleAdjusterInterleave() {
  // At least one triangulator is created even when the task server reports no threads. Workers get
  // one each, as a triangulator gathers the observations of one point at a time and cannot be
  // shared.
  const long threads = js::GlobalTaskServer.GetNumThreads();
  m_num_threads = threads > 0 ? static_cast<uint32_t>(threads) : 1u;
  m_triangulators = std::make_unique<TriangulationMultiView[]>(m_num_threads);
}

BundleAdjusterInterleave::~BundleAdjusterInterleave() { Clear(); }

// The optimisers are owned through raw pointers and must be deleted before their map is cleared.
// The points and observations in the other containers belong to the frames' data and are merely
// forgotten.
void BundleAdjusterInterleave::Clear() {
  m_fimage_list.clear();
  for (auto& entry : m_fpoint3d_optimizers) delete entry.second;
  m_fpoint3d_optimizers.clear();
  m_fpoint3d_observations.clear();
  m_fpoint3d_list.clear();
}

void BundleAdjusterInterleave::AddFImage(const SharedPtr<FeatureImage>& frame) {
  if (frame.IsNull()) {
    logging::Message(logging::Warning, "BundleAdjusterInterleave::AddFImage: image not set");
    return;
  }
  m_fimage_list.push_back(frame);
  for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
    if (m_parameter.m_single_thread) {
      if (!is_estimated(*p)) continue;
      if (!p->IsSupported(m_parameter.m_support_mask)) continue;
      FeaturePoint3D* X = p->GetFeaturePoint3D().GetPtr();
      // A point seen in several frames gets one optimiser, created at its first observation; later
      // frames add their measurements to it.
      auto [it, added] = m_fpoint3d_optimizers.try_emplace(X, nullptr);
      if (added) {
        it->second = new OptimizerLM_FPoint3DKnownRTK;
      } else if (it->second == nullptr) {
        logging::Message(logging::Warning,
                         "BundleAdjusterInterleave::AddFImage: optimizer == NULL");
        continue;
      }
      // The data keeps a pointer to the frame's camera: later camera steps are seen.
      it->second->GetModelData().AddFeatureAndCamera(p, frame->GetCamera(), false);
    } else if (p->GetFeatureImage() == nullptr) {
      logging::Message(logging::Warning,
                       "BundleAdjusterInterleave::OptimizeFPoint3D: associated image of feature "
                       "2D point not set!");
    } else if (is_estimated(*p)) {
      // The multimap holds one entry per observation, so a point seen in four frames has four
      // entries under the same key.
      m_fpoint3d_observations.emplace(p->GetFeaturePoint3D().GetPtr(), p.GetPtr());
    }
  }
}

void BundleAdjusterInterleave::SetFImageList(const std::vector<SharedPtr<FeatureImage>>& frames) {
  Clear();
  for (const SharedPtr<FeatureImage>& frame : frames) AddFImage(frame);
  // The multimap is sorted by key, so equal points are neighbours and comparing with the last
  // entry is enough: keys A, A, B give the list A, B.
  for (const auto& entry : m_fpoint3d_observations)
    if (m_fpoint3d_list.empty() || m_fpoint3d_list.back() != entry.first)
      m_fpoint3d_list.push_back(entry.first);
}

bool BundleAdjusterInterleave::Optimize(std::vector<SharedPtr<FeatureImage>>& frames,
                                        unsigned long n) {
  SetFImageList(frames);
  return Optimize(n);
}

// Returns true for an empty working set, as there is nothing to refine. The triangulation mode
// does not look at the error, while the per-point mode measures it after each cycle and may stop
// early.
bool BundleAdjusterInterleave::Optimize(unsigned long) {
  if (m_fimage_list.empty()) {
    logging::Message(logging::Warning, "BundleAdjusterInterleave::Optimize: empty list of fimages");
    return true;
  }
  if (!m_parameter.m_single_thread) {
    // The closing call makes one point pass more than camera passes: 50 iterations give 51
    // triangulations, and the points end up matching the last cameras.
    for (unsigned r = 0; r < m_parameter.m_iterations; ++r) {
      OptimizeFPoint3D_MT();
      OptimizeCameras_MT();
    }
    return OptimizeFPoint3D_MT();
  }
  // The huge start value lets the first cycle pass the gain test as soon as anything is observed.
  double previous = 1e30, current = 1e30;
  unsigned cycles = 0;
  while (cycles < m_parameter.m_iterations) {
    if (m_parameter.m_est_rotation_axes) {
      OptimizeCameras();
      OptimizeFPoint3D();
    } else {
      OptimizeFPoint3D();
      OptimizeCameras();
    }
    ++cycles;
    current = GetMSE(m_fimage_list, true);
    logging::Message(logging::Debug, "BundleAdjusterInterleave::Optimize: RMSE %f [pel]",
                     std::sqrt(current));
    // A rise in the error counts as a negative gain and stops the loop too. With the default 1e-5,
    // a fall from 0.25 to 0.249995 gains 5e-6 and ends it. The last cycle's values are kept.
    if (m_parameter.m_min_mse_gain > previous - current) break;
    previous = current;
  }
  logging::Message(logging::Debug,
                   "BundleAdjusterInterleave::Optimize: finished after %d iterations with RMSE %f "
                   "[pel]",
                   static_cast<int>(cycles), std::sqrt(current));
  // Repeats whichever half step opens a cycle, so that it sees the values the other half step has
  // just left.
  const bool result = m_parameter.m_est_rotation_axes ? OptimizeCameras() : OptimizeFPoint3D();
  logging::Message(logging::Debug, "BundleAdjusterInterleave::Optimize: final  RMSE %f [pel]",
                   GetRMSE(m_fimage_list, true));
  return result;
}

// Makes either one joint estimate over the whole list, which needs at least two frames, or a
// separate resection per frame. Errors thrown as texts are caught here, so they do not end the
// alternation.
bool BundleAdjusterInterleave::OptimizeCameras() {
  if (m_parameter.m_est_rotation_axes && !m_parameter.m_per_frame_cameras) {
    if (m_fimage_list.size() < 2) {
      logging::Message(logging::Warning,
                       "BundleAdjusterInterleave::OptimizeCameras: list of images < 2 !");
      return false;
    }
    try {
      // The common rotation axis starts at the origin.
      const vm::Vector3 offset(0, 0, 0);
      CameraEstimatorRAxesKKnownFPoint3D estimator;
      return estimator.Optimize(m_fimage_list, m_parameter.m_est_focal, &offset);
    } catch (const char* text) {
      logging::Message(logging::Warning,
                       "BundleAdjusterInterleave::OptimizeCameras: stopped with error \"%s\"",
                       text);
      return false;
    }
  }
  bool result = false;
  // The loop starts at 1: the first camera is left as it is and serves as the reference for the
  // others.
  for (size_t k = 1; k < m_fimage_list.size(); ++k) {
    FeatureImage& frame = *m_fimage_list[k];
    // The handler sits inside the loop so that one failing frame does not keep the following ones
    // from being refined.
    try {
      result = OptimizeCamera(frame);
    } catch (const char* text) {
      logging::Message(logging::Warning,
                       "BundleAdjusterInterleave::OptimizeCameras: stopped with error \"%s\"",
                       text);
      result = false;
    }
    if (!result)
      logging::Message(logging::Warning,
                       "BundleAdjusterInterleave::OptimizeCameras: optimize for image %d failed",
                       static_cast<int>(frame.GetIndex()));
  }
  return result;
}

// Refines one camera in up to two passes on the same camera object, so the Cartesian pass starts
// from what the spherical pass found. The result is that of the last pass run, and false when the
// frame has no usable points.
bool BundleAdjusterInterleave::OptimizeCamera(FeatureImage& frame) const {
  ListFeaturePoint2D cartesian, spherical;
  for (const SharedPtr<FeaturePoint2D>& p : frame.GetFPointList()) {
    if (!is_estimated(*p)) continue;
    if (p->GetFeaturePoint3D()->GetCoordSystemType() == FeaturePoint3D::eCartesian)
      cartesian.push_back(p);
    else
      spherical.push_back(p);
  }
  // Starts from the pose bits and adds the chosen intrinsics; with the focal length alone the mask
  // is 0x7E002.
  BitMask mask(kPoseBits);
  mask.SetBitMaskValue(0x2, m_parameter.m_est_focal);
  mask.SetBitMaskValue(0x4, m_parameter.m_est_principal_point);
  mask.SetBitMaskValue(0x8, m_parameter.m_est_principal_point);
  CameraEstimatorKnownFPoint3D estimator;
  bool result = false;
  // Directions say nothing about where the camera stands, so the position bits are off for this
  // pass and set again for the Cartesian one.
  if (!spherical.empty()) {
    mask.SetBitMaskValue(kPositionBits, false);
    result = estimator.Optimize(&frame.GetCameraRef(), spherical, &mask);
  }
  if (!cartesian.empty()) {
    mask.SetBitMaskValue(kPositionBits, true);
    result = estimator.Optimize(&frame.GetCameraRef(), cartesian, &mask);
  }
  return result;
}

// Refines the points one after another with the cameras fixed. A point whose optimiser fails or
// throws keeps its old position, and the loop goes on.
bool BundleAdjusterInterleave::OptimizeFPoint3D() const {
  bool result = false;
  long attempted = 0;
  for (const auto& [X, optimizer] : m_fpoint3d_optimizers) {
    ModelFPoint3DKnownRTKData& data = optimizer->GetModelData();
    // One image point gives two equations, too few for the three coordinates of a position.
    if (data.GetNumberOfMeasurePoints() <= 1) continue;
    ++attempted;
    // Cleared before the try block, or a throw would leave the success of the previous point
    // standing.
    result = false;
    try {
      data.SetInitialParameters(*X);
      result = optimizer->Optimize();
    } catch (const char* text) {
      logging::Message(logging::Warning,
                       "BundleAdjusterInterleave::OptimizeFPoint3D: optimize failed for 3D point "
                       "%ld, message \"%s\"",
                       attempted, text);
    }
    if (!result) {
      logging::Message(logging::Warning,
                       "BundleAdjusterInterleave::OptimizeFPoint3D: optimize failed");
      continue;
    }
    std::vector<double> p;
    double chisq = 0;
    unsigned n = 0;
    optimizer->GetResult(&p, &chisq, &n);
    // Taken after the optimiser has finished and released at the end of this pass through the
    // loop, so drawing threads wait just for the copy.
    const PointWriteGuard guard(m_fpoint3d_lock);
    (*X)[0] = p[0];
    (*X)[1] = p[1];
    // With a two-parameter point the third coordinate is not estimated and keeps its value.
    if (data.GetNumberOfParameters() == 3 && p.size() == 3) (*X)[2] = p[2];
  }
  return result;
}

// Resections the cameras one by one on the calling thread, the first frame included. A failure is
// logged and does not change the return value.
bool BundleAdjusterInterleave::OptimizeCameras_MT() {
  CameraEstimatorKnownFPoint3D estimator;
  for (const SharedPtr<FeatureImage>& frame : m_fimage_list) {
    const int index = static_cast<int>(frame->GetIndex());
    // The centre columns of spherical points are zero: a frame seen only through them keeps its
    // position.
    BitMask mask = m_parameter.m_camera_mask;
    bool cartesian = false;
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList())
      cartesian = cartesian || (is_estimated(*p) && p->GetFeaturePoint3D()->GetCoordSystemType() ==
                                                        FeaturePoint3D::eCartesian);
    if (!cartesian) mask.SetBitMaskValue(kPositionBits, false);
    try {
      const bool ok = estimator.Optimize(&frame->GetCameraRef(), frame->GetFPointList(), &mask);
      logging::Message(logging::Info,
                       ok ? "BundleAdjusterInterleave::OptimizeRT_MT: camera %d succeed"
                          : "BundleAdjusterInterleave::OptimizeRT_MT: camera %d failed",
                       index);
    } catch (const char* text) {
      logging::Message(logging::Warning,
                       "BundleAdjusterInterleave::OptimizeRT_MT: camera %d failed with message "
                       "\"%s\"",
                       index, text);
    }
  }
  return true;
}

// Starts one job per triangulator. The shared record and the items are locals of this call, so the
// jobs may use them only while it is running.
bool BundleAdjusterInterleave::OptimizeFPoint3D_MT() {
  std::vector<TriContext> items(m_num_threads);
  for (uint32_t i = 0; i < m_num_threads; ++i) items[i].m_triangulator = &m_triangulators[i];
  TriSharedPara shared;
  shared.m_adjuster = this;
  shared.m_points = &m_fpoint3d_list;
  js::GlobalTaskServer.DoJobs(&shared, items.data(), sizeof(TriContext), m_num_threads,
                              OptimizeFPoint3D_MT_Job, false);
  return true;
}

// Worker body: takes the next point from a common counter until none is left, so slow points do
// not hold up a fixed share of the list. The observation map is read by several jobs at once and
// must not change meanwhile.
void BundleAdjusterInterleave::OptimizeFPoint3D_MT_Job(void* shared_record, void* item) {
  auto& shared = *static_cast<TriSharedPara*>(shared_record);
  TriangulationMultiView& triangulator = *static_cast<TriContext*>(item)->m_triangulator;
  const auto& observations = shared.m_adjuster->m_fpoint3d_observations;
  const std::vector<FeaturePoint3D*>& points = *shared.m_points;
  std::atomic_ref<long> next(shared.m_next_index);
  for (;;) {
    // The counter hands out an index once. With 3 points and 2 workers, 0, 1 and 2 are processed,
    // then the workers draw 3 and 4 and return.
    const long index = next.fetch_add(1);
    if (index >= static_cast<long>(points.size())) return;
    FeaturePoint3D* X = points[static_cast<size_t>(index)];
    // A triangulated Cartesian position has no meaning for a direction.
    if (X->GetCoordSystemType() != FeaturePoint3D::eCartesian) continue;
    // The triangulator is reused from point to point and would otherwise still hold the previous
    // observations.
    triangulator.Reset();
    const auto range = observations.equal_range(X);
    for (auto it = range.first; it != range.second; ++it)
      triangulator.AddFeatureAndCamera(it->second, it->second->GetFeatureImage()->GetCamera());
    if (!triangulator.Compute3DPoint()) continue;
    const vm::Vector3 position = triangulator.Get3DPoint();
    vm::Matrix3 covariance;
    // Tested before the position is written, so a point without a usable covariance keeps its old
    // position as well.
    if (!triangulator.Compute3DInvCovar(covariance)) continue;
    // The triangulator delivers the inverse covariance. The argument is a copy because the result
    // overwrites the same matrix.
    covariance.Invert(vm::Matrix3(covariance));
    {
      const PointWriteGuard guard(shared.m_adjuster->m_fpoint3d_lock);
      for (unsigned k = 0; k < 3; ++k) (*X)[k] = position[k];
    }
    X->SetCoVarianceMatrix(covariance);
  }
}
