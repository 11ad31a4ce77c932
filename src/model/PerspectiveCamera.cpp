/*
 * Holds a camera in CAHV form and maps points between world, image and pixel coordinates. H and V
 * mix focal length and principal point, so getters split them along A and setters put the parts
 * together again; this relies on A having unit length. Projection divides by depth, adds
 * distortion and shifts to pixels, and LineOfSight runs these steps backwards. Millimetre values
 * such as the focal length are computed on demand from H and the pixel size, so they follow any
 * change to either.
 */
#include "model/PerspectiveCamera.h"

#include <algorithm>
#include <cmath>

#include "core/Logging.h"

namespace {

// Depths within this of 0 put the point in the focal plane: no projection.
constexpr double kMinDepth = 1e-30;
// Half the diagonal angle of view of a standard lens (46.8 degrees across the diagonal).
constexpr double kStandardLensHalfAngle = 0.40835;

// Keeps m_rd_function callable, since the factor methods call it without a null test.
RDFactorFunction valid_function(RDFactorFunction f) { return f ? f : RD_Factor_Poly3; }

// True when transpose(L) L is the identity to rounding: L is already a rotation (or reflection).
bool is_orthonormal(const vm::Matrix3& L) {
  vm::Matrix3 P;
  P.MulATA(L);
  // The comparison is negated so that a NaN entry counts as a mismatch too.
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      if (!(std::fabs(P(i, j) - (i == j ? 1.0 : 0.0)) <= 1e-9)) return false;
  return true;
}

// R = the orthogonal factor of the polar decomposition L = R S (the rotation nearest to L), by the
// determinant-scaled Newton iteration X <- (g X + X^-T / g) / 2, g = |det X|^(-1/3). A uniform
// scale is removed in one step. False when L is singular or not finite.
bool orthogonal_part(const vm::Matrix3& L, vm::Matrix3& R) {
  // Dividing by sqrt(3) makes this 1 for a rotation and 2 for a rotation scaled by 2.
  const double norm = L.Frobenius() / std::sqrt(3.0);
  if (!(norm > 0.0) || !std::isfinite(norm)) return false;
  R = L;
  for (int iteration = 0; iteration < 60; ++iteration) {
    const double det = R.Determinant();
    const double scale = R.Frobenius() / std::sqrt(3.0);
    // The determinant grows with the cube of the scale, so the limit does too: a rotation scaled
    // by 0.001 has determinant 1e-9 and still passes, while a flattened matrix fails.
    if (!(std::fabs(det) > 1e-12 * scale * scale * scale)) return false;
    vm::Matrix3 inverse;
    inverse.Invert(R);
    const double g = std::cbrt(1.0 / std::fabs(det));
    double change = 0.0;
    vm::Matrix3 next;
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) {
        // The swapped indices give the transposed inverse. For L = 2 I, det is 8 and g is 0.5, so
        // each diagonal entry becomes 0.5 (0.5 * 2 + 0.5 / 0.5) = 1 in the first step. As g is
        // positive, a reflection stays a reflection.
        next(i, j) = 0.5 * (g * R(i, j) + inverse(j, i) / g);
        change = std::max(change, std::fabs(next(i, j) - R(i, j)));
      }
    R = next;
    // Rounding may keep the change above this limit; the loop then stops after 60 steps and the
    // last iterate is the result.
    if (change <= 1e-15) break;
  }
  return true;
}

}  // namespace

