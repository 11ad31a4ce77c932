/*
 * Predicts where one camera sees one 3-D point and differentiates that position by the camera
 * block, the point and any shared focal length. The projective branch divides by the third row of
 * the matrix product; the metric one combines estimated entries with the frame's own values and
 * leaves the projection and angle derivatives to ModelRKFPoint3DSparse. Parameters are read and
 * gradients written in the same mask order.
 */
#include "optim/ModelRTKFPoint3DSparse.h"

#include "calib/CameraOperations.h"

bool ModelRTKFPoint3DSparse::ComputeWithGradient(const ModelRTKFPoint3DSparseInput& input,
                                                 const std::vector<double>& params,
                                                 OutputType__* out, FlagsType) {
  const BitMask& mask = input.m_estimate_mode;
  const double* p = params.data() + input.m_camera_index * input.m_params_per_camera;
  // With 2 cameras of 7 entries, point 3 starts at 2 * 7 + 3 * 3 = 23.
  const double* X = params.data() + input.m_number_cameras * input.m_params_per_camera +
                    input.m_params_per_point * input.m_point_index;
  auto& gx = (*out)[0].m_gradient;
  auto& gy = (*out)[1].m_gradient;

  if (mask.GetBitMaskValue(SPARSE_PROJECTIVE_CAMERA)) {
    const double Xh[4] = {X[0], X[1], X[2], 1.0};
    double q[3];
    for (int r = 0; r < 3; ++r)
      q[r] = p[4 * r] * Xh[0] + p[4 * r + 1] * Xh[1] + p[4 * r + 2] * Xh[2] + p[4 * r + 3];
    const double s = 1 / q[2], s2 = s * s;
    (*out)[0].m_value = q[0] * s;
    (*out)[1].m_value = q[1] * s;
    // Quotient rule on q[0] / q[2] and q[1] / q[2]. The zeros must be written too, as the record
    // still holds the previous measurement. For q = (2, 4, 2), gx[11] is -2 * 1 * 0.25 = -0.5.
    for (int k = 0; k < 4; ++k) {
      gx[k] = Xh[k] * s;
      gx[4 + k] = 0;
      gx[8 + k] = -q[0] * Xh[k] * s2;
      gy[k] = 0;
      gy[4 + k] = Xh[k] * s;
      gy[8 + k] = -q[1] * Xh[k] * s2;
    }
    for (int j = 0; j < 3; ++j) {
      gx[12 + j] = p[j] * s - q[0] * p[8 + j] * s2;
      gy[12 + j] = p[4 + j] * s - q[1] * p[8 + j] * s2;
    }
    return true;
  }

  vm::Vector3 ptr = input.m_ptr, C = input.m_centre;
  double f = input.m_focal_length;
  // p advances only past estimated entries; the others keep the frame's value.
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_PAN)) ptr[0] = *p++;
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_TILT)) ptr[1] = *p++;
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_ROLL)) ptr[2] = *p++;
  const unsigned int position_bits[3] = {SPARSE_ESTIMATE_X, SPARSE_ESTIMATE_Y, SPARSE_ESTIMATE_Z};
  for (int k = 0; k < 3; ++k)
    if (mask.GetBitMaskValue(position_bits[k])) C[k] = *p++;
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL)) f = *p++;
  if (input.m_shared_focal_index >= 0) f = params[static_cast<size_t>(input.m_shared_focal_index)];

  const vm::Matrix3 R = CameraOperations::GetRotationMatrixFromPTR(ptr[0], ptr[1], ptr[2]);
  const vm::Vector3 d(X[0] - C[0], X[1] - C[1], X[2] - C[2]);
  // The angle entries come first, the focal length entry after the centre: write the angles and
  // the focal length where the layout wants them.
  const BitMask angles(mask.GetBitMask() &
                       (SPARSE_ESTIMATE_PAN | SPARSE_ESTIMATE_TILT | SPARSE_ESTIMATE_ROLL));
  // Runs on as the next free entry of the camera block: 3 after all three angles.
  unsigned i = 0;
  const ModelRKFPoint3DSparse::Projected pr =
      ModelRKFPoint3DSparse::ProjectWithCameraGradient(ptr, f, angles, R, d, out, &i);
  const double u = pr.u, v = pr.v, s = pr.s, s2 = s * s;
  // d / dC = -d / dX.
  for (int j = 0; j < 3; ++j) {
    // u is the rotated offset before division by depth and s the inverse depth. With R the
    // identity, f = 50, u = 1 and s = 0.1, the entry for j = 2 is 50 * (0 - 0.01) = -0.5.
    const double dx = f * (R(0, j) * s - u * R(2, j) * s2);
    const double dy = f * (R(1, j) * s - v * R(2, j) * s2);
    if (mask.GetBitMaskValue(position_bits[j])) {
      gx[i] = -dx;
      gy[i] = -dy;
      ++i;
    }
    // Point entries are always written, at a place that does not depend on i.
    gx[input.m_params_per_camera + j] = dx;
    gy[input.m_params_per_camera + j] = dy;
  }
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL)) {
    gx[i] = u * s;
    gy[i] = v * s;
  }
  // Follows the three point entries: index 9 for a block of 6.
  if (input.m_shared_focal_index >= 0) {
    gx[input.m_params_per_camera + 3] = u * s;
    gy[input.m_params_per_camera + 3] = v * s;
  }
  return true;
}
