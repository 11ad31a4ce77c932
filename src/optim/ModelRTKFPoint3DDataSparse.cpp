/*
 * Turns a list of frames into the measurements, per-frame values and start vector of the sparse
 * adjustment. SetFImageList settles the mask, the measured points and the counts;
 * SetInitialParameters then fills the vector at positions computed from those counts, so it has to
 * run second. During a run GetModelInput joins a measurement with the centre of its frame.
 */
#include "optim/ModelRTKFPoint3DDataSparse.h"

#include <algorithm>

#include "calib/CameraOperations.h"
#include "core/Logging.h"

namespace {
// The order here is the order of entries inside a metric camera block. The values array in
// SetInitialParameters and the reads in the model follow the same order, so all three must change
// together.
constexpr unsigned int kMetricBits[7] = {
    SPARSE_ESTIMATE_PAN, SPARSE_ESTIMATE_TILT, SPARSE_ESTIMATE_ROLL, SPARSE_ESTIMATE_X,
    SPARSE_ESTIMATE_Y,   SPARSE_ESTIMATE_Z,    SPARSE_ESTIMATE_FOCAL};
}  // namespace

ModelRTKFPoint3DDataSparse::ModelRTKFPoint3DDataSparse() {
  m_estimate_mode = BitMask(0x800);
  for (unsigned int bit : kMetricBits) m_estimate_mode.SetBitMaskValue(bit, true);
  m_params_per_camera = GetNumParamsProCamera(m_estimate_mode);
  m_params_per_point = 3;
}

// SetFImageList appends the centres, so old ones left in place would shift every camera index onto
// a frame of the previous list.
void ModelRTKFPoint3DDataSparse::Clear() {
  ModelRKFPoint3DDataSparse::Clear();
  m_centres.clear();
}

// The projective bit wins over the metric ones. Without it, pan, tilt, roll and focal length alone
// give 4.
int ModelRTKFPoint3DDataSparse::GetNumParamsProCamera(BitMask mask) {
  if (mask.GetBitMaskValue(SPARSE_PROJECTIVE_CAMERA)) return 12;
  int n = 0;
  for (unsigned int bit : kMetricBits) n += mask.GetBitMaskValue(bit) ? 1 : 0;
  return n;
}

void ModelRTKFPoint3DDataSparse::SetFImageList(std::vector<SharedPtr<FeatureImage>>& images,
                                               BitMask* mask) {
  // The mask must be in place first, since it decides below between pixels and millimetres and
  // sets the block size.
  if (mask != nullptr) m_estimate_mode = *mask;
  Clear();
  const bool projective = GetCamIsProjective();
  const CorrElFromCorrespondenceSimple::Parameter unit(
      projective ? CorrElFromCorrespondenceSimple::Parameter::ePixel
                 : CorrElFromCorrespondenceSimple::Parameter::eMillimetre,
      false, true);
  int rejected = 0;
  CollectMeasurements(
      images, unit, !projective,
      [&rejected](const FeaturePoint2D&, const FeaturePoint3D& X) {
        if (X.GetCoordSystemType() == FeaturePoint3D::eCartesian) return true;
        ++rejected;
        return false;
      },
      &m_fpoint3d_list, &m_measurements);
  logging::Message(logging::Debug, "ModelRTKFPoint3DDataSparse::SetFImageList: done plus");
  // Every frame gets an entry, in list order, even one without measurements, because the camera
  // index selects from these lists.
  for (const auto& frame : images) {
    const PerspectiveCamera& camera = frame->GetCamera();
    vm::Vector3 ptr;
    CameraOperations::GetPTRFromCamera(camera, &ptr, nullptr);
    m_focal_lengths.push_back(camera.FocalLength());
    m_ptr_angles.push_back(ptr);
    m_centres.push_back(camera.C());
  }
  m_params_per_camera = GetNumParamsProCamera(m_estimate_mode);
  m_number_cameras = static_cast<int>(images.size());
  // For example, 2 cameras of 7 entries and 10 points give 3 * 10 + 7 * 2 = 44.
  m_number_parameters =
      3 * static_cast<int>(m_fpoint3d_list.size()) + m_params_per_camera * m_number_cameras;
  LayOutSharedFocal(!projective);
  logging::Message(logging::Debug,
                   "ModelRTKFPoint3DDataSparse::SetFImageList: m_number_measurements=%d",
                   static_cast<int>(m_measurements.size()));
  logging::Message(logging::Debug,
                   "ModelRTKFPoint3DDataSparse::SetFImageList: m_fpoint3d_list.size()=%d",
                   static_cast<int>(m_fpoint3d_list.size()));
  if (rejected != 0)
    logging::Message(logging::Debug,
                     "ModelRTKFPoint3DDataSparse::SetFImageList: %d 3DFPs rejected because != "
                     "FeaturePoint3D::eCartesian",
                     rejected);
  logging::Message(
      logging::Debug,
      "ModelRTKFPoint3DDataSparse::SetFImageList: fimage_list.size()=%d (%d parameters)",
      m_number_cameras, m_params_per_camera);
  logging::Message(logging::Debug, "ModelRTKFPoint3DDataSparse::SetFImageList:  number_para=%d",
                   m_number_parameters);
}

// Writes through raw pointers without resizing, so m_init_params must already hold all camera and
// point entries.
void ModelRTKFPoint3DDataSparse::SetInitialParameters(
    std::vector<SharedPtr<FeatureImage>>& images) {
  // Surplus frames are ignored; with too few, the blocks of the absent cameras keep what they
  // held.
  const size_t cameras = std::min(images.size(), static_cast<size_t>(m_number_cameras));
  for (size_t c = 0; c < cameras; ++c) {
    const PerspectiveCamera& camera = images[c]->GetCamera();
    double* p = m_init_params.data() + c * m_params_per_camera;
    if (GetCamIsProjective()) {
      vm::Matrix34 P;
      CameraOperations::GetProjectionMatrixFromCamera(camera, P);
      for (unsigned r = 0; r < 3; ++r)
        for (unsigned k = 0; k < 4; ++k) *p++ = P(r, k);
      continue;
    }
    vm::Vector3 ptr;
    CameraOperations::GetPTRFromCamera(camera, &ptr, nullptr);
    const double values[7] = {
        ptr[0], ptr[1], ptr[2], camera.C()[0], camera.C()[1], camera.C()[2], camera.FocalLength()};
    // Entries that are not estimated leave no gap: with only pan and focal length set, the block
    // is pan, then focal length.
    for (int k = 0; k < 7; ++k)
      if (m_estimate_mode.GetBitMaskValue(kMetricBits[k])) *p++ = values[k];
  }
  // Counts all cameras of the layout, not just those filled above, so a shorter list does not move
  // the points.
  double* q = m_init_params.data() + m_number_cameras * m_params_per_camera;
  for (const auto& X : m_fpoint3d_list)
    for (unsigned k = 0; k < 3; ++k) *q++ = (*X)[k];
  SetInitialSharedFocal();
}

void ModelRTKFPoint3DDataSparse::GetModelInput(unsigned i,
                                               ModelRTKFPoint3DSparseInput* input) const {
  ModelRKFPoint3DDataSparse::GetModelInput(i, input);
  input->m_fix_first_camera = m_fix_first_camera;
  input->m_centre = m_centres[m_measurements[i].m_camera_index];
}
