#pragma once

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/Meta.h"
#include "image/RadialDistortion.h"
#include "image/RadialDistortionCoefficients.h"
#include "image/RadialDistortionParameters.h"
#include "model/DefaultCamera.h"

// The pinhole camera of the system in CAHV form, with image size, pixel size and radial distortion.
//
// Coordinate systems: pixel coordinates (PCS) have x right, y down and the origin at the centre of
// the top-left pixel; image coordinates (ICS) are pixel coordinates minus ((width - 1) / 2,
// (height - 1) / 2). Camera axes: H0 (image x), V0 (image y, down) and A (into the scene), with
// H0 x V0 = A. H = fx H0 + cx A and V = fy V0 + cy A fold the focal lengths (pixels) and the
// principal point (cx, cy, ICS pixels) in. Focal lengths and pixel sizes are millimetres, angles of
// view radians. A camera is a plain value; the const operations only read it.
class PerspectiveCamera : public Meta {
 public:
  // Unit of the distortion coefficients: radii in millimetres (pixel offsets times pixel size), or
  // (any value other than 0) in pixels.
  enum RD_DIM : int { RD_DIM_MM = 0, RD_DIM_PIXEL = 1 };

  // 720 x 576, C = 0, A = (0, 0, 1), H = (720, 0, 0), V = (0, 576, 0), pixels 0.1 x 0.1 mm (focal
  // length 72 mm), no distortion, Poly3, coefficients in mm.
  PerspectiveCamera();
  PerspectiveCamera(const PerspectiveCamera& other) = default;
  PerspectiveCamera& operator=(const PerspectiveCamera& other) = default;
  ~PerspectiveCamera() override = default;

  virtual const char* GetMyClassName() const { return "MetaCamera"; }
  virtual unsigned int Width() const { return m_width; }
  virtual unsigned int Height() const { return m_height; }
  // Distorted pixel position of the world point P, without the picture test. Logs a warning and
  // gives (0, 0) when P lies in the camera's focal plane.
  virtual void ProjectPCS(const vm::Vector3& P, double& x, double& y) const;
  // Takes C, A (normalised), H, V, image size and pixel sizes of other. The distortion
  // (coefficients with their unit, centre and factor function) is this camera's own when
  // keep_own_distortion, else the other camera's.
  virtual void SetCamera(const PerspectiveCamera& other, bool keep_own_distortion);
  // Sets the whole camera: A is stored normalised (a zero A stays zero), coefficients (k3, k5, 0,
  // 0). Note the argument order: k3 comes before the pixel sizes. The distortion centre stays.
  virtual void SetCamera(const vm::Vector3& C, const vm::Vector3& A, const vm::Vector3& H,
                         const vm::Vector3& V, int width, int height, double k3, double psx,
                         double psy, double k5, RD_DIM unit, RDFactorFunction function);

  // The same with all four coefficients and the distortion centre; the unit stays.
  void SetCamera(const vm::Vector3& C, const vm::Vector3& A, const vm::Vector3& H,
                 const vm::Vector3& V, unsigned int width, unsigned int height, double psx,
                 double psy, const RadialDistortionCoefficients& k, const vm::Vector2& centre,
                 RDFactorFunction function);

  void SetPosition(const vm::Vector3& C) { m_C = C; }
  void SetImageSize(unsigned int width, unsigned int height);
  void SetPixelSize(double psx, double psy);  // mm
  // Moves the principal point (ICS pixels) along A; focal length and image axes stay.
  void SetCenterPointX(double cx);
  void SetCenterPointY(double cy);
  // Rescales H and V to the focal length f (mm); ignored unless f and both pixel sizes are > 0.
  void SetFocalLength(double f);
  // Focal length for the horizontal angle of view (radians); ignored when tan(angle / 2) is 0.
  void SetHorizontalFieldOfView(double angle);
  void SetFocalLength35mmEquivalent(double f35);
  // Coefficients (k3, k5, 0, 0) in the given unit; the distortion centre stays.
  void SetRadialDistortion(double k3, double k5, RD_DIM unit, RDFactorFunction function);
  // k3 from a value independent of the image size: k / ((w / 2)^2 + (h / 2)^2) / (psx psy), k5 = 0,
  // unit mm; the factor function stays. A zero image or pixel size is logged and changes nothing.
  void SetNormalizedK3(double k);
  // Its inverse: k3 times (w / 2)^2 + (h / 2)^2, in the squared unit of the distortion (pixels, or
  // millimetres through psx psy), as the dialog's distortion field shows it.
  double GetNormalizedK3() const;
  // Moves the camera with the transform M (R = upper-left 3 x 3, t = last column): the centre goes
  // to R C + t like any scene point, the orientation turns with the rotation of R. When R carries
  // scale or shear, only its rotation (the orthogonal polar factor) reaches A, H and V, so the
  // camera keeps its focal length, principal point and unit axis.
  void ApplyTransform(const vm::Matrix4& M);