// Exact quotients for 4:3 and 16:9; the others are the decimal aspects of the formats.
const DefaultCamera PerspectiveCamera::s_default_cameras[kNumDefaultCameras] = {
    {"PAL 4:3 (DV)", 4.0 / 3.0, 720, 576, 25.0},
    {"PAL 16:9 anamorphic (DV)", 16.0 / 9.0, 720, 576, 25.0},
    {"NTSC 4:3 (DV)", 4.0 / 3.0, 720, 486, 30.0},
    {"NTSC 4:3 anamorphic (DV)", 16.0 / 9.0, 720, 486, 30.0},
    {"HDV 1080i 16:9", 16.0 / 9.0, 1440, 1080, 25.0},
    {"HDTV 720  16:9", 16.0 / 9.0, 1280, 720, 25.0},
    {"HDTV 1080 16:9", 16.0 / 9.0, 1920, 1080, 25.0},
    {"4k Digital Cinema", 16.0 / 9.0, 4096, 2160, 24.0},
    {"2k Digital Cinema", 16.0 / 9.0, 2048, 1080, 24.0},
    {"35mm 1.33:1 Full Aperture (cine)", 1.33, 4096, 3072, 24.0},
    {"35mm 1.37:1 Academy (cine)", 1.37, 4096, 2987, 24.0},
    {"35mm 1.66:1 (cine)", 1.66, 4096, 2458, 24.0},
    {"35mm 1.75:1 (cine)", 1.75, 4096, 2340, 24.0},
    {"35mm 1.85:1 (cine)", 1.85, 4096, 2214, 24.0},
    {"35mm Anamorphic (2.35:1)", 2.35, 4096, 1743, 24.0},
    {"35mm Anamorphic (2.35:1) (Squeezed)", 2.35, 4096, 3486, 24.0},
    {"70mm Panavision (cine)", 2.2, 4096, 1862, 24.0},
    {"70mm IMAX (cine)", 1.37, 4096, 3003, 24.0},
    {"VistaVision, 35mm (24mm X 36mm)(slide)", 1.5, 4096, 2731, 24.0},
    {"6cm X 6cm(2 1/4\" X 2 1/4\")(slide)", 1.0, 4096, 4096, 24.0},
    {"4\" X 5\" or 8\" X 10\"", 1.33, 4096, 3072, 24.0},
    {"Wide-aspect computer display (3:2)", 1.5, 1440, 960, 24.0},
};

// H and V are perpendicular to A, so the principal point starts at the image centre, (0, 0) in
// ICS.
PerspectiveCamera::PerspectiveCamera()
    : m_width(720),
      m_height(576),
      m_C(0.0, 0.0, 0.0),
      m_A(0.0, 0.0, 1.0),
      m_H(720.0, 0.0, 0.0),
      m_V(0.0, 576.0, 0.0),
      m_psx(0.1),
      m_psy(0.1),
      m_rd_centre(0.0, 0.0),
      m_rd_function(RD_Factor_Poly3),
      m_rd_dim(RD_DIM_MM) {}

bool PerspectiveCamera::IsWellFormed() const {
  for (const vm::Vector3* v : {&m_C, &m_A, &m_H, &m_V})
    for (int i = 0; i < 3; ++i)
      if (!std::isfinite((*v)[i])) return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(m_rd_coefficients[i])) return false;
  // The distortion centre is not tested, because no projection here reads it.
  return std::isfinite(m_psx) && std::isfinite(m_psy) && m_psx != 0.0 && m_psy != 0.0 &&
         m_A * m_A > 0.0;
}

void PerspectiveCamera::SetCamera(const PerspectiveCamera& other, bool keep_own_distortion) {
  // The unit is left alone here, so it still fits the coefficients this camera keeps.
  if (keep_own_distortion) {
    SetCamera(other.m_C, other.m_A, other.m_H, other.m_V, other.m_width, other.m_height,
              other.m_psx, other.m_psy, m_rd_coefficients, m_rd_centre, m_rd_function);
    return;
  }
  SetCamera(other.m_C, other.m_A, other.m_H, other.m_V, other.m_width, other.m_height, other.m_psx,
            other.m_psy, other.m_rd_coefficients, other.m_rd_centre, other.m_rd_function);
  // The coefficients mean nothing without their unit.
  m_rd_dim = other.m_rd_dim;
}

