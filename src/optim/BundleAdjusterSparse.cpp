/*
 * Refines the cameras and points of a frame list together in one sparse least-squares run.
 * Optimize cuts the working set to its last n frames and hands it to OptimizeRT or OptimizeR,
 * which fill their optimiser through run_model, fetch the flat parameter vector with result_of and
 * unpack it into the frames and points. The unpacking must follow the packing of the model: camera
 * blocks first, then points, then a shared focal length if there is one. m_outcome starts as
 * failed and is set after the values are written back, so it tells a lowered but unconverged run
 * from a failed one, which the bool result does not.
 */
#include "optim/BundleAdjusterSparse.h"

#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "optim/OptimizerSparseLM_RKFPoint3D.h"
#include "optim/OptimizerSparseLM_RTKFPoint3D.h"

namespace {

int bit(const BitMask& mask, unsigned int b) { return mask.GetBitMaskValue(b) ? 1 : 0; }

// The optimiser's parameters; null when the run left none of the expected size (an iteration
// limit of 0 never evaluates the model).
template <class Optimizer>
const std::vector<double>* result_of(Optimizer& optimizer, std::vector<double>* params) {
  double chisq = 0;
  unsigned n = 0;
  optimizer.GetResult(params, &chisq, &n);
  // The size test guards the unpacking below, which indexes the vector without further checks. The
  // returned pointer refers to the caller's vector, so that vector must outlive it.
  const auto expected = static_cast<size_t>(optimizer.GetModelData().GetNumberOfParameters());
  return params->size() == expected ? params : nullptr;
}

// What a finished run of the optimiser amounts to: Optimize's true, or a run that only ran out of
// iterations after lowering the error (its parameters are written back all the same).
template <class Optimizer>
BundleAdjusterSparse::Outcome outcome_of(Optimizer& optimizer, bool converged) {
  if (converged) return BundleAdjusterSparse::eConverged;
  using Ending = typename Optimizer::Ending;
  // Both conditions are needed: a run that used up its iterations without lowering the error
  // counts as failed.
  if (optimizer.GetEnding() == Ending::eIterationLimit && optimizer.LoweredCost()) {
    logging::Message(logging::Info,
                     "BundleAdjusterSparse::Optimize: the iteration limit %d came first; the "
                     "error fell and the lowered values are kept",
                     static_cast<int>(optimizer.GetParameters().m_nMaxIterations));
    return BundleAdjusterSparse::eIterationLimit;
  }
  return BundleAdjusterSparse::eFailed;
}

// Logs the start of a model's run with the error before it; false for an empty working set.
// Otherwise fills the optimiser's data from the frames and runs it; *converged is its result.
template <class Optimizer>
bool run_model(const BundleAdjusterSparse& adjuster, std::vector<SharedPtr<FeatureImage>>& frames,
               const BundleAdjusterSparse::Parameter& parameter, const char* method,
               Optimizer* optimizer, bool* converged) {
  logging::Message(logging::Debug, "BundleAdjusterSparse::%s: started Sparse LM", method);
  logging::Message(logging::Debug, "BundleAdjusterSparse::%s: before optimization RMSE %f [pel]",
                   method, adjuster.GetRMSE(frames, true));
  if (frames.empty()) {
    logging::Message(logging::Debug, "BundleAdjusterSparse::%s: empty list of fimages", method);
    return false;
  }
  // Negative settings mean that the optimiser's own defaults stay in force; 0 is passed on as a
  // real limit.
  if (parameter.m_iterations >= 0)
    optimizer->GetParameters().m_nMaxIterations = static_cast<uint32_t>(parameter.m_iterations);
  if (parameter.m_tolerance >= 0) optimizer->GetParameters().m_tolerance = parameter.m_tolerance;
  // The model gets the address of a local copy, so the caller's parameter stays unchanged. The
  // projective test further down reads this copy after the model has had it.
  BitMask mask = parameter.m_camera_mask;
  optimizer->GetModelData().SetFImageList(frames, &mask);
  optimizer->GetModelData().SetInitialParameters(frames);
  // The metric models measure in millimetres, the projective one in pixels.
  const bool pixels = mask.GetBitMaskValue(SPARSE_PROJECTIVE_CAMERA) &&
                      parameter.m_estimate_model == BundleAdjuster::eRotationTranslation;
  // The scale is given in pixels and must match the unit of the residuals: 2 pixels at a pixel
  // size of 0.005 mm become 0.01. The first frame's pixel size stands for the whole list.
  optimizer->SetRobustScale(parameter.m_robust_scale_px *
                            (pixels ? 1.0 : frames.front()->GetCamera().PixelSizeX()));
  *converged = optimizer->Optimize();
  return true;
}

}  // namespace

