#include "calib/CameraOperations.h"

#include <cmath>

#include "core/EulerAngles.h"
#include "core/Logging.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;
// Euler order code of pan (about y), tilt (about x), roll (about z) in a rotating frame.
constexpr int kPanTiltRollOrder = 17;

// Cosine and sine of the Givens rotation that zeroes a against b. Only when both are exactly 0 is
// there no direction to take, and (c, s) = (-1, 0) keeps the sign pattern of the general case.
void givens(double a, double b, double& c, double& s) {
  if (a == 0.0 && b == 0.0) {
    c = -1.0;
    s = 0.0;
    return;
  }
  const double r = std::sqrt(a * a + b * b);
  c = -b / r;
  s = a / r;
}

// M <- M Q^T with Q = the rotations about x, y and z that make M upper triangular (RQ by Givens
// rotations); R <- Qz Qy Qx. Afterwards M[1][1] >= 0 and M[2][2] >= 0.
void rq_in_place(vm::Matrix3& M, vm::Matrix3& R) {
  double c, s;
  givens(M(2, 1), M(2, 2), c, s);
  const vm::Matrix3 Qx(1.0, 0.0, 0.0, 0.0, c, s, 0.0, -s, c);
  M.MulABT(M, Qx);

  givens(M(2, 0), -M(2, 2), c, s);
  const vm::Matrix3 Qy(c, 0.0, -s, 0.0, 1.0, 0.0, s, 0.0, c);
  M.MulABT(M, Qy);

  givens(-M(1, 0), -M(1, 1), c, s);
  const vm::Matrix3 Qz(c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0);
  M.MulABT(M, Qz);

  R.Mul(Qz, Qy);
  R.Mul(R, Qx);
}

// The camera expressed in the reference camera's frame (itself when reference is null), as a copy
// that carries geometry only.
PerspectiveCamera relative_copy(const PerspectiveCamera& camera,
                                const PerspectiveCamera* reference) {
  PerspectiveCamera copy;
  copy.SetCamera(camera, false);
  if (reference != nullptr) {
    PerspectiveCamera ref;
    ref.SetCamera(*reference, false);
    vm::Matrix4 T;
    ref.RelativeTransformation(T);
    copy.ApplyTransform(T);
  }
  return copy;
}

// Replaces C, A (normalised), H and V. The distortion stays whole: all four coefficients with
// their unit, the centre and the factor function (the (k3, k5) setter would zero the last two,
// which the four-coefficient models need).
void set_geometry(PerspectiveCamera& camera, const vm::Vector3& C, const vm::Vector3& A,
                  const vm::Vector3& H, const vm::Vector3& V) {
  camera.SetCamera(C, A, H, V, camera.Width(), camera.Height(), camera.PixelSizeX(),
                   camera.PixelSizeY(), camera.GetRadialDistortionCoefficients(),
                   camera.RadialDistortionCenter(), camera.RadialDistortionFactorFunction());
}

const char* comment_text(const char* comment) {
  return comment != nullptr ? comment : "no comment";
}

void print_distortion_and_pixels(const PerspectiveCamera& camera) {
  const bool mm = camera.RdDim() == PerspectiveCamera::RD_DIM_MM;
  logging::Message(logging::Info, "RadiaDistork3 in %s : %f", mm ? "[mm^-2]" : "[pel^-2]",
                   camera.RadialDistortionK3());
  logging::Message(logging::Info, "PixelSizeX    in [mm/pel]: %f", camera.PixelSizeX());
  logging::Message(logging::Info, "PixelSizeY    in [mm/pel]: %f", camera.PixelSizeY());
  logging::Message(logging::Info, "RadialDistk5  in %s : %f", mm ? "[mm^-4]" : "[pel^-4]",
                   camera.RadialDistortionK5());
}

}  // namespace

void CameraOperations::AlignCamera(PerspectiveCamera& camera) {
  vm::Matrix4 T;
  camera.RelativeTransformation(T);
  camera.ApplyTransform(T);
}

void CameraOperations::ApplyPTRFToCamera(PerspectiveCamera& camera, double pan, double tilt,
                                         double roll, double focal_length) {
  const vm::Vector3 C = camera.C();
  vm::Matrix4 pan_rotation, tilt_rotation, roll_rotation;
  pan_rotation.Identity();
  tilt_rotation.Identity();
  roll_rotation.Identity();
  pan_rotation.SetRotation(camera.V0(), pan);
  tilt_rotation.SetRotation(camera.H0(), tilt);
  roll_rotation.SetRotation(camera.A(), roll);
  vm::Matrix4 R;
  R.Mul(pan_rotation, tilt_rotation);
  R.Mul(R, roll_rotation);
  // A rotation about the centre: turn everything about the origin, then put the centre back, which
  // keeps C bit for bit.
  camera.ApplyTransform(R);
  camera.SetPosition(C);
  camera.SetFocalLength(focal_length);
}

