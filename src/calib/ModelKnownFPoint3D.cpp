/*
 * Projects one known 3-D point with a camera put together from fixed start values and the free
 * parameters, and returns the derivatives of the free ones. The projection works on the full set
 * of nine values; two loops over kMaskBits translate between that set and the shorter parameter
 * vector, so both must walk the bits in the same order.
 */
#include "calib/ModelKnownFPoint3D.h"

#include "calib/PoseProjection.h"
#include "core/Logging.h"

bool ModelKnownFPoint3D::ComputeWithGradient(const ModelKnownFPoint3DInput& input,
                                             const std::vector<double>& params, OutputType__* out,
                                             FlagsType flags) const {
  // The order must match kMaskBits, entry by entry.
  double values[PoseProjection::eNumberOfValues] = {
      input.m_start_rotation[0],       input.m_start_rotation[1],
      input.m_start_rotation[2],       input.m_start_centre[0],
      input.m_start_centre[1],         input.m_start_centre[2],
      input.m_start_focal_length,      input.m_start_principal_point[0],
      input.m_start_principal_point[1]};
  unsigned next = 0;
  // params holds one entry per selected bit. With mask 0x4000 | 0x2, params[0] replaces values[0]
  // and params[1] replaces values[6].
  for (unsigned k = 0; k < PoseProjection::eNumberOfValues; ++k)
    if (input.m_estimate_mode.GetBitMaskValue(kMaskBits[k])) values[k] = params[next++];

  double u, v, du[PoseProjection::eNumberOfValues], dv[PoseProjection::eNumberOfValues];
  if (!PoseProjection::Project(values, *input.m_fpoint3d, &u, &v, du, dv)) {
    logging::Message(logging::Warning,
                     "ModelRTKKnownFPoint3D::ComputeWithGradient: unsupported coordinate system "
                     "type: %d",
                     static_cast<int>(input.m_fpoint3d->GetCoordSystemType()));
    return true;
  }
  if (flags != kGradients) {
    (*out)[0].m_value = u;
    (*out)[1].m_value = v;
  }
  if (flags != kValues) {
    std::vector<double>& gu = (*out)[0].m_gradient;
    std::vector<double>& gv = (*out)[1].m_gradient;
    gu.resize(params.size());
    gv.resize(params.size());
    // Counting restarts so that each derivative lands in the column of its parameter; with the
    // mask above, gu[0] is du[0] and gu[1] is du[6].
    next = 0;
    for (unsigned k = 0; k < PoseProjection::eNumberOfValues; ++k)
      if (input.m_estimate_mode.GetBitMaskValue(kMaskBits[k])) {
        gu[next] = du[k];
        gv[next] = dv[k];
        ++next;
      }
  }
  return true;
}