void PerspectiveCamera::SetCamera(const vm::Vector3& C, const vm::Vector3& A, const vm::Vector3& H,
                                  const vm::Vector3& V, int width, int height, double k3,
                                  double psx, double psy, double k5, RD_DIM unit,
                                  RDFactorFunction function) {
  m_C = C;
  m_A.Normalize(A);
  // H and V are stored unscaled even when A was shortened, so they must already belong to the unit
  // axis.
  m_H = H;
  m_V = V;
  m_width = static_cast<unsigned int>(width);
  m_height = static_cast<unsigned int>(height);
  m_psx = psx;
  m_psy = psy;
  m_rd_coefficients = RadialDistortionCoefficients(k3, k5, 0.0, 0.0);
  m_rd_dim = unit;
  m_rd_function = valid_function(function);
}

void PerspectiveCamera::SetCamera(const vm::Vector3& C, const vm::Vector3& A, const vm::Vector3& H,
                                  const vm::Vector3& V, unsigned int width, unsigned int height,
                                  double psx, double psy, const RadialDistortionCoefficients& k,
                                  const vm::Vector2& centre, RDFactorFunction function) {
  m_C = C;
  m_A.Normalize(A);
  m_H = H;
  m_V = V;
  m_width = width;
  m_height = height;
  m_psx = psx;
  m_psy = psy;
  m_rd_coefficients = k;
  m_rd_centre = centre;
  m_rd_function = valid_function(function);
}

// H and V stay, so the principal point keeps its offset from the image centre and moves in pixel
// coordinates: with offset 0, going from width 720 to 1440 moves it from x = 359.5 to 719.5.
void PerspectiveCamera::SetImageSize(unsigned int width, unsigned int height) {
  m_width = width;
  m_height = height;
}

// H and V are in pixels and stay, so the focal length in millimetres changes: 720 pixels are 72 mm
// at 0.1 mm and 36 mm at 0.05 mm. Set the pixel size before the focal length.
void PerspectiveCamera::SetPixelSize(double psx, double psy) {
  m_psx = psx;
  m_psy = psy;
}

// Adds the missing amount of the unit axis A, so that A . H becomes cx: H = (720, 0, 0) with cx =
// 10 becomes (720, 0, 10). The part of H across A, which holds the focal length, is untouched.
void PerspectiveCamera::SetCenterPointX(double cx) { m_H.Triad(m_H, m_A, cx - m_A * m_H); }

void PerspectiveCamera::SetCenterPointY(double cy) { m_V.Triad(m_V, m_A, cy - m_A * m_V); }

void PerspectiveCamera::SetFocalLength(double f) {
  // The negated tests refuse NaN as well.
  if (!(f > 0.0) || !(m_psx > 0.0) || !(m_psy > 0.0)) return;
  // Axes and principal point are read out before H and V are overwritten, since they exist only
  // inside those vectors.
  const vm::Vector3 h0 = H0();
  const vm::Vector3 v0 = V0();
  const double cx = CenterPointX();
  const double cy = CenterPointY();
  // Each axis divides by its own pixel size, so non-square pixels still get one focal length in
  // millimetres: 36 mm at 0.1 mm is 360 pixels. An axis that H0 gave as zero stays degenerate.
  m_H.Weight(h0, f / m_psx, m_A, cx);
  m_V.Weight(v0, f / m_psy, m_A, cy);
}

void PerspectiveCamera::SetHorizontalFieldOfView(double angle) {
  const double t = 2.0 * std::tan(angle / 2.0);
  // A 72 mm wide sensor at pi / 2 gives t = 2 and f = 36 mm. Angles between pi and 2 pi make t
  // negative, and SetFocalLength ignores the negative result.
  if (t != 0.0) SetFocalLength(m_width * m_psx / t);
}

void PerspectiveCamera::SetFocalLength35mmEquivalent(double f35) {
  SetFocalLength(f35 * m_psx * m_width / 36.0);
}

