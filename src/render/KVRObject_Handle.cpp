#include "render/KVRObject_Handle.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/UIDManager.h"
#include "render/KVRElementRender.h"
#include "render/KVRObject_Scene.h"
#include "render/KVRShapeGenerators.h"
#include "render/LocalColor.h"

namespace {

// Depth values grow with the focal length, so the handle, drawn under this factor, lies in front
// of the scene; its camera-space extent shrinks by the same factor, keeping its on-screen size.
constexpr double kFocalFactor = 256.0;

constexpr unsigned kRingsAndSpheres = 0x7E;
constexpr unsigned kBoxes = 0x380;  // the one-axis boxes 7-9
constexpr unsigned kArrows = 0xFC000;
constexpr unsigned kGrey = 0xFFC0C0C0;

struct Part {
  int x, y, z;  // direction in the handle's axes
  unsigned colour;
};

// Parts 1 to 19; part 0 has no geometry.
constexpr Part kParts[KVRObject_Handle::kNumParts] = {
    {0, 0, 0, 0},
    // rings about X, Y, Z
    {1, 0, 0, 0xFFFF0000},
    {0, 1, 0, 0xFF00FF00},
    {0, 0, 1, 0xFF0000FF},
    // spheres on Z, Y, X
    {0, 0, 1, 0xFFFFFF00},
    {0, 1, 0, 0xFFFF00FF},
    {1, 0, 0, 0xFF00FFFF},
    // boxes
    {1, 0, 0, 0xFFFF0000},
    {0, 1, 0, 0xFF00FF00},
    {0, 0, 1, 0xFF0000FF},
    {1, 1, 0, 0xFFFFFF00},
    {1, 0, 1, 0xFFFF00FF},
    {0, 1, 1, 0xFF00FFFF},
    {1, 1, 1, kGrey},
    // arrows
    {1, 0, 0, 0xFFFF0000},
    {0, 1, 0, 0xFF00FF00},
    {0, 0, 1, 0xFF0000FF},
    {1, 1, 0, 0xFFFFFF00},
    {1, 0, 1, 0xFFFF00FF},
    {0, 1, 1, 0xFF00FFFF},
};

// The frame of one part: column 2 along the direction (x, y, z) (components -1, 0 or 1) in the
// axes' rows, `scale` long, the origin moved `offset` times column 2 along it.
void SetZDir(vm::Matrix34& frame, const vm::Matrix3& axes, const vm::Vector3& origin, long x,
             long y, long z, double scale, double offset) {
  const double sx = x < 0 ? -scale : scale, sy = y < 0 ? -scale : scale,
               sz = z < 0 ? -scale : scale;
  const vm::Vector3 ax = axes[0] * sx, ay = axes[1] * sy, az = axes[2] * sz;
  const long k = std::labs(x) + 2 * std::labs(y) + 4 * std::labs(z) - 1;
  constexpr double kHalfRoot2 = 0.7071067811865476;
  vm::Vector3 c0, c1, c2;
  const auto columns = [&](const vm::Vector3& z_axis, const vm::Vector3& x_axis,
                           const vm::Vector3& y_axis) {
    c2 = z_axis;
    c0 = x_axis;
    c1 = y_axis;
  };
  switch (k) {
    case 0:
      columns(ax, ay, az);
      break;
    case 1:
      columns(ay, az, ax);
      break;
    case 2:
      columns((ax + ay) * kHalfRoot2, az, (ax - ay) * kHalfRoot2);
      break;
    case 3:
      columns(az, ax, ay);
      break;
    case 4:
      columns((ax + az) * kHalfRoot2, ay, (az - ax) * kHalfRoot2);
      break;
    case 5:
      columns((ay + az) * kHalfRoot2, ax, (ay - az) * kHalfRoot2);
      break;
    default: {
      c2 = (ax + ay + az) * 0.5773502691896257;
      // E and D x E get the root-mean-square length of the three axes.
      const double mean_square = 0.3333333333333333 * (ax * ax + ay * ay + az * az);
      const auto rescaled = [mean_square](const vm::Vector3& v) -> vm::Vector3 {
        const double l2 = v * v;
        if (!(l2 > 0)) return v;
        return v * std::sqrt(mean_square / l2);
      };
      vm::Vector3 e;
      e.CrossProduct(c2, ax);
      c0 = rescaled(e);
      vm::Vector3 f;
      f.CrossProduct(c2, c0);
      c1 = rescaled(f);
      break;
    }
  }
  // An odd number of flipped axes would mirror the frame and turn the generators' back-face tests
  // round.
  if (k < 6 && sx * sy * sz < 0) std::swap(c0, c1);
  frame.SetColumn(0, c0);
  frame.SetColumn(1, c1);
  frame.SetColumn(2, c2);
  frame.SetColumn(3, origin + c2 * offset);
}

// A circle of `segments` lines around `centre` parallel to the image plane.
void Render_Circle(KVRElementRender& render, const vm::Vector3& centre, unsigned int colour,
                   unsigned int uid, double radius, double width, unsigned int segments) {
  const double step = 2 * M_PI / segments, cs = std::cos(step), sn = std::sin(step);
  double px = radius, py = 0;
  for (unsigned i = 0; i < segments; ++i) {
    const double qx = cs * px + sn * py, qy = cs * py - sn * px;
    render.RenderLine(centre + vm::Vector3(px, py, 0), centre + vm::Vector3(qx, qy, 0), width,
                      colour, uid);
    px = qx;
    py = qy;
  }
}

// Fills a piece of the ring and draws its lines when it faces the eye.
struct RingPiece {
  KVRElementRender& render;
  unsigned fill, line, uid;

