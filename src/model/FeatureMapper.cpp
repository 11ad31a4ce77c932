/*
 * Turns pixel positions into viewing directions and back, and projects world points into a frame.
 * Spherical input first becomes a unit direction through a per-thread memo; projection places that
 * direction one unit from the projection centre, while the Cartesian conversion scales it by the
 * stored radius. The overloads on point objects take their numbers from the plain-value functions.
 * Both cameras are filled in the constructor and only read afterwards.
 */
#include "model/FeatureMapper.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Logging.h"

namespace {

// Unit direction of (azimuth a, elevation e).
vm::Vector3 compute_sphere_direction(double a, double e) {
  // The horizontal part (sin a, cos a) has length 1, so a height of -tan e gives elevation e once
  // normalised. For a = 0 and e = 45 degrees, (0, -1, 1) becomes about (0, -0.707, 0.707), from
  // which SphericalCoordinates would get the same angles back.
  vm::Vector3 u(std::sin(a), -std::tan(e), std::cos(a));
  u.Normalize();
  return u;
}

// The unit directions of recently seen angle pairs, per thread: a rotating camera's directions are
// converted again in every frame that observes them (projection, error measure), and the three
// trigonometric calls cost several times a lookup. Keyed by the exact bits of both angles, so a
// hit returns what the computation gives; a slot holds the last pair that hashed to it.
class DirectionMemo {
 public:
  const vm::Vector3& Get(double a, double e) {
    const uint64_t ka = std::bit_cast<uint64_t>(a), ke = std::bit_cast<uint64_t>(e);
    // Multiplying ke first keeps pairs with two equal angles from all cancelling to 0 in the
    // exclusive or. The shift by 64 - 12 = 52 keeps the top bits, where the multiplication gathers
    // the influence of the lower ones, and gives an index from 0 to 4095.
    const uint64_t h = (ka ^ (ke * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
    Slot& slot = m_slots[h >> (64 - kBits)];
    // An empty slot has the key bits of (0.0, 0.0), so without the used test that pair would be
    // answered with a direction never computed.
    if (!slot.used || slot.ka != ka || slot.ke != ke) {
      slot.u = compute_sphere_direction(a, e);
      slot.ka = ka;
      slot.ke = ke;
      slot.used = true;
    }
    return slot.u;
  }

 private:
  static constexpr unsigned kBits = 12;  // 4096 slots, about 190 kB
  struct Slot {
    uint64_t ka = 0, ke = 0;
    vm::Vector3 u;
    bool used = false;
  };
  std::vector<Slot> m_slots = std::vector<Slot>(std::size_t{1} << kBits);
};

vm::Vector3 sphere_direction(const vm::Vector3& p) {
  thread_local DirectionMemo memo;
  return memo.Get(p[0], p[1]);
}

}  // namespace

FeatureMapper::FeatureMapper(const PerspectiveCamera& camera) {
  m_camera.SetCamera(camera, false);
  m_camera_undistorted.SetCamera(camera, false);
  m_camera_undistorted.SetRadialDistortion(0.0, 0.0, camera.RdDim(),
                                           camera.RadialDistortionFactorFunction());
}

void FeatureMapper::MapOnSphere(const FeaturePoint2D& p, FeaturePoint3D* out,
                                bool undistorted) const {
  const vm::Vector3 s = SphericalCoordinates(p, undistorted);
  *out = FeaturePoint3D(s[0], s[1], s[2], FeaturePoint3D::eSpherical);
}

vm::Vector3 FeatureMapper::SphericalCoordinates(const FeaturePoint2D& p, bool undistorted) const {
  const PerspectiveCamera& camera = Camera(undistorted);
  const vm::Vector3 d = camera.LineOfSight(p.GetX(), p.GetY());
  const double azimuth = std::atan2(d[0], d[2]);
  const double elevation = std::asin(-d[1] / d.Length());
  const double radius = 5.0 * camera.FocalLength();
  return vm::Vector3(azimuth, elevation, radius);
}

bool FeatureMapper::MapFromSphere(const SharedPtr<FeaturePoint3D>& p, FeaturePoint2D* out,
                                  bool undistorted) const {
  double x, y;
  if (!MapFromSphere(*p, &x, &y, undistorted)) return false;
  out->Set(x, y);
  out->SetFeaturePoint3D(p);
  return true;
}

bool FeatureMapper::MapFromSphere(const FeaturePoint3D& p, double* x, double* y,
                                  bool undistorted) const {
  if (m_camera.Width() == 0 || m_camera.Height() == 0) {
    logging::Message(logging::Warning,
                     "FeatureMapper::MapSphere: 3D->2D, camera parameter not set!");
    return false;
  }
  const PerspectiveCamera& camera = Camera(undistorted);
  vm::Vector3 P;
  // The radius p[2] plays no part here: all points on one ray project to the same position, so one
  // unit from the centre is enough.
  P.Add(camera.C(), sphere_direction(p));
  double depth;
  bool ok;
  camera.ProjectPCS(P, *x, *y, depth, ok, !undistorted);
  if (!ok || depth <= 0.0) {
    camera.ProjectPCS(P, *x, *y, depth, ok, false);
    logging::Message(logging::Debug,
                     "FeatureMapper::MapSphere: 3D->2D succ. %d, xu=%f, yu=%f, Pz %f, 3d id %d", 0,
                     *x, *y, depth, static_cast<int>(p.GetIdent()));
    logging::Message(logging::Debug, "k3=%e, k5=%e\n", camera.RadialDistortionK3(),
                     camera.RadialDistortionK5());
    return false;
  }
  return true;
}

FeatureMapper::Placed FeatureMapper::ProjectCartesian(const vm::Vector3& P, double* x, double* y,
                                                      bool undistorted) const {
  if (m_camera.Width() == 0 || m_camera.Height() == 0) {
    logging::Message(logging::Warning, "FeatureMapper::MapCartesian: camera parameter not set!");
    return Placed::kNone;
  }
  double u, v, depth;
  bool ok;
  m_camera.ProjectPCS(P, u, v, depth, ok, true);
  if (!ok || depth <= 0.0) return Placed::kNone;
  // The test above uses the distorted camera in both modes. This second projection can still fail,
  // and then the result is kFailed with u and v handed on; in distorted mode ok is still true from
  // above.
  if (undistorted) m_camera_undistorted.ProjectPCS(P, u, v, depth, ok, true);
  *x = u;
  *y = v;
  return ok ? Placed::kOk : Placed::kFailed;
}

bool FeatureMapper::MapCartesian(const SharedPtr<FeaturePoint3D>& p, FeaturePoint2D* out,
                                 bool undistorted) const {
  double x, y;
  const Placed placed = ProjectCartesian(*p, &x, &y, undistorted);
  if (placed == Placed::kNone) return false;
  out->Set(x, y);
  out->SetFeaturePoint3D(p);
  return placed == Placed::kOk;
}

bool FeatureMapper::MapCartesian(const FeaturePoint3D& p, double* x, double* y,
                                 bool undistorted) const {
  return ProjectCartesian(p, x, y, undistorted) == Placed::kOk;
}

void FeatureMapper::ToCartesian(const FeaturePoint3D& p, FeaturePoint3D* out) const {
  if (p.GetCoordSystemType() == FeaturePoint3D::eCartesian) return;
  if (out == nullptr) {
    logging::Message(logging::Warning, "FeatureMapper::ToCartesian: destination NULL");
    return;
  }
  // The position is complete before *out is written, so p and *out may be the same point. The
  // assignment also brings the new point's ident -1, empty flags and unit covariance.
  const vm::Vector3 X = CartesianPosition(p);
  *out = FeaturePoint3D(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
}

vm::Vector3 FeatureMapper::CartesianPosition(const FeaturePoint3D& p) const {
  if (p.GetCoordSystemType() == FeaturePoint3D::eCartesian) return p;
  vm::Vector3 X;
  // With the centre at (1, 2, 3), the spherical point (0, 0, 10) has direction (0, 0, 1) and lands
  // at (1, 2, 13).
  X.Scale(sphere_direction(p), p[2]);
  X.Add(X, m_camera.C());
  return X;
}