void BundleAdjusterSparse::AddFImage(const SharedPtr<FeatureImage>& frame) {
  m_fimage_list.push_back(frame);
}

void BundleAdjusterSparse::SetFImageList(const std::vector<SharedPtr<FeatureImage>>& frames) {
  Clear();
  for (const SharedPtr<FeatureImage>& frame : frames) AddFImage(frame);
}

// Here n is the number of frames to keep from the end of the list, and 0 selects the whole list.
// That meaning of 0 is resolved in this overload and does not apply to the one below.
bool BundleAdjusterSparse::Optimize(std::vector<SharedPtr<FeatureImage>>& frames, unsigned long n) {
  SetFImageList(frames);
  return Optimize(n == 0 ? frames.size() : n);
}

// Shortens the working set itself, so a later call without new frames starts from the shortened
// list. Texts thrown by the numerics end here as false; a user stop is thrown as a number and
// passes through to the caller.
bool BundleAdjusterSparse::Optimize(unsigned long n) {
  const BitMask& mask = m_parameter.m_camera_mask;
  logging::Message(
      logging::Debug,
      "BundleAdjusterSparse::Optimize: (p %d, t %d, r %d), (x %d, y %d, z %d), f %d, ppx %d, "
      "ppy %d, proj %d",
      bit(mask, SPARSE_ESTIMATE_PAN), bit(mask, SPARSE_ESTIMATE_TILT),
      bit(mask, SPARSE_ESTIMATE_ROLL), bit(mask, SPARSE_ESTIMATE_X), bit(mask, SPARSE_ESTIMATE_Y),
      bit(mask, SPARSE_ESTIMATE_Z), bit(mask, SPARSE_ESTIMATE_FOCAL),
      bit(mask, SPARSE_ESTIMATE_PRINCIPAL_X), bit(mask, SPARSE_ESTIMATE_PRINCIPAL_Y),
      bit(mask, SPARSE_PROJECTIVE_CAMERA));
  logging::Message(logging::Debug,
                   "BundleAdjusterSparse::Optimize: m_parameter.m_estimate_model = %d",
                   static_cast<int>(m_parameter.m_estimate_model));
  // Set before the first return, so that an early exit or an exception cannot leave the outcome of
  // a previous run.
  m_outcome = eFailed;
  if (m_fimage_list.empty()) {
    logging::Message(logging::Debug, "BundleAdjusterSparse::Optimize: empty list of fimages");
    return false;
  }
  // The oldest entries go: with 10 frames and n = 4, the first 6 are erased and frames 6 to 9
  // remain. An n at or above the size changes nothing.
  if (n < m_fimage_list.size()) {
    m_fimage_list.erase(m_fimage_list.begin(),
                        m_fimage_list.end() - static_cast<std::ptrdiff_t>(n));
    logging::Message(logging::Debug, "BundleAdjusterSparse::Optimize: size of m_fimage_list: %d",
                     static_cast<int>(m_fimage_list.size()));
  } else {
    logging::Message(logging::Debug,
                     "BundleAdjusterSparse::Optimize: optimizing whole fimage list");
  }
  try {
    switch (m_parameter.m_estimate_model) {
      case eRotationTranslation:
        return OptimizeRT();
      case eRotationOnly:
        return OptimizeR();
      default:
        logging::Message(logging::Warning,
                         "BundleAdjusterSparse::Optimize: unknown estimate model %d",
                         static_cast<int>(m_parameter.m_estimate_model));
        return false;
    }
  } catch (const char* text) {
    logging::Message(logging::Warning, "BundleAdjusterSparse::Optimize: stopped with error \"%s\"",
                     text);
    return false;
  }
}

