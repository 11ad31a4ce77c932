/*
 * Turns the frames' point lists into measurements and a flat parameter vector for the sparse fit.
 * SetFImageList must run first: it fixes the counts, the mask and the vector's length, on which
 * the other methods rely. SetInitialParameters then fills the vector, and GetModelInput describes
 * one measurement together with the offsets the model needs to find its parameters. Angles and
 * focal lengths recorded per frame stand in for those the mask leaves out of the estimate.
 */
#include "optim/ModelRKFPoint3DDataSparse.h"

#include <algorithm>

#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "feature/FeatureCorrespondence.h"

namespace {
constexpr unsigned int kRotationBits =
    SPARSE_ESTIMATE_PAN | SPARSE_ESTIMATE_TILT | SPARSE_ESTIMATE_ROLL | SPARSE_ESTIMATE_FOCAL;
}  // namespace

// All four per-camera bits are set here, so a camera block starts out with 4 entries.
ModelRKFPoint3DDataSparse::ModelRKFPoint3DDataSparse() : m_estimate_mode(kRotationBits | 0x800) {
  m_params_per_camera = GetNumParamsProCamera(m_estimate_mode);
}

void ModelRKFPoint3DDataSparse::Clear() {
  m_init_params.clear();
  m_measurements.clear();
  m_fpoint3d_list.clear();
  m_focal_lengths.clear();
  m_ptr_angles.clear();
}

// Bits other than these four add nothing to a camera block; pan, tilt and roll without focal give
// 3.
int ModelRKFPoint3DDataSparse::GetNumParamsProCamera(BitMask mask) {
  int n = 0;
  for (unsigned int bit :
       {SPARSE_ESTIMATE_PAN, SPARSE_ESTIMATE_TILT, SPARSE_ESTIMATE_ROLL, SPARSE_ESTIMATE_FOCAL})
    n += mask.GetBitMaskValue(bit) ? 1 : 0;
  return n;
}

void ModelRKFPoint3DDataSparse::SetFImageList(std::vector<SharedPtr<FeatureImage>>& images,
                                              BitMask* mask) {
  if (mask != nullptr) m_estimate_mode = *mask;
  // The collector appends to its output lists, so the old contents must go first, or a second call
  // would mix two frame sets.
  Clear();
  // The prediction has no principal-point term and the camera keeps its principal point when
  // the results are read back, so the observations are always taken relative to it, whatever
  // the principal-point bits say; relative to the image centre they would bias the fit.
  const CorrElFromCorrespondenceSimple::Parameter unit(
      CorrElFromCorrespondenceSimple::Parameter::eMillimetre, true, true);
  CollectMeasurements(
      images, unit, true,
      [](const FeaturePoint2D& p, const FeaturePoint3D& X) {
        // Only spherical points qualify, since their first two coordinates serve directly as
        // azimuth and elevation.
        return p.IsSupported(FCORR_SUPPORT_ROTATION | FCORR_SUPPORT_FREEMOVE) &&
               X.GetCoordSystemType() == FeaturePoint3D::eSpherical;
      },
      &m_fpoint3d_list, &m_measurements);
  logging::Message(logging::Debug, "ModelRKFPoint3DDataSparse::SetFImageList: done plus");
  // One entry per frame, even for a frame without measurements, so that a camera index also
  // addresses these two lists.
  for (const auto& frame : images) {
    vm::Vector3 ptr;
    CameraOperations::GetPTRFromCamera(frame->GetCamera(), &ptr, nullptr);
    m_focal_lengths.push_back(frame->GetCamera().FocalLength());
    m_ptr_angles.push_back(ptr);
  }
  for (double f : m_focal_lengths)
    logging::Message(logging::Debug,
                     "ModelRKFPoint3DDataSparse::SetFImageList:  focal length f = %f", f);
  // Counted after the mask is settled. Example: 3 frames with 4 parameters each and 10 points give
  // 2 * 10 + 4 * 3 = 32.
  m_params_per_camera = GetNumParamsProCamera(m_estimate_mode);
  m_number_cameras = static_cast<int>(images.size());
  m_number_parameters =
      2 * static_cast<int>(m_fpoint3d_list.size()) + m_params_per_camera * m_number_cameras;
  // Must follow the count above, because it adds to m_number_parameters and sizes the start vector
  // from the sum.
  LayOutSharedFocal(true);
  logging::Message(logging::Debug,
                   "ModelRKFPoint3DDataSparse::SetFImageList: m_number_measurements=%d",
                   static_cast<int>(m_measurements.size()));
  logging::Message(logging::Debug,
                   "ModelRKFPoint3DDataSparse::SetFImageList: m_fpoint3d_list.size()=%d",
                   static_cast<int>(m_fpoint3d_list.size()));
  logging::Message(
      logging::Debug,
      "ModelRKFPoint3DDataSparse::SetFImageList: fimage_list.size()=%d (%d parameters)",
      m_number_cameras, m_params_per_camera);
  logging::Message(logging::Debug, "ModelRKFPoint3DDataSparse::SetFImageList:  number_para=%d",
                   m_number_parameters);
}