void PerspectiveCamera::SetRadialDistortion(double k3, double k5, RD_DIM unit,
                                            RDFactorFunction function) {
  m_rd_coefficients = RadialDistortionCoefficients(k3, k5, 0.0, 0.0);
  m_rd_dim = unit;
  m_rd_function = valid_function(function);
}

void PerspectiveCamera::SetNormalizedK3(double k) {
  if (m_width == 0 || m_height == 0) {
    logging::Message(logging::Warning, "MetaCamera::SetNormalizedK3: zero image size (%d x %d)",
                     static_cast<int>(m_width), static_cast<int>(m_height));
    return;
  }
  // A zero pixel size would give an infinite k3 and wreck every distortion of the camera.
  if (!(m_psx * m_psy != 0.0)) {
    logging::Message(logging::Warning, "MetaCamera::SetNormalizedK3: zero pixel size (%g x %g)",
                     m_psx, m_psy);
    return;
  }
  const double half_w = m_width / 2.0;
  const double half_h = m_height / 2.0;
  // The divisor is the squared half diagonal, so k is the k3 term at the picture corner. For 720 x
  // 576 at 0.1 mm it is 212544 pixels^2, or 2125.44 mm^2, and k = 0.1 gives a k3 of about 4.7e-5.
  const double k3 = k / (half_w * half_w + half_h * half_h) / (m_psx * m_psy);
  m_rd_coefficients = RadialDistortionCoefficients(k3, 0.0, 0.0, 0.0);
  m_rd_dim = RD_DIM_MM;
}

double PerspectiveCamera::GetNormalizedK3() const {
  const double half_w = m_width / 2.0, half_h = m_height / 2.0;
  double r2 = half_w * half_w + half_h * half_h;  // pixels^2
  if (m_rd_dim == RD_DIM_MM) r2 *= m_psx * m_psy;
  return RadialDistortionK3() * r2;
}

void PerspectiveCamera::ApplyTransform(const vm::Matrix4& M) {
  vm::Matrix3 L;
  L.CopyTopLeft(M);
  const vm::Vector3 t(M(0, 3), M(1, 3), M(2, 3));
  // The centre is a scene point and goes where the scene's points go.
  vm::Vector3 C;
  // The full matrix, scale and shear included, moves the centre, and this happens before the
  // singular case can return.
  C.Mul(L, m_C);
  m_C.Add(C, t);

  vm::Matrix3 R;
  // A plain rotation is used as it is and picks up no rounding from the iteration.
  if (is_orthonormal(L)) {
    R = L;
  } else if (!orthogonal_part(L, R)) {
    return;  // a singular transform has no orientation to give: the camera keeps its own
  }
  // Turning all three vectors by the same R keeps their lengths and dot products, hence focal
  // length and principal point. Scaling the scene by 2 moves C from (1, 0, 0) to (2, 0, 0) and
  // leaves A, H and V as they were.
  m_A.Mul(R, m_A);
  m_H.Mul(R, m_H);
  m_V.Mul(R, m_V);
}

vm::Vector3 PerspectiveCamera::H0() const {
  vm::Vector3 h;
  // Removing the part along A leaves fx H0, whose direction is the image axis.
  h.Triad(m_H, m_A, -CenterPointX());
  const vm::Vector3 raw = h;
  if (!h.Normalize()) {
    logging::Message(logging::Warning,
                     "PerspectiveCamera::H0: length of H0 is 0.0, vector (%g, %g, %g)", raw[0],
                     raw[1], raw[2]);
    h.Clear();
  }
  return h;
}

vm::Vector3 PerspectiveCamera::V0() const {
  vm::Vector3 v;
  v.Triad(m_V, m_A, -CenterPointY());
  const vm::Vector3 raw = v;
  if (!v.Normalize()) {
    logging::Message(logging::Warning,
                     "PerspectiveCamera::V0: length of V0 is 0.0, vector (%g, %g, %g)", raw[0],
                     raw[1], raw[2]);
    v.Clear();
  }
  return v;
}

