#pragma once

#include <vector>

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One measurement of the rotation-only sparse adjustment as the model sees it.
struct ModelRKFPoint3DSparseInput {
  BitMask m_estimate_mode;
  bool m_fix_first_camera = false;  // always false here
  int m_number_cameras = 0;
  int m_number_fpoints3d = 0;
  int m_number_parameters = 0;
  int m_camera_index = 0;
  int m_point_index = 0;
  int m_params_per_camera = 0;
  int m_params_per_point = 0;
  double m_focal_length = 0;  // mm, used when the focal length is not estimated
  vm::Vector3 m_ptr;          // pan, tilt, roll (radians), used for angles not estimated
  // Place of the focal length shared by all cameras in the parameter vector (the first global
  // parameter); -1 when there is none.
  int m_shared_focal_index = -1;
};

// Camera-parameter bits of the sparse models.
enum SparseCameraParameterBits : unsigned int {
  SPARSE_ESTIMATE_FOCAL = 0x2,
  SPARSE_ESTIMATE_PRINCIPAL_X = 0x4,
  SPARSE_ESTIMATE_PRINCIPAL_Y = 0x8,
  SPARSE_PROJECTIVE_CAMERA = 0x10,
  SPARSE_ESTIMATE_TILT = 0x2000,
  SPARSE_ESTIMATE_PAN = 0x4000,
  SPARSE_ESTIMATE_ROLL = 0x8000,
  SPARSE_ESTIMATE_X = 0x10000,
  SPARSE_ESTIMATE_Y = 0x20000,
  SPARSE_ESTIMATE_Z = 0x40000,
  // One focal length for all cameras, estimated with them (a global parameter after the points);
  // only when the per-camera focal length is not estimated and the cameras are metric.
  SPARSE_ESTIMATE_SHARED_FOCAL = 0x80000,
};

// The rotation-only residual: a camera turning about its centre (pan, tilt, roll, focal length)
// sees the direction of azimuth a and elevation e, d = (sin a, -tan e, cos a), at
// f (R0 d, R1 d) / R2 d in millimetres from the principal point.
class ModelRKFPoint3DSparse : public ModelWithGradient<ModelRKFPoint3DSparseInput, 2>,
                              public Model<ModelRKFPoint3DSparseInput, 2> {
 public:
  const char* GetMyClassName() const override { return "ModelRKFPoint3DSparse"; }

  // Writes both predicted coordinates and both gradients (camera block entries for the set bits,
  // then azimuth and elevation, then the shared focal length when there is one), whatever flags
  // asks for. Always true.
  bool ComputeWithGradient(const ModelRKFPoint3DSparseInput& input,
                           const std::vector<double>& params, OutputType__* out, FlagsType flags);

  // Projects the camera-relative vector d with the angles and focal length f (mm) into out's
  // values, writes the gradient entries of pan, tilt, roll and focal length for the set bits of
  // mask from *index on (advancing it) and returns u = R0 d, v = R1 d and s = 1 / R2 d.
  struct Projected {
    double u, v, s;
  };
  static Projected ProjectWithCameraGradient(const vm::Vector3& ptr, double f, const BitMask& mask,
                                             const vm::Matrix3& R, const vm::Vector3& d,
                                             OutputType__* out, unsigned* index);
};
