#include "render/KVRElementRender_SW.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "core/Atomic.h"
#include "render/KVRDrawItemList.h"
#include "render/KVRDrawItem_Line.h"
#include "render/KVRDrawItem_Marker.h"
#include "render/KVRDrawItem_SpanSeg.h"
#include "render/KVRDrawItem_TexSpanSeg.h"
#include "render/KVRTexture.h"

namespace {

constexpr double kFar = 1 << 30;        // sub-samples
constexpr double kMaxRadius = 1 << 20;  // sub-samples

bool finite(const vm::Vector3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// v clamped to [lo, hi]; NaN gives lo.
double clamp(double v, double lo, double hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// Half away from zero.
long round_half_away(double v) { return static_cast<long>(v < 0 ? v - 0.5 : v + 0.5); }

// Opacity in sixteenths of a transparent alpha byte.
unsigned opacity_of(unsigned colour) {
  const unsigned b = colour >> 28;
  return b == 0 ? 1 : b;
}

// The colour word of a line: opaque for alpha 0xFF, else transparent lanes.
unsigned long long gen_color(unsigned colour) {
  if ((colour >> 24) == 0xFF) return colour & 0xFFFFFF;
  const unsigned long long b = opacity_of(colour);
  return (0x400 | b) << 48 | ((((colour >> 16) & 0xFF) * b) >> 3) << 32 |
         ((((colour >> 8) & 0xFF) * b) >> 3) << 16 | (((colour & 0xFF) * b) >> 3);
}

// The colour word of a lit polygon: channels times `light`, truncated.
unsigned long long gen_color(unsigned colour, double light) {
  const unsigned r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, bl = colour & 0xFF;
  if ((colour >> 24) == 0xFF) {
    return static_cast<unsigned long long>(r * light) << 16 |
           static_cast<unsigned long long>(g * light) << 8 |
           static_cast<unsigned long long>(bl * light);
  }
  const unsigned long long b = opacity_of(colour);
  const double f = light * b * 0.125;
  return (0x400 | b) << 48 | static_cast<unsigned long long>(r * f) << 32 |
         static_cast<unsigned long long>(g * f) << 16 | static_cast<unsigned long long>(bl * f);
}

// x and depth of an edge at row 0 and their change per row.
struct Edge {
  double x0, dxdy, d0, dddy;
};

Edge poly_edge_params(const vm::Vector3& p, const vm::Vector3& q) {
  const double dy = q[1] - p[1];
  Edge e;
  e.dxdy = (q[0] - p[0]) / dy;
  e.dddy = (q[2] - p[2]) / dy;
  e.x0 = p[0] - p[1] * e.dxdy;
  e.d0 = p[2] - p[1] * e.dddy;
  return e;
}

// The texture planes of a polygon through p0, p1, p2 (camera space) with texture coordinates t:
// (U.x x + U.y y + U.z) / depth at sub-sample (x, y) is u in texels x 2^18, V likewise. u is the
// linear function a with a . p_i = u_i, which the plane's points share; on screen a . p becomes
// (a.x x + a.y y + a . (-offset.x, -offset.y, factor)) / depth. False when p0, p1 and p2 are in
// line with the eye (no such function) or the planes are not finite: the polygon is then drawn
// without its texture.
bool texture_planes(vm::Vector3& U, vm::Vector3& V, const vm::Vector3* p, const vm::Vector2* t,
                    const KVRTexture& texture, const KVRRenderParameters& parameters) {
  // Inverse of the matrix with rows p0, p1, p2: its columns are the rows' cross products / det.
  vm::Vector3 c0, c1, c2;
  c0.CrossProduct(p[1], p[2]);
  c1.CrossProduct(p[2], p[0]);
  c2.CrossProduct(p[0], p[1]);
  const double det = p[0] * c0;
  const double size = std::sqrt((p[0] * p[0]) * (p[1] * p[1]) * (p[2] * p[2]));
  if (!(std::fabs(det) > 1e-12 * size)) return false;
  const vm::Vector3 au = (c0 * t[0][0] + c1 * t[1][0] + c2 * t[2][0]) * (1 / det);
  const vm::Vector3 av = (c0 * t[0][1] + c1 * t[1][1] + c2 * t[2][1]) * (1 / det);
  const vm::Vector2& offset = parameters.Get2DOffset();
  const vm::Vector3 B(-offset[0], -offset[1], parameters.GetProjectionFactor());
  const double su = double(texture.GetWidth()) * (1 << TSS_PGM::kFractionBits);
  const double sv = double(texture.GetHeight()) * (1 << TSS_PGM::kFractionBits);
  U = vm::Vector3(au[0] * su, au[1] * su, (au * B) * su);
  V = vm::Vector3(av[0] * sv, av[1] * sv, (av * B) * sv);
  return finite(U) && finite(V);
}

}  // namespace

KVRElementRender_SW::KVRElementRender_SW(KVRDrawItemList* list,
                                         const KVRRenderParameters& parameters,
                                         long volatile* counter)
    : m_list(list), m_parameters(parameters), m_counter(counter) {}

bool KVRElementRender_SW::CheckAndProceed() {
  if (m_claimed < m_visited) m_claimed = js::atomic_increment(m_counter);
  return m_visited++ == m_claimed;
}

void KVRElementRender_SW::RenderMarker(const vm::Vector3& p, KVRMarkerType type, double size,
                                       unsigned colour, unsigned /*uid*/) {
  if (type > eCross || !finite(p) || !std::isfinite(size)) return;
  if (p[2] < m_parameters.GetMinZ()) return;
  vm::Vector3 q;
  m_parameters.Project_3D_2D(q, p);
  if (!std::isfinite(q[2])) return;
  // Clamped in double before converting: a centre that far off is dropped below whatever the
  // radius, which cannot exceed the largest target many times over.
  const long cx = round_half_away(clamp(q[0], -kFar, kFar));
  const long cy = round_half_away(clamp(q[1], -kFar, kFar));
  const long r = static_cast<long>(clamp(size * m_parameters.GetFSAA(), 0, kMaxRadius) + 0.5);
  if (cx + r < 0 || cy + r < 0 || cx - r >= long(m_parameters.GetSWidth()) ||
      cy - r >= long(m_parameters.GetSHeight()))
    return;
  void* at = m_list->AddBlock(sizeof(KVRDrawItem_Marker));
  if (at == nullptr) return;
  new (at)
      KVRDrawItem_Marker(cx, cy, static_cast<unsigned>(r), type, static_cast<float>(q[2]), colour);
}

void KVRElementRender_SW::RenderLine(const vm::Vector3& a, const vm::Vector3& b, double width,
                                     unsigned colour, unsigned /*uid*/) {
  if (!finite(a) || !finite(b) || !std::isfinite(width)) return;
  vm::Vector3 A, B;
  if (!m_parameters.ProjectLine(A, B, a, b)) return;
  if (!finite(A) || !finite(B)) return;
  if (B[1] < A[1]) std::swap(A, B);
  const unsigned long long word = gen_color(colour);
  const double dx = B[0] - A[0], dy = B[1] - A[1];
  const double len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 1e-4)) return;
  const double k = width * 0.5 * m_parameters.GetFSAA() / len;
  const double ox = k * dy, oy = k * std::fabs(dx);
  const double xmax = m_parameters.GetXMax();
  double top = std::max(0.0, A[1] - oy);
  double bottom = std::min(m_parameters.GetYMax(), B[1] + oy);
  if (!(top < bottom)) return;
  if (A[0] < B[0]) {
    // Rows above the left edge's crossing lie left of the target, rows below the right edge's
    // crossing right of it.
    const double rem = xmax - (A[0] - ox);
    if (B[0] + ox <= 0 || rem <= 0) return;
    if (A[0] - ox < 0) top = std::max(top, A[1] - oy - (A[0] + ox) * dy / dx);
    if (B[0] + ox > xmax) bottom = std::min(bottom, A[1] + oy + rem * dy / dx);
  } else if (A[0] > B[0]) {
    const double rem = xmax - (B[0] - ox);
    if (A[0] + ox <= 0 || rem <= 0) return;
    if (B[0] - ox < 0) bottom = std::min(bottom, A[1] + oy - (A[0] + ox) * dy / dx);
    if (A[0] + ox > xmax) top = std::max(top, B[1] - oy + rem * dy / dx);
  }
  const long sheight = m_parameters.GetSHeight();
  const long y0 = clamped_ceil(top, 0, sheight), y1 = clamped_ceil(bottom, 0, sheight);
  if (y1 <= y0) return;
  void* at = m_list->AddBlock(sizeof(KVRDrawItem_Line));
  if (at == nullptr) return;
  new (at) KVRDrawItem_Line(y0, y1, A, B, k, word);
}