void CameraOperations::ApplyPTRZToCamera(PerspectiveCamera& camera, double pan, double tilt,
                                         double roll, double zoom) {
  ApplyPTRFToCamera(camera, pan, tilt, roll, camera.FocalLength() * zoom);
}

void CameraOperations::GetPTRFromCamera(const PerspectiveCamera& camera, vm::Vector3* ptr,
                                        const PerspectiveCamera* reference) {
  const PerspectiveCamera copy = relative_copy(camera, reference);
  vm::Matrix4 W;
  copy.WorldTransformation(W);
  const EulAngles angles = Eul_FromHMatrix(W, kPanTiltRollOrder);
  ptr->Set(angles.x, angles.y, angles.z);
}

void CameraOperations::GetPTRFromCamera(const PerspectiveCamera& camera, double* pan, double* tilt,
                                        double* roll, const PerspectiveCamera* reference) {
  vm::Vector3 ptr;
  GetPTRFromCamera(camera, &ptr, reference);
  *pan = ptr[0];
  *tilt = ptr[1];
  *roll = ptr[2];
}

vm::Matrix3 CameraOperations::GetRotationMatrixFromPTR(double pan, double tilt, double roll) {
  const double cp = std::cos(pan), sp = std::sin(pan);
  const double ct = std::cos(tilt), st = std::sin(tilt);
  const double cr = std::cos(roll), sr = std::sin(roll);
  return vm::Matrix3(cp * cr + sp * st * sr, ct * sr, cp * st * sr - sp * cr,  //
                     sp * st * cr - cp * sr, ct * cr, sp * sr + cp * st * cr,  //
                     sp * ct, -st, cp * ct);
}

void CameraOperations::GetRotationMatrixFromCamera(const PerspectiveCamera& camera, vm::Matrix3& R,
                                                   const PerspectiveCamera* reference) {
  const PerspectiveCamera copy = relative_copy(camera, reference);
  R[0] = copy.H0();
  R[1] = copy.V0();
  R[2] = copy.A();
}

void CameraOperations::GetProjectionMatrixFromCamera(const PerspectiveCamera& camera,
                                                     vm::Matrix34& P) {
  const vm::Vector3* rows[3] = {&camera.H(), &camera.V(), &camera.A()};
  for (unsigned i = 0; i < 3; ++i) {
    const vm::Vector3& r = *rows[i];
    P[i].Set(r[0], r[1], r[2], -(r * camera.C()));
  }
}

void CameraOperations::GetCameraFromProjectionMatrix(const vm::Matrix34& P,
                                                     PerspectiveCamera& camera) {
  vm::Matrix34 Pn;
  vm::Matrix3 M, M_inverse;
  const double norm = std::sqrt(P(2, 0) * P(2, 0) + P(2, 1) * P(2, 1) + P(2, 2) * P(2, 2));
  if (norm == 0.0) {
    logging::Message(logging::Warning, "GetCameraFromProjectionMatrix: norm=0");
    Pn.Clear();
    M.Clear();
    M_inverse.Clear();
  } else {
    Pn.Scale(P, 1.0 / norm);
    M.ExtractRot(Pn);
    M_inverse.Invert(M);  // the identity when M is singular
  }
  const vm::Vector3 p4(-Pn(0, 3), -Pn(1, 3), -Pn(2, 3));
  vm::Vector3 C;
  C.Mul(M_inverse, p4);
  set_geometry(camera, C, vm::Vector3(M[2]), vm::Vector3(M[0]), vm::Vector3(M[1]));
}

void CameraOperations::GetRQDecompositionOfCamera(const PerspectiveCamera& camera, vm::Matrix3& K,
                                                  vm::Matrix3& R, vm::Vector3& t) {
  K[0] = camera.H();
  K[1] = camera.V();
  K[2] = camera.A();
  rq_in_place(K, R);
  t.Mul(R, -camera.C());
}

// The same rotations as the camera decomposition. Taking the fallback rotation whenever one of a
// and b is 0 (rather than both) would leave [2][0] standing for a matrix whose third row is
// (x, 0, 0) (a camera looking along world x) and flip the sign of the diagonal when a = 0, b < 0.
void CameraOperations::GetCalibrationMatrixFrom3x3Matrix(vm::Matrix3& M) {
  vm::Matrix3 R;
  rq_in_place(M, R);
  const double last = M(2, 2);
  if (last != 0.0) M.Scale(M, 1.0 / last);
}

void CameraOperations::ApplyGlobalCtoCamera(PerspectiveCamera& camera, const vm::Vector3& C) {
  set_geometry(camera, C, camera.A(), camera.H(), camera.V());
}