// Unpacks a vector of nc values per camera, three per point and possibly one shared focal length.
// With 3 frames, nc = 6, 10 points and a shared focal length it holds 18 + 30 + 1 = 49 values:
// points start at 18 and the focal length is at 48. Values are written back whether or not the run
// converged, but true is returned for convergence alone.
bool BundleAdjusterSparse::OptimizeRT() {
  m_outcome = eFailed;
  OptimizerSparseLM_RTKFPoint3D optimizer;
  bool converged = false;
  if (!run_model(*this, m_fimage_list, m_parameter, "OptimizeRT", &optimizer, &converged))
    return false;
  ModelRTKFPoint3DDataSparse& data = optimizer.GetModelData();
  const int limit = static_cast<int>(optimizer.GetParameters().m_nMaxIterations);
  logging::Message(logging::Debug,
                   converged ? "BundleAdjusterSparse::OptimizeRT: Convergence within %d iterations."
                             : "BundleAdjusterSparse::OptimizeRT: No convergence within %d "
                               "itearations.",
                   limit);
  std::vector<double> storage;
  const std::vector<double>* result = result_of(optimizer, &storage);
  if (result == nullptr) return false;
  const std::vector<double>& p = *result;
  const size_t nc = static_cast<size_t>(data.GetNumberOfCameraParameters());
  // Read from the model and not from m_parameter, because the packing follows the model's own
  // mask.
  const BitMask& mask = data.GetEstimateMode();
  const bool shared_focal = data.GetNumberOfGlobalParameters() > 0;
  for (size_t k = 0; k < m_fimage_list.size(); ++k) {
    FeatureImage& frame = *m_fimage_list[k];
    const double* block = p.data() + k * nc;
    // A projective block is a 3 x 4 matrix stored row by row, so P(1, 2) comes from block[6]. The
    // camera is derived from the matrix as a whole and the mask plays no part.
    if (data.GetCamIsProjective()) {
      vm::Matrix34 P;
      for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) P(r, c) = block[4 * r + c];
      CameraOperations::GetCameraFromProjectionMatrix(P, frame.GetCameraRef());
      continue;
    }
    const PerspectiveCamera& current = frame.GetCamera();
    vm::Vector3 ptr;
    CameraOperations::GetPTRFromCamera(current, &ptr, nullptr);
    // Starts from the current camera, so quantities that were not estimated keep their values. The
    // order must match the bits array below.
    double values[7] = {ptr[0],
                        ptr[1],
                        ptr[2],
                        current.C()[0],
                        current.C()[1],
                        current.C()[2],
                        current.FocalLength()};
    const unsigned int bits[7] = {SPARSE_ESTIMATE_PAN,  SPARSE_ESTIMATE_TILT, SPARSE_ESTIMATE_ROLL,
                                  SPARSE_ESTIMATE_X,    SPARSE_ESTIMATE_Y,    SPARSE_ESTIMATE_Z,
                                  SPARSE_ESTIMATE_FOCAL};
    // The block has no gaps for unselected quantities. With pan, tilt and focal length selected,
    // its values 0, 1 and 2 go to entries 0, 1 and 6.
    for (int i = 0; i < 7; ++i)
      if (mask.GetBitMaskValue(bits[i])) values[i] = *block++;
    // The shared focal length lies behind the points, outside the camera blocks, and replaces
    // whatever entry 6 held.
    if (shared_focal) values[6] = p.back();
    // The model predicts about the image centre, so the fitted camera has its principal point
    // there: the default camera's.
    PerspectiveCamera turned;
    // The angles are totals and not increments, so they are applied to a freshly aligned camera.
    CameraOperations::AlignCamera(turned);
    CameraOperations::ApplyPTRZToCamera(turned, values[0], values[1], values[2], 1.0);
    PerspectiveCamera camera;
    camera.SetCamera(vm::Vector3(values[3], values[4], values[5]), turned.A(), turned.H(),
                     turned.V(), static_cast<int>(current.Width()),
                     static_cast<int>(current.Height()), current.RadialDistortionK3(),
                     current.PixelSizeX(), current.PixelSizeY(), current.RadialDistortionK5(),
                     current.RdDim(), current.RadialDistortionFactorFunction());
    // Replaces the whole camera, so the size, pixel and distortion values had to be copied from
    // the old one first, and the focal length can be set only afterwards.
    frame.SetCamera(camera, false);
    frame.GetCameraRef().SetFocalLength(values[6]);
  }
  const double* q = p.data() + nc * m_fimage_list.size();
  // Held until the function returns, so the final RMSE below also reads the points under the lock.
  // Nothing called from here on may ask for the same write lock.
  const PointWriteGuard guard(m_fpoint3d_lock);
  for (const SharedPtr<FeaturePoint3D>& X : data.GetFPoint3DList()) {
    for (unsigned k = 0; k < 3; ++k) (*X)[k] = q[k];
    q += 3;
  }
  logging::Message(logging::Info, "BundleAdjusterSparse::OptimizeRT: final RMSE %f [pel]",
                   GetRMSE(m_fimage_list, true));
  // Comes after the write-back: when the iteration limit ended a run that lowered the error, the
  // caller gets false but can still learn from m_outcome that the values improved.
  m_outcome = outcome_of(optimizer, converged);
  return converged;
}