void KVRElementRender_SW::RenderConvexPolygon(const vm::Vector3* points, long n, unsigned colour,
                                              unsigned /*uid*/, bool cull,
                                              const vm::Vector3* normal, const KVRTexture* texture,
                                              const vm::Vector2* tex_coords) {
  if (n < 3 || n > KVRRenderParameters::kMaxPolygonInput) return;
  for (long i = 0; i < n; ++i)
    if (!finite(points[i])) return;
  vm::Vector3 N;
  if (normal != nullptr) {
    if (!finite(*normal)) return;
    N = *normal;
  } else {
    N.CrossProduct(points[0] - points[1], points[1] - points[2]);
  }
  const bool back = N * points[1] >= 0;
  if (cull && back) return;

  vm::Vector3 v[KVRRenderParameters::kMaxPolygonOutput + 1];
  RectangleArea area;
  const long c = m_parameters.ProjectPolygon(area, v, points, n, back);
  if (c < 3) return;
  for (long i = 0; i < c; ++i)
    if (!finite(v[i])) return;
  v[c] = v[0];

  // The depth is a plane over the projected vertices; its slope along a row comes from the
  // polygon's normal in (x, y, depth) (Newell's sums), which stays defined when the edges meet on
  // row 0, where the edges alone give no slope.
  double nx = 0, nz = 0;
  for (long i = 0; i < c; ++i) {
    const vm::Vector3 &p = v[i], &q = v[i + 1];
    nx += (p[1] - q[1]) * (p[2] + q[2]);
    nz += (p[0] - q[0]) * (p[1] + q[1]);
  }
  if (!(std::fabs(nz) > 0)) return;  // no area
  const double depth_slope = -nx / nz;
  if (!std::isfinite(depth_slope)) return;

  vm::Vector3 U, V;
  const bool textured = texture != nullptr && tex_coords != nullptr &&
                        texture->GetData() != nullptr &&
                        texture_planes(U, V, points, tex_coords, *texture, m_parameters);

  const unsigned long long word = (colour >> 24) == 0
                                      ? static_cast<unsigned long long>(colour | 0xFF000000u)
                                      : gen_color(colour, m_parameters.GetIllumination(N, back));

  // Scan the rows of `area`: the left chain runs forward from the top vertex, the right chain
  // backward; both end at the bottom vertex.
  const long sheight = m_parameters.GetSHeight();
  const long y_end = area.GetY0() + long(area.GetHeight());
  long li = 0, ri = c;
  long left_next = area.GetY0(), right_next = area.GetY0();
  Edge left{}, right{};
  for (long y = area.GetY0(); y < y_end;) {
    if (y == left_next) {
      while (li < c && std::ceil(v[li][1]) <= y) ++li;
      left_next = clamped_ceil(v[li][1], y + 1, sheight);
      left = poly_edge_params(v[li - 1], v[li]);
    }
    if (y == right_next) {
      while (ri > 0 && std::ceil(v[ri][1]) <= y) --ri;
      right_next = clamped_ceil(v[ri][1], y + 1, sheight);
      right = poly_edge_params(v[ri + 1], v[ri]);
    }
    const long end = std::min(sheight, std::min(left_next, right_next));
    const vm::Vector4 edges(left.x0, left.d0, right.x0, right.d0);
    const vm::Vector4 increments(left.dxdy, left.dddy, right.dxdy, right.dddy);
    if (textured) {
      void* at = m_list->AddBlock(sizeof(KVRDrawItem_TexSpanSeg));
      if (at != nullptr)
        new (at)
            KVRDrawItem_TexSpanSeg(y, end, edges, increments, depth_slope, word, U, V, texture);
    } else {
      void* at = m_list->AddBlock(sizeof(KVRDrawItem_SpanSeg));
      if (at != nullptr) new (at) KVRDrawItem_SpanSeg(y, end, edges, increments, depth_slope, word);
    }
    y = end;
  }
}
