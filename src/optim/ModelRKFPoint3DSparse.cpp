/*
 * Predicts where a turning camera sees a point at a given azimuth and elevation, with analytic
 * derivatives. ComputeWithGradient gathers the parameters of one camera and one point, and
 * ProjectWithCameraGradient does the projection and the camera derivatives. The point and
 * shared-focal derivatives are then appended from the returned u, v and s. Gradient slots count
 * only the parameters this measurement depends on, not places in the full vector.
 */
#include "optim/ModelRKFPoint3DSparse.h"

#include <cmath>

#include "calib/CameraOperations.h"

ModelRKFPoint3DSparse::Projected ModelRKFPoint3DSparse::ProjectWithCameraGradient(
    const vm::Vector3& ptr, double f, const BitMask& mask, const vm::Matrix3& R,
    const vm::Vector3& d, OutputType__* out, unsigned* index) {
  const double u = R[0] * d, v = R[1] * d, w = R[2] * d;
  const double s = 1 / w, s2 = s * s;
  const double x = f * u * s, y = f * v * s;
  auto& gx = (*out)[0].m_gradient;
  auto& gy = (*out)[1].m_gradient;
  (*out)[0].m_value = x;
  (*out)[1].m_value = y;
  unsigned i = *index;
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_PAN)) {
    // g is the derivative of the depth w by pan; each entry is the quotient rule f (u' / w - u w'
    // / w^2), with s = 1 / w.
    const double g = R(2, 2) * d[0] - R(2, 0) * d[2];
    gx[i] = f * ((R(0, 2) * d[0] - R(0, 0) * d[2]) * s - u * g * s2);
    gy[i] = f * ((R(1, 2) * d[0] - R(1, 0) * d[2]) * s - v * g * s2);
    ++i;
  }
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_TILT)) {
    const double cp = std::cos(ptr[0]), sp = std::sin(ptr[0]);
    const double ct = std::cos(ptr[1]), st = std::sin(ptr[1]);
    const double cr = std::cos(ptr[2]), sr = std::sin(ptr[2]);
    // Row 0 and row 1 differentiated by tilt share the factor (sp ct, -st, cp ct) . d.
    const double h = sp * ct * d[0] - st * d[1] + cp * ct * d[2];
    const double g = -sp * st * d[0] - ct * d[1] - cp * st * d[2];
    gx[i] = f * (sr * h * s - u * g * s2);
    gy[i] = f * (cr * h * s - v * g * s2);
    ++i;
  }
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_ROLL)) {
    // Roll mixes rows 0 and 1 and leaves the depth alone, so the image point merely turns about
    // the principal point.
    gx[i] = y;
    gy[i] = -x;
    ++i;
  }
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL)) {
    gx[i] = u * s;
    gy[i] = v * s;
    ++i;
  }
  *index = i;
  return {u, v, s};
}

bool ModelRKFPoint3DSparse::ComputeWithGradient(const ModelRKFPoint3DSparseInput& input,
                                                const std::vector<double>& params,
                                                OutputType__* out, FlagsType) {
  const BitMask& mask = input.m_estimate_mode;
  // Example: with 4 parameters per camera, camera 2 starts at entry 8. The reads below must keep
  // the order pan, tilt, roll, focal length used when the block was filled.
  const double* p = params.data() + input.m_camera_index * input.m_params_per_camera;
  vm::Vector3 ptr = input.m_ptr;
  double f = input.m_focal_length;
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_PAN)) ptr[0] = *p++;
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_TILT)) ptr[1] = *p++;
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_ROLL)) ptr[2] = *p++;
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL)) f = *p++;
  if (input.m_shared_focal_index >= 0) f = params[static_cast<size_t>(input.m_shared_focal_index)];

  // Points follow all camera blocks: with 3 cameras of 4 parameters, point 5 starts at 12 + 2 * 5
  // = 22.
  const double* q = params.data() + input.m_number_cameras * input.m_params_per_camera +
                    input.m_params_per_point * input.m_point_index;
  const double a = q[0], e = q[1];
  const double sa = std::sin(a), ca = std::cos(a);
  const vm::Vector3 d(sa, -std::tan(e), ca);

  const vm::Matrix3 R = CameraOperations::GetRotationMatrixFromPTR(ptr[0], ptr[1], ptr[2]);
  unsigned i = 0;
  // Advances i past the camera entries, so the point's two derivatives follow directly whatever
  // the mask.
  const Projected pr = ProjectWithCameraGradient(ptr, f, mask, R, d, out, &i);
  const double s = pr.s, s2 = s * s;
  auto& gx = (*out)[0].m_gradient;
  auto& gy = (*out)[1].m_gradient;
  // d' by azimuth: (cos a, 0, -sin a); by elevation: (0, -1 / cos^2 e, 0).
  const double g = R(2, 0) * ca - R(2, 2) * sa;
  gx[i] = f * ((R(0, 0) * ca - R(0, 2) * sa) * s - pr.u * g * s2);
  gy[i] = f * ((R(1, 0) * ca - R(1, 2) * sa) * s - pr.v * g * s2);
  const double ce = std::cos(e), t = 1 / (ce * ce);
  // The same quotient rule with only d[1] changing, by -t; that minus sign swaps the signs of both
  // terms.
  gx[i + 1] = f * (pr.u * R(2, 1) * t * s2 - R(0, 1) * t * s);
  gy[i + 1] = f * (pr.v * R(2, 1) * t * s2 - R(1, 1) * t * s);
  if (input.m_shared_focal_index >= 0) {
    gx[i + 2] = pr.u * s;
    gy[i + 2] = pr.v * s;
  }
  return true;
}