// Unpacks with a single running index i: the selected angles and focal length per camera, then two
// values per point, then the shared focal length. With 3 frames, three angles, 5 points and a
// shared focal length, i goes from 9 after the cameras to 19 after the points and 20 at the end.
bool BundleAdjusterSparse::OptimizeR() {
  m_outcome = eFailed;
  OptimizerSparseLM_RKFPoint3D optimizer;
  bool converged = false;
  if (!run_model(*this, m_fimage_list, m_parameter, "OptimizeR", &optimizer, &converged))
    return false;
  ModelRKFPoint3DDataSparse& data = optimizer.GetModelData();
  std::vector<double> storage;
  const std::vector<double>* result = result_of(optimizer, &storage);
  if (result == nullptr) return false;
  const std::vector<double>& p = *result;
  const BitMask& mask = data.GetEstimateMode();
  size_t i = 0;
  for (const SharedPtr<FeatureImage>& frame : m_fimage_list) {
    PerspectiveCamera& camera = frame->GetCameraRef();
    vm::Vector3 ptr;
    // Fetched before the camera is aligned, since aligning discards the orientation and unselected
    // angles must survive.
    CameraOperations::GetPTRFromCamera(camera, &ptr, nullptr);
    const unsigned int angle_bits[3] = {SPARSE_ESTIMATE_PAN, SPARSE_ESTIMATE_TILT,
                                        SPARSE_ESTIMATE_ROLL};
    // The index advances for selected angles alone, in the order pan, tilt, roll; the focal length
    // follows them.
    for (int k = 0; k < 3; ++k)
      if (mask.GetBitMaskValue(angle_bits[k])) ptr[k] = p[i++];
    CameraOperations::AlignCamera(camera);
    CameraOperations::ApplyPTRZToCamera(camera, ptr[0], ptr[1], ptr[2], 1.0);
    if (mask.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL)) camera.SetFocalLength(p[i++]);
    // The shared value is read from the end without moving i, because it is stored once and not
    // per camera.
    if (data.GetNumberOfGlobalParameters() > 0) camera.SetFocalLength(p.back());
  }
  {
    // The block limits the lock to the copy, so it is released before the error is computed. Two
    // values describe a direction; the third coordinate is left untouched.
    const PointWriteGuard guard(m_fpoint3d_lock);
    for (const SharedPtr<FeaturePoint3D>& X : data.GetFPoint3DList()) {
      (*X)[0] = p[i];
      (*X)[1] = p[i + 1];
      i += 2;
    }
  }
  // Counts the shared focal length once, after which i must equal the vector's size. A difference
  // means that packing and unpacking disagree; it is logged, and the values already written stay.
  i += static_cast<size_t>(data.GetNumberOfGlobalParameters());
  if (i != p.size())
    logging::Message(logging::Warning,
                     "BundleAdjusterSparse::OptimizeR: parameter size %d and index %d missmatch",
                     static_cast<int>(p.size()), static_cast<int>(i));
  logging::Message(logging::Debug, "BundleAdjusterSparse::OptimizeR: final RMSE %f [pel]\n",
                   GetRMSE(m_fimage_list, true));
  m_outcome = outcome_of(optimizer, converged);
  return converged;
}