void CameraOperations::PrintIntrinsic(const PerspectiveCamera& camera, bool full,
                                      const char* comment) {
  logging::Message(logging::Info, "PrintIntrinsic: \"%s\"", comment_text(comment));
  if (!full) {
    logging::Message(logging::Info, "FocalLength   in [mm]    : %f", camera.FocalLength());
    logging::Message(logging::Info, "CenterPointX  in [pel]   : %f", camera.CenterPointX());
    logging::Message(logging::Info, "CenterPointY  in [pel]   : %f", camera.CenterPointY());
  } else {
    vm::Matrix3 K, R;
    vm::Vector3 t;
    GetRQDecompositionOfCamera(camera, K, R, t);
    logging::Message(logging::Info, "FocalLengthX  in [pel] / [mm] : %f / %f", K(0, 0),
                     K(0, 0) * camera.PixelSizeX());
    logging::Message(logging::Info, "FocalLengthY  in [pel] / [mm] : %f / %f", K(1, 1),
                     K(1, 1) * camera.PixelSizeY());
    logging::Message(logging::Info, "Pixel Skew    in [pel] : %f", K(0, 1));
    logging::Message(logging::Info, "CenterPointX  in [pel] : %f", K(0, 2));
    logging::Message(logging::Info, "CenterPointY  in [pel] : %f", K(1, 2));
  }
  print_distortion_and_pixels(camera);
}

void CameraOperations::PrintPTRZF(const PerspectiveCamera& camera,
                                  const PerspectiveCamera* previous, const char* comment) {
  logging::Message(logging::Info, "PrintPTRZF: \"%s\"", comment_text(comment));
  if (previous == nullptr) {
    vm::Vector3 g;
    GetPTRFromCamera(camera, &g, nullptr);
    logging::Message(logging::Info, "* pan[deg] %f tilt[deg]: %f roll[deg]: %f", g[0] * kRadToDeg,
                     g[1] * kRadToDeg, g[2] * kRadToDeg);
    return;
  }
  vm::Vector3 local, gp, gc;
  GetPTRFromCamera(camera, &local, previous);
  GetPTRFromCamera(*previous, &gp, nullptr);
  GetPTRFromCamera(camera, &gc, nullptr);
  logging::Message(logging::Info, "***************************");
  logging::Message(logging::Info, "* PrintPTRZ: estimated parameters:");
  logging::Message(logging::Info, "* local:");
  logging::Message(logging::Info, "* pan[deg] %f tilt[deg]: %f roll[deg]: %f", local[0] * kRadToDeg,
                   local[1] * kRadToDeg, local[2] * kRadToDeg);
  logging::Message(logging::Info, "* global:");
  const char* formats[3] = {"* pan[deg]:   %f + %f = %f", "* tilt[deg]:  %f + %f = %f",
                            "* roll[deg]:  %f + %f = %f"};
  for (unsigned i = 0; i < 3; ++i)
    logging::Message(logging::Info, formats[i], (gc[i] - gp[i]) * kRadToDeg, gp[i] * kRadToDeg,
                     gc[i] * kRadToDeg);
  const double current_focal = camera.FocalLength();
  const double previous_focal = previous->FocalLength();
  logging::Message(logging::Info, "* cur. focal[mm]:  %f, prev. focal[mm]:  %f, zoom: %f/%f",
                   current_focal, previous_focal, current_focal, previous_focal);
  logging::Message(logging::Info, "**************************");
}

void CameraOperations::PrintC(const PerspectiveCamera& camera, const PerspectiveCamera* previous,
                              const char* comment) {
  logging::Message(logging::Info, "PrintC: \"%s\"", comment_text(comment));
  const vm::Vector3& C = camera.C();
  if (previous == nullptr) {
    logging::Message(logging::Info, "* cx: %f cy: %f cz: %f", C[0], C[1], C[2]);
    return;
  }
  const vm::Vector3& Cp = previous->C();
  const vm::Vector3 local = previous->RelativePosition(C);
  vm::Vector3 delta, unit;
  delta.Sub(C, Cp);
  unit.Normalize(C);  // the origin stays the zero vector
  logging::Message(logging::Info, "*********************************");
  logging::Message(logging::Info, "* camera parameters:");
  logging::Message(logging::Info, "* local:");
  logging::Message(logging::Info, "* cx: %f cy: %f cz: %f", local[0], local[1], local[2]);
  logging::Message(logging::Info, "* global:");
  const char* formats[3] = {"* cx (norm):  %f + %f = %f (%f)", "* cy (norm):  %f + %f = %f (%f)",
                            "* cz (norm):  %f + %f = %f (%f)"};
  for (unsigned i = 0; i < 3; ++i)
    logging::Message(logging::Info, formats[i], delta[i], Cp[i], C[i], unit[i]);
  logging::Message(logging::Info, "******************************************************");
}