  // `lines` holds pairs of points.
  void Draw(const vm::Vector3* p, long n, const vm::Vector3* lines, int num_lines) const {
    vm::Vector3 normal;
    poly_normal(normal, p);
    if (!(normal * p[0] < 0)) return;
    if (fill != 0) render.RenderConvexPolygon(p, n, fill, uid, true, &normal, nullptr, nullptr);
    if (line == 0) return;
    for (int i = 0; i < num_lines; ++i)
      render.RenderLine(lines[2 * i], lines[2 * i + 1], 1.0, line, uid);
  }
};

// A rotation ring about column 2 of `frame`: a band `width` wide at unit radius in the plane of
// columns 0 and 1 around column 3, in four quarters of `steps` steps, tapering to a tip at each
// quarter's ends.
void Render_Ring(KVRElementRender& render, const vm::Matrix34& frame, const LocalColor& colour,
                 unsigned int uid, double width, unsigned int steps) {
  const vm::Vector3 col0 = frame.GetColumn(0), col1 = frame.GetColumn(1);
  const vm::Vector3 Z = frame.GetColumn(2), q = frame.GetColumn(3);
  const vm::Vector3 U[4] = {col0, col1, col0 * -1.0, col1 * -1.0};
  const vm::Vector3 V[4] = {col1, col0 * -1.0, col1 * -1.0, col0};
  const double a = std::atan(width / 2);
  const double delta = (M_PI / 2 - 2 * a) / steps;
  const double cd = std::cos(delta) - 1, sd = std::sin(delta);
  double c = 1, s = -width / 2;
  const RingPiece piece{render, colour.GetSFCol(),
                        colour.GetWFCol() != 0 ? colour.GetWFCol() : colour.GetSFCol(), uid};
  const vm::Vector3 half = Z * (width / 2);

  vm::Vector3 upper[4], lower[4];
  for (int j = 0; j < 4; ++j) {
    const vm::Vector3 p1 = q + U[j];
    upper[j] = p1 + V[j] * s + half;
    lower[j] = p1 + V[j] * s - half;
    const vm::Vector3 t[3] = {p1, upper[j], lower[j]};
    const vm::Vector3 l[2] = {p1, upper[j]};
    piece.Draw(t, 3, l, 1);
  }
  for (unsigned step = 0; step < steps; ++step) {
    const double dc = cd * c + sd * s, ds = cd * s - sd * c;
    for (int j = 0; j < 4; ++j) {
      const vm::Vector3 D = U[j] * dc + V[j] * ds;
      const vm::Vector3 quad[4] = {lower[j], upper[j], upper[j] + D, lower[j] + D};
      const vm::Vector3 l[4] = {upper[j], upper[j] + D, lower[j] + D, lower[j]};
      piece.Draw(quad, 4, l, 2);
      upper[j] = upper[j] + D;
      lower[j] = lower[j] + D;
    }
    c += dc;
    s += ds;
  }
  for (int j = 0; j < 4; ++j) {
    const vm::Vector3 tip = q - V[j];
    const vm::Vector3 t[3] = {tip, lower[j], upper[j]};
    const vm::Vector3 l[2] = {tip, lower[j]};
    piece.Draw(t, 3, l, 1);
  }
}

// A box through Render_Cuboid: `size` (or a unit cube), centred on the frame's origin or starting
// there.
void Render_Cube(KVRElementRender& render, const vm::Matrix34& frame, const LocalColor& colour,
                 unsigned int uid, bool centred, const vm::Vector3* size) {
  const vm::Vector3 s = size != nullptr ? *size : vm::Vector3(1, 1, 1);
  const vm::Vector3 corner = centred ? s * -0.5 : vm::Vector3(0, 0, 0);
  Render_Cuboid(render, frame, colour, uid, corner, s);
}

}  // namespace