  const vm::Vector3& C() const { return m_C; }
  const vm::Vector3& A() const { return m_A; }
  const vm::Vector3& H() const { return m_H; }
  const vm::Vector3& V() const { return m_V; }
  double PixelSizeX() const { return m_psx; }
  double PixelSizeY() const { return m_psy; }
  double RadialDistortionK3() const { return m_rd_coefficients[0]; }
  double RadialDistortionK5() const { return m_rd_coefficients[1]; }
  RD_DIM RdDim() const { return m_rd_dim; }
  RDFactorFunction RadialDistortionFactorFunction() const { return m_rd_function; }
  const RadialDistortionCoefficients& GetRadialDistortionCoefficients() const {
    return m_rd_coefficients;
  }
  const vm::Vector2& RadialDistortionCenter() const { return m_rd_centre; }
  // True when every number of the camera is finite, A is not zero and neither pixel size is 0: a
  // camera that projects at all.
  bool IsWellFormed() const;
  // Principal point in ICS pixels: A . H and A . V.
  double CenterPointX() const { return m_A * m_H; }
  double CenterPointY() const { return m_A * m_V; }
  // Unit image axes; a degenerate axis is logged and given as the zero vector.
  vm::Vector3 H0() const;
  vm::Vector3 V0() const;
  // fx times the pixel width, mm.
  double FocalLength() const;

  // 36 FocalLength() / sensor width: the focal length of a 36 mm wide frame with the same
  // horizontal angle of view. A zero sensor width is logged and gives FocalLength().
  double GetFocalLength35mmEquivalent() const;
  // Radians; pi for a zero focal length.
  double GetHorizontalFieldOfView() const;
  // mm; a zero image size is logged and gives 0.
  double GetSensorWidth() const;
  double GetSensorHeight() const;
  double GetDiagonalSensorSize() const;
  // Focal length (mm) that sees 2 x 0.40835 rad (46.8 degrees) across this sensor's diagonal.
  double GetStandardLensFocalLength() const;
  static double GetStandardLensFocalLength35mmEquivalent() { return 50.0; }
  static double GetFocalLengthFromFocalLength35mmEquivalent(const PerspectiveCamera& camera,
                                                            double f35);

  // Pixel to image coordinates and back.
  void pcs2ics(double x, double y, double& xi, double& yi) const;
  void ics2pcs(double xi, double yi, double& x, double& y) const;
  // Remove or add the radial distortion of one point about the principal point; input and output
  // in ICS when ics, else in PCS. Output may be the input variables.
  void Dist2Undist(double x, double y, double& xu, double& yu, bool ics) const;
  void Undist2Dist(double x, double y, double& xd, double& yd, bool ics) const;
  // Factor function of a squared radius in the coefficients' unit.
  double RD_Dist2Undist_Factor(double r2) const;
  double RD_Undist2Dist_Factor(double r2) const;

  // Unit world direction of the ray through pixel (x, y) (PCS, distorted).
  vm::Vector3 LineOfSight(double x, double y) const;
  // Distorted pixel position of P; depth = (P - C) . A is always written. ok is false (and x = y =
  // 0) when P lies in the focal plane, or when check_in_picture and the position is outside the
  // picture. Points behind the camera are not rejected: test the depth.
  void ProjectPCS(const vm::Vector3& P, double& x, double& y, double& depth, bool& ok,
                  bool check_in_picture) const;
  // 0 <= x <= width - 1 and 0 <= y <= height - 1 (PCS).
  bool InPicture(double x, double y) const;
  // (P - C) . A > 0.
  bool InFront(const vm::Vector3& P) const;
  // Camera to world: columns H0, V0, A, C; last row (0, 0, 0, 1).
  void WorldTransformation(vm::Matrix4& M) const;
  // World to camera: rows (H0, -H0 . C), (V0, -V0 . C), (A, -A . C), (0, 0, 0, 1).
  void RelativeTransformation(vm::Matrix4& M) const;
  // p(x) H0 + p(y) V0 + p(z) A + C.
  vm::Vector3 WorldPosition(const vm::Vector3& p) const;
  // (H0 . (P - C), V0 . (P - C), A . (P - C)).
  vm::Vector3 RelativePosition(const vm::Vector3& P) const;

  // The record for resampling whole images in pixel coordinates: centre at the principal point
  // (PCS), pixel sizes 1 unless the coefficients are in mm, scale 1.
  void GetRadialDistortionParameters(RadialDistortionParameters* out) const;

  // Looks the exact size up in s_default_cameras (first match wins) and returns the format's name
  // with its pixel aspect, image aspect and frame rate; null with 1, width / height (1 when either
  // is 0) and 25 when no format has this size. Null output pointers are skipped.
  static const char* GetDefaultCamera(double* pixel_aspect, double* image_aspect, double* fps,
                                      unsigned int width, unsigned int height);

  static constexpr int kNumDefaultCameras = 22;
  static const DefaultCamera s_default_cameras[kNumDefaultCameras];

 private:
  // The project reader restores the stored members as they are (A not normalised again).
  friend class DataBaseIn;

  void ApplyDistortion(double x, double y, double& xo, double& yo, bool ics, bool inverse) const;

  unsigned int m_width;
  unsigned int m_height;
  vm::Vector3 m_C;
  vm::Vector3 m_A;
  vm::Vector3 m_H;
  vm::Vector3 m_V;
  double m_psx;  // mm
  double m_psy;
  RadialDistortionCoefficients m_rd_coefficients;
  vm::Vector2 m_rd_centre;  // carried along only: distortion is about the principal point
  RDFactorFunction m_rd_function;
  RD_DIM m_rd_dim;
};