double PerspectiveCamera::FocalLength() const {
  vm::Vector3 h;
  // Repeats the split of H0() without its warning: the length is fx in pixels, so H = (720, 0, 10)
  // with A = (0, 0, 1) and 0.1 mm pixels gives 72 mm. A degenerate H gives 0.
  h.Triad(m_H, m_A, -CenterPointX());
  return h.Length() * m_psx;
}

double PerspectiveCamera::GetFocalLength35mmEquivalent() const {
  const double sensor_width = m_width * m_psx;
  if (sensor_width == 0.0) {
    logging::Message(
        logging::Warning,
        "MetaCamera::GetFocalLength35mmEquivalent: bad image width %d, or pixel size %g",
        static_cast<int>(m_width), m_psx);
    return FocalLength();
  }
  return 36.0 * FocalLength() / sensor_width;
}

double PerspectiveCamera::GetHorizontalFieldOfView() const {
  const double f = FocalLength();
  // The limit of the formula below as f goes to 0. For a 72 mm sensor and f = 72 mm that formula
  // gives 2 atan(0.5), about 0.927 rad.
  if (f == 0.0) return M_PI;
  return 2.0 * std::atan(m_psx * m_width / 2.0 / f);
}

double PerspectiveCamera::GetSensorWidth() const {
  if (m_width == 0) {
    logging::Message(logging::Warning, "MetaCamera::GetSensorWidth: bad image width %d",
                     static_cast<int>(m_width));
    return 0.0;
  }
  return m_width * m_psx;
}

double PerspectiveCamera::GetSensorHeight() const {
  if (m_height == 0) {
    logging::Message(logging::Warning, "MetaCamera::GetSensorHeight: bad image height %d",
                     static_cast<int>(m_height));
    return 0.0;
  }
  return m_height * m_psy;
}

double PerspectiveCamera::GetDiagonalSensorSize() const {
  if (m_width == 0 || m_height == 0) {
    logging::Message(logging::Warning, "MetaCamera::GetDiagonalSensorSize: bad image size %d x %d",
                     static_cast<int>(m_width), static_cast<int>(m_height));
    return 0.0;
  }
  return std::hypot(m_width * m_psx, m_height * m_psy);
}

double PerspectiveCamera::GetStandardLensFocalLength() const {
  const double half_diagonal = std::hypot(m_width * m_psx / 2.0, m_height * m_psy / 2.0);
  // A 36 x 24 mm sensor has a half diagonal of 21.63 mm, which gives about 50 mm, in line with the
  // fixed 35 mm equivalent in the header.
  return half_diagonal / std::tan(kStandardLensHalfAngle);
}

double PerspectiveCamera::GetFocalLengthFromFocalLength35mmEquivalent(
    const PerspectiveCamera& camera, double f35) {
  // The same conversion as SetFocalLength35mmEquivalent, but the camera is left unchanged: f35 =
  // 50 on a 72 mm wide sensor gives 100 mm.
  return f35 * camera.m_psx * camera.m_width / 36.0;
}

void PerspectiveCamera::pcs2ics(double x, double y, double& xi, double& yi) const {
  // The width is converted before 1 is subtracted, as an unsigned 0 would wrap around. For width
  // 720, x = 0 becomes -359.5.
  xi = x - 0.5 * (static_cast<double>(m_width) - 1.0);
  yi = y - 0.5 * (static_cast<double>(m_height) - 1.0);
}

void PerspectiveCamera::ics2pcs(double xi, double yi, double& x, double& y) const {
  x = xi + 0.5 * (static_cast<double>(m_width) - 1.0);
  y = yi + 0.5 * (static_cast<double>(m_height) - 1.0);
}

double PerspectiveCamera::RD_Dist2Undist_Factor(double r2) const {
  return m_rd_function(r2, m_rd_coefficients, false);
}

double PerspectiveCamera::RD_Undist2Dist_Factor(double r2) const {
  return m_rd_function(r2, m_rd_coefficients, true);
}