KVRObject_Handle::KVRObject_Handle() : KVRObject(eHandle) {
  SetHandlePresence(true, true, true);
  for (unsigned& uid : m_partUID) uid = g_uid_data_base.AllocUID(this, 0);
}

KVRObject_Handle::~KVRObject_Handle() {
  for (const unsigned uid : m_partUID) g_uid_data_base.FreeUID(uid);
}

void KVRObject_Handle::SetHandlePresence(bool rotate, bool scale, bool move) {
  m_presence = (rotate ? 0xEu : 0u) | (scale ? 0x2380u : 0u) | (move ? 0x1C000u : 0u);
}

int KVRObject_Handle::GetPart(unsigned int uid) const {
  m_highlight = 0;
  for (int i = 0; i < kNumParts; ++i) {
    if (m_partUID[i] == uid) {
      m_highlight = 1u << i;
      return i;
    }
  }
  return 0;
}

void KVRObject_Handle::Render(KVRElementRender& render, const vm::Matrix34& m) const {
  if (m_presence == 0) return;
  const auto* scene = dynamic_cast<const KVRObject_Scene*>(GetRoot());
  if (scene == nullptr) return;
  const auto* selected =
      dynamic_cast<const KVRObject*>(g_uid_data_base.GetConstPointer(scene->GetSelected()));
  if (selected == nullptr || selected->GetHiddenState()) return;

  render.ApplyFocalLengthFactor(kFocalFactor);
  vm::Matrix34 h = m;
  h(0, 3) *= 1 / kFocalFactor;
  h(1, 3) *= 1 / kFocalFactor;
  const double S = m_size / render.GetScale(h(2, 3));
  // The handle's own axes in camera space, unit length whatever the object's scale. A zero column
  // (an object scaled to nothing) stays zero.
  vm::Matrix3 axes;
  for (unsigned i = 0; i < 3; ++i) {
    vm::Vector3 column = h.GetColumn(i);
    const double length = column.Length();
    if (length > 0) column = column * (1 / length);
    for (unsigned j = 0; j < 3; ++j) axes(i, j) = column[j];
  }
  const vm::Vector3 o = h.GetColumn(3);
  const vm::Vector3 X = axes[0], Y = axes[1], Z = axes[2];

  const double L = (m_presence & kArrows) != 0 ? 1.2 * S : S;
  render.RenderLine(o, o + X * L, 1.5, 0xFFFF0000, 0);
  render.RenderLine(o, o + Y * L, 1.5, 0xFF00FF00, 0);
  render.RenderLine(o, o + Z * L, 1.5, 0xFF0000FF, 0);
  if ((m_presence & kBoxes) != 0)
    render.RenderLine(o, o + (X + Y + Z) * (0.692820324 * S), 1.5, kGrey, 0);
  if ((m_presence & kRingsAndSpheres) != 0) Render_Circle(render, o, kGrey, GetUID(), S, 1.0, 96);

  const vm::Vector3 box_size(0.1, 0.1, 0.2);
  for (int i = 1; i < kNumParts; ++i) {
    if ((m_presence & (1u << i)) == 0) continue;
    LocalColor colour(0, 0);
    colour.SetColor(kParts[i].colour, (m_highlight & (1u << i)) != 0);
    const Part& p = kParts[i];
    vm::Matrix34 frame;
    if (i <= 3) {
      SetZDir(frame, axes, o, p.x, p.y, p.z, S, 0.0);
      Render_Ring(render, frame, colour, m_partUID[i], 0.1, 12);
    } else if (i <= 6) {
      // On the end of the axis that faces the camera.
      const double axis_z = (X * p.x + Y * p.y + Z * p.z)[2];
      const long sign = axis_z < 0 ? 1 : -1;
      SetZDir(frame, axes, o, sign * p.x, sign * p.y, sign * p.z, S, 1.0);
      Render_Sphere(render, frame, colour, m_partUID[i], 0.11, 1);
    } else if (i <= 13) {
      SetZDir(frame, axes, o, p.x, p.y, p.z, S, 0.75);
      Render_Cube(render, frame, colour, m_partUID[i], true, &box_size);
    } else {
      SetZDir(frame, axes, o, -p.x, -p.y, -p.z, 0.3 * S, -5.0);
      Render_Cone(render, frame, colour, m_partUID[i], 0.25, 1.0, 8, 0);
    }
  }
  render.ApplyFocalLengthFactor(1 / kFocalFactor);
}
