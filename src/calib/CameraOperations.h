#pragma once

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "model/PerspectiveCamera.h"

// Conversions between the CAHV camera and the other camera descriptions of the estimators and
// optimisers: pan, tilt and roll with a focal length or zoom, the rotation matrix, the 3 x 4
// projection matrix and the decomposition P = K [R | t]. Stateless; safe on any thread as long as
// no two threads write the same camera.
//
// Convention: pan turns the camera about its own V0 axis, tilt about H0 and roll about A (right
// handed, about the projection centre), composed as R(V0, pan) R(H0, tilt) R(A, roll) with all
// three axes taken before the change. Angles are radians, focal lengths millimetres. Radial
// distortion plays no part: every conversion copies it unchanged.
class CameraOperations {
 public:
  // Moves the camera into the reference orientation (C = 0, A = z, H0 = x, V0 = y); focal lengths,
  // principal point, size and distortion stay.
  static void AlignCamera(PerspectiveCamera& camera);

  // Turns the camera about its centre by pan, tilt and roll, then sets the focal length (mm); a
  // focal length that is not positive keeps the camera's own.
  static void ApplyPTRFToCamera(PerspectiveCamera& camera, double pan, double tilt, double roll,
                                double focal_length);
  // The same with the focal length = the focal length before the call times zoom.
  static void ApplyPTRZToCamera(PerspectiveCamera& camera, double pan, double tilt, double roll,
                                double zoom);

  // Orientation of the camera as (pan, tilt, roll) relative to reference (to the reference
  // orientation when null). Tilt lies in [-pi/2, pi/2]; looking along +-y gives pan 0 and the
  // whole turn about A as roll.
  static void GetPTRFromCamera(const PerspectiveCamera& camera, vm::Vector3* ptr,
                               const PerspectiveCamera* reference);
  static void GetPTRFromCamera(const PerspectiveCamera& camera, double* pan, double* tilt,
                               double* roll, const PerspectiveCamera* reference);
  // Rows H0, V0 and A of a camera turned by pan, tilt and roll from the reference orientation.
  static vm::Matrix3 GetRotationMatrixFromPTR(double pan, double tilt, double roll);
  // Rows H0, V0 and A of the camera in the frame of reference (world when null).
  static void GetRotationMatrixFromCamera(const PerspectiveCamera& camera, vm::Matrix3& R,
                                          const PerspectiveCamera* reference);

  // P with the rows (H, -H.C), (V, -V.C), (A, -A.C): homogeneous world points to homogeneous
  // centred image coordinates (pixels).
  static void GetProjectionMatrixFromCamera(const PerspectiveCamera& camera, vm::Matrix34& P);
  // C, A, H and V from P (any positive scale); size, pixel size and distortion stay. The sign of P
  // decides where the camera looks: -P looks the other way. A P whose third row has a zero 3 x 3
  // part is logged and gives zero vectors; a singular left block gives C = -p4.
  static void GetCameraFromProjectionMatrix(const vm::Matrix34& P, PerspectiveCamera& camera);

  // The left 3 x 3 block (rows H, V, A) as K R, with K upper triangular (K[1][1] >= 0,
  // K[2][2] >= 0, not rescaled), R a rotation; t = -R C.
  static void GetRQDecompositionOfCamera(const PerspectiveCamera& camera, vm::Matrix3& K,
                                         vm::Matrix3& R, vm::Vector3& t);
  // Replaces M by the upper-triangular factor of its RQ decomposition divided by its last element
  // (left undivided when that element is 0).
  static void GetCalibrationMatrixFrom3x3Matrix(vm::Matrix3& M);

  // Moves the projection centre to C; everything else stays.
  static void ApplyGlobalCtoCamera(PerspectiveCamera& camera, const vm::Vector3& C);

  // Info-level banners; a null comment prints "no comment".
  static void PrintIntrinsic(const PerspectiveCamera& camera, bool full, const char* comment);
  static void PrintPTRZF(const PerspectiveCamera& camera, const PerspectiveCamera* previous,
                         const char* comment);
  static void PrintC(const PerspectiveCamera& camera, const PerspectiveCamera* previous,
                     const char* comment);
};