void PerspectiveCamera::ApplyDistortion(double x, double y, double& xo, double& yo, bool ics,
                                        bool inverse) const {
  if (!m_rd_coefficients.IsActive()) {
    xo = x;
    yo = y;
    return;
  }
  double cx = CenterPointX();
  double cy = CenterPointY();
  // The centre must be in the same coordinates as the point, or the offsets below would be wrong
  // by half the image size.
  if (!ics) ics2pcs(cx, cy, cx, cy);
  const double dx = x - cx;
  const double dy = y - cy;
  double r2;
  if (m_rd_dim != RD_DIM_MM) {
    r2 = dx * dx + dy * dy;
  } else {
    // Only the radius is converted to millimetres: an offset of 100 pixels at 0.1 mm gives r2 =
    // 100 instead of 10000.
    const double mx = dx * m_psx;
    const double my = dy * m_psy;
    r2 = mx * mx + my * my;
  }
  // The factor is a plain ratio, so it scales the pixel offsets directly whatever the unit of r2.
  const double s = inverse ? RD_Undist2Dist_Factor(r2) : RD_Dist2Undist_Factor(r2);
  xo = cx + s * dx;
  yo = cy + s * dy;
}

void PerspectiveCamera::Dist2Undist(double x, double y, double& xu, double& yu, bool ics) const {
  ApplyDistortion(x, y, xu, yu, ics, false);
}

void PerspectiveCamera::Undist2Dist(double x, double y, double& xd, double& yd, bool ics) const {
  ApplyDistortion(x, y, xd, yd, ics, true);
}

vm::Vector3 PerspectiveCamera::LineOfSight(double x, double y) const {
  double xi, yi;
  pcs2ics(x, y, xi, yi);
  // Distortion goes first, because the two equations below hold only for ideal positions.
  Dist2Undist(xi, yi, xi, yi, true);
  // The ray d satisfies d . (H - xi A) = 0 and d . (V - yi A) = 0.
  vm::Vector3 u, v, d;
  u.NTriad(m_H, m_A, xi);
  v.NTriad(m_V, m_A, yi);
  // The order of the factors sets the sign: with the default camera the image centre gives (720,
  // 0, 0) x (0, 576, 0), which normalises to (0, 0, 1), into the scene.
  d.CrossProduct(u, v);
  d.Normalize();
  return d;
}

void PerspectiveCamera::ProjectPCS(const vm::Vector3& P, double& x, double& y, double& depth,
                                   bool& ok, bool check_in_picture) const {
  vm::Vector3 d;
  d.Sub(P, m_C);
  depth = d * m_A;
  if (depth >= -kMinDepth && depth <= kMinDepth) {
    x = y = 0.0;
    ok = false;
    return;
  }
  // Yields fx X / Z + cx. With the default camera P = (1, 0, 10) has depth 10 and d . H = 720, so
  // xi = 72 and x = 431.5.
  double xi = (d * m_H) / depth;
  double yi = (d * m_V) / depth;
  Undist2Dist(xi, yi, xi, yi, true);
  ics2pcs(xi, yi, x, y);
  // The picture test uses the distorted position, the one that a real image pixel has.
  if (!check_in_picture || InPicture(x, y)) {
    ok = true;
    return;
  }
  x = y = 0.0;
  ok = false;
}

void PerspectiveCamera::ProjectPCS(const vm::Vector3& P, double& x, double& y) const {
  double depth;
  bool ok;
  ProjectPCS(P, x, y, depth, ok, false);
  // With the picture test off, the focal plane is the only way to get here with ok false.
  if (!ok) logging::Message(logging::Warning, "MetaCamera::ProjectPCS(p,x,y): division by zero");
}

bool PerspectiveCamera::InPicture(double x, double y) const {
  // Pixel centres lie on whole numbers, so for width 720 x = 719 is inside and 719.4 is not. NaN
  // fails the comparisons and counts as outside.
  return x >= 0.0 && x <= static_cast<double>(m_width) - 1.0 && y >= 0.0 &&
         y <= static_cast<double>(m_height) - 1.0;
}