// Writes in the order in which the model reads: camera blocks, points, shared focal length.
void ModelRKFPoint3DDataSparse::SetInitialParameters(std::vector<SharedPtr<FeatureImage>>& images) {
  // Extra frames are ignored, which keeps the writes inside the camera blocks; with a shorter list
  // the remaining blocks keep their values.
  const size_t cameras = std::min(images.size(), static_cast<size_t>(m_number_cameras));
  for (size_t c = 0; c < cameras; ++c) {
    const PerspectiveCamera& camera = images[c]->GetCamera();
    double* p = m_init_params.data() + c * m_params_per_camera;
    vm::Vector3 ptr;
    CameraOperations::GetPTRFromCamera(camera, &ptr, nullptr);
    // The pointer advances only for set bits, so a block has no gaps: with pan and roll alone,
    // roll sits in slot 1.
    if (m_estimate_mode.GetBitMaskValue(SPARSE_ESTIMATE_PAN)) *p++ = ptr[0];
    if (m_estimate_mode.GetBitMaskValue(SPARSE_ESTIMATE_TILT)) *p++ = ptr[1];
    if (m_estimate_mode.GetBitMaskValue(SPARSE_ESTIMATE_ROLL)) *p++ = ptr[2];
    if (m_estimate_mode.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL)) *p++ = camera.FocalLength();
  }
  // Based on the stored camera count, not on the images passed in, so the points start at the
  // right place even for a shorter list.
  double* q = m_init_params.data() + m_number_cameras * m_params_per_camera;
  for (const auto& X : m_fpoint3d_list) {
    *q++ = (*X)[0];
    *q++ = (*X)[1];
  }
  SetInitialSharedFocal();
}

// The per-frame focal length wins when both bits are set, as the two would describe the same
// quantity. Example: 3 frames with 3 angles each, 10 points and a shared focal length give 9 + 20
// + 1 = 30 parameters, the shared one at index 29.
void ModelRKFPoint3DDataSparse::LayOutSharedFocal(bool allowed) {
  m_number_global_parameters =
      allowed && m_estimate_mode.GetBitMaskValue(SPARSE_ESTIMATE_SHARED_FOCAL) &&
              !m_estimate_mode.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL)
          ? 1
          : 0;
  m_number_parameters += m_number_global_parameters;
  m_init_params.resize(m_number_parameters, 0.0);
}

// Averages the focal lengths recorded by SetFImageList, for example 10 and 12 to 11. The empty
// check prevents a division by zero, and back() is the shared slot because it is laid out last.
void ModelRKFPoint3DDataSparse::SetInitialSharedFocal() {
  if (m_number_global_parameters == 0 || m_focal_lengths.empty()) return;
  double sum = 0;
  for (double f : m_focal_lengths) sum += f;
  m_init_params.back() = sum / static_cast<double>(m_focal_lengths.size());
}

void ModelRKFPoint3DDataSparse::GetModelInput(unsigned i, ModelRKFPoint3DSparseInput* input) const {
  const FP2DElementPlus& m = m_measurements[i];
  input->m_estimate_mode = m_estimate_mode;
  input->m_fix_first_camera = false;
  input->m_number_cameras = m_number_cameras;
  input->m_number_fpoints3d = static_cast<int>(m_fpoint3d_list.size());
  input->m_number_parameters = m_number_parameters;
  input->m_camera_index = static_cast<int>(m.m_camera_index);
  input->m_point_index = static_cast<int>(m.m_point_index);
  input->m_params_per_camera = m_params_per_camera;
  input->m_params_per_point = m_params_per_point;
  // Recorded values, which the model replaces by entries of the parameter vector where these are
  // estimated.
  input->m_focal_length = m_focal_lengths[m.m_camera_index];
  input->m_ptr = m_ptr_angles[m.m_camera_index];
  input->m_shared_focal_index = m_number_global_parameters > 0 ? m_number_parameters - 1 : -1;
}