bool PerspectiveCamera::InFront(const vm::Vector3& P) const {
  vm::Vector3 d;
  d.Sub(P, m_C);
  return d * m_A > 0.0;
}

void PerspectiveCamera::WorldTransformation(vm::Matrix4& M) const {
  M.Identity();
  const vm::Vector3 h0 = H0();
  const vm::Vector3 v0 = V0();
  for (unsigned i = 0; i < 3; ++i) {
    M(i, 0) = h0[i];
    M(i, 1) = v0[i];
    M(i, 2) = m_A[i];
    M(i, 3) = m_C[i];
  }
}

void PerspectiveCamera::RelativeTransformation(vm::Matrix4& M) const {
  const vm::Vector3 h0 = H0();
  const vm::Vector3 v0 = V0();
  M.Identity();
  const vm::Vector3* rows[3] = {&h0, &v0, &m_A};
  for (unsigned i = 0; i < 3; ++i) {
    const vm::Vector3& r = *rows[i];
    M(i, 0) = r[0];
    M(i, 1) = r[1];
    M(i, 2) = r[2];
    // Makes C map to the origin: with A = (0, 0, 1) and C = (0, 0, 5) the entry is -5, and a point
    // at z = 8 gets depth 3. For orthonormal axes the result is the inverse of
    // WorldTransformation.
    M(i, 3) = -(r * m_C);
  }
}

vm::Vector3 PerspectiveCamera::WorldPosition(const vm::Vector3& p) const {
  const vm::Vector3 h0 = H0();
  const vm::Vector3 v0 = V0();
  vm::Vector3 w;
  for (unsigned i = 0; i < 3; ++i) w[i] = p[0] * h0[i] + p[1] * v0[i] + p[2] * m_A[i] + m_C[i];
  return w;
}

vm::Vector3 PerspectiveCamera::RelativePosition(const vm::Vector3& P) const {
  vm::Vector3 d;
  d.Sub(P, m_C);
  // Undoes WorldPosition for orthonormal axes. The results are in scene units, as no focal length
  // enters.
  return vm::Vector3(H0() * d, V0() * d, m_A * d);
}

void PerspectiveCamera::GetRadialDistortionParameters(RadialDistortionParameters* out) const {
  if (!out) return;
  ics2pcs(CenterPointX(), CenterPointY(), out->centre_x, out->centre_y);
  const bool mm = m_rd_dim == RD_DIM_MM;
  // A pixel size of 1 leaves radii in pixels, matching the choice of unit in ApplyDistortion.
  out->pixel_size_x = mm ? m_psx : 1.0;
  out->pixel_size_y = mm ? m_psy : 1.0;
  out->coefficients = m_rd_coefficients;
  out->scale = 1.0;
  out->factor_function = m_rd_function;
}

const char* PerspectiveCamera::GetDefaultCamera(double* pixel_aspect, double* image_aspect,
                                                double* fps, unsigned int width,
                                                unsigned int height) {
  for (const DefaultCamera& row : s_default_cameras) {
    // Table order decides between formats of equal size: 720 x 576 fits both PAL rows and gives
    // the 4:3 one.
    if (row.width != width || row.height != height) continue;
    if (pixel_aspect) *pixel_aspect = row.GetPixelAspectRatio();
    if (image_aspect) *image_aspect = row.image_aspect;
    if (fps) *fps = row.fps;
    return row.name;
  }
  // An unlisted size is taken to have square pixels: 800 x 600 gives pixel aspect 1 and image
  // aspect 1.333.
  if (pixel_aspect) *pixel_aspect = 1.0;
  if (image_aspect)
    *image_aspect = (width != 0 && height != 0) ? static_cast<double>(width) / height : 1.0;
  if (fps) *fps = 25.0;
  return nullptr;
}
