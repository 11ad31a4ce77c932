/*
 * Turns shape parameters into polygon and line calls on the renderer. The shapes place their
 * corners in camera space with M, drop faces whose normal does not point towards the camera at the
 * origin, fill the rest in the surface colour and outline them in the wireframe colour; a colour
 * of 0 leaves that part out. An edge shared by two visible faces is drawn by one of them, and the
 * bookkeeping for this relies on the order and winding of the faces. Spheres come from an
 * icosahedron refined in local space, the other shapes from steps along circles or box edges.
 */
#include "render/KVRShapeGenerators.h"

#include <algorithm>
#include <cmath>

#include "render/KVRElementRender.h"
#include "render/LocalColor.h"

namespace {

constexpr double kLineWidth = 1.0;  // output pixels
// Marks a free slot; it lies above the largest vertex index, 40961.
constexpr uint16_t kNoPair = 0xFFFF;
constexpr long kPairSlots =
    8;  // no vertex of the subdivided icosahedron has more than 6 neighbours

// The icosahedron of level 0, φ = (1 + √5) / 2.
constexpr double kPhi = 1.618033988749895;
// All twelve have length sqrt(1 + φ * φ), about 1.902; build_sphere scales them to the radius
// before use.
const double kIcoVertices[12][3] = {{-1, 0, kPhi}, {-kPhi, 1, 0},  {-1, 0, -kPhi}, {1, 0, -kPhi},
                                    {kPhi, -1, 0}, {1, 0, kPhi},   {0, kPhi, 1},   {0, kPhi, -1},
                                    {kPhi, 1, 0},  {-kPhi, -1, 0}, {0, -kPhi, -1}, {0, -kPhi, 1}};
// Wound so that poly_normal points outwards; neighbouring faces run their common edge in opposite
// directions. Refinement keeps this winding, and the culling in Render_Sphere depends on it.
const uint16_t kIcoFaces[20][3] = {{0, 6, 1},   {1, 6, 7},  {1, 7, 2},  {2, 7, 3},  {7, 8, 3},
                                   {3, 8, 4},   {4, 8, 5},  {5, 8, 6},  {5, 6, 0},  {6, 8, 7},
                                   {0, 1, 9},   {1, 2, 9},  {2, 10, 9}, {2, 3, 10}, {3, 4, 10},
                                   {4, 11, 10}, {4, 5, 11}, {0, 11, 5}, {0, 9, 11}, {9, 10, 11}};

vm::Vector3 map_point(const vm::Matrix34& M, const vm::Vector3& p) {
  vm::Vector3 q;
  q.MulEx(M, p);
  return q;
}

unsigned clamp_segments(unsigned n) { return std::clamp(n, kMinShapeSegments, kMaxShapeSegments); }

void fill_face(KVRElementRender& r, const vm::Vector3* p, long n, const vm::Vector3& normal,
               unsigned colour, unsigned uid) {
  if (colour != 0) r.RenderConvexPolygon(p, n, colour, uid, true, &normal, nullptr, nullptr);
}

void scale_to_radius(vm::Vector3* v, long n, double radius) {
  for (long i = 0; i < n; ++i) v[i] *= radius / v[i].Length();
}

}  // namespace

// Uses the first three corners only, so they must not lie on one line. The result is not of unit
// length; the culling tests here need just its sign against a corner.
void poly_normal(vm::Vector3& n, const vm::Vector3* v) { n.CrossProduct(v[0] - v[1], v[1] - v[2]); }

void Render_Cuboid(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                   const vm::Vector3& corner, const vm::Vector3& size) {
  const vm::Vector3 v0 = map_point(M, corner);
  const vm::Vector3 e[3] = {M.GetColumn(0) * size[0], M.GetColumn(1) * size[1],
                            M.GetColumn(2) * size[2]};
  vm::Vector3 V[8];
  // Bit k of the index adds box edge k: vertex 5, binary 101, is the corner plus edges 0 and 2.
  // The face table is written for this numbering.
  for (unsigned i = 0; i < 8; ++i) {
    V[i] = v0;
    for (unsigned k = 0; k < 3; ++k)
      if (i & (1u << k)) V[i] += e[k];
  }
  static const unsigned kFaces[6][4] = {{0, 2, 3, 1}, {0, 1, 5, 4}, {0, 4, 6, 2},
                                        {7, 5, 1, 3}, {7, 3, 2, 6}, {7, 6, 4, 5}};
  // done[q][p]: the edge p-q was drawn by a face that ran it from p to q; a neighbouring face runs
  // it the other way round.
  bool done[8][8] = {};
  const unsigned wire = c.GetWFCol();
  for (const auto& f : kFaces) {
    const vm::Vector3 p[4] = {V[f[0]], V[f[1]], V[f[2]], V[f[3]]};
    vm::Vector3 n;
    poly_normal(n, p);
    // Written as a negation so that faces seen edge-on and NaN normals are dropped too.
    if (!(n * p[0] < 0)) continue;
    fill_face(r, p, 4, n, c.GetSFCol(), uid);
    if (wire == 0) continue;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned a = f[k], b = f[(k + 1) % 4];
      if (done[a][b]) continue;
      r.RenderLine(V[a], V[b], kLineWidth, wire, uid);
      // Marks the opposite direction, which is how the neighbour meets the edge: the first face
      // draws 0 to 2 and sets done[2][0], so the third face, running from 2 to 0, skips it.
      done[b][a] = true;
    }
  }
}

// The tip sits at the local origin and the base circle at `height` along axis c. The base is
// handled first, because the sides draw the rim only when the base is hidden.
void Render_Cone(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                 double radius, double height, unsigned segments, unsigned orientation) {
  const unsigned n = clamp_segments(segments);
  const unsigned o = orientation % 6;
  const vm::Vector3 A = M.GetColumn(o % 3), O = M.GetColumn(3);
  vm::Vector3 B = M.GetColumn((o + 1) % 3), Z = M.GetColumn((o + 2) % 3) * height;
  // B and Z are turned together, which amounts to half a turn about A. Turning Z alone would
  // mirror the cone and make its faces wind inwards.
  if (o > 2) {
    B.Negate();
    Z.Negate();
  }
  const vm::Vector3 Q = O + Z;
  vm::Vector3 P[kMaxShapeSegments + 1];
  // One sine and cosine serve the whole circle, each point being the previous one rotated by a
  // step. Four segments give (r, 0), (0, r), (-r, 0), (0, -r) in terms of A and B.
  const double step = 2 * M_PI / n, cs = std::cos(step), sn = std::sin(step);
  double x = radius, y = 0;
  for (unsigned i = 0; i < n; ++i) {
    P[i] = Q + A * x + B * y;
    const double xn = cs * x - sn * y;  // towards B
    y = sn * x + cs * y;
    x = xn;
  }
  // The repeated first point lets edge i run to i + 1 without a wrap.
  P[n] = P[0];

  const unsigned fill = c.GetSFCol(), wire = c.GetWFCol();
  vm::Vector3 N;
  N.CrossProduct(A, B);
  const bool base_visible = N * Q < 0;
  if (base_visible) {
    fill_face(r, P, n, N, fill, uid);
    if (wire != 0)
      for (unsigned i = 0; i < n; ++i) r.RenderLine(P[i], P[i + 1], kLineWidth, wire, uid);
  }

  // Neighbouring sides share the line to the tip: a side leaves out the one its predecessor drew,
  // and the last side the one the first drew.
  bool previous_drew = false, first_drew = false;
  for (unsigned k = 0; k < n; ++k) {
    const vm::Vector3 t[3] = {O, P[k + 1], P[k]};
    vm::Vector3 tn;
    poly_normal(tn, t);
    if (!(tn * O < 0)) {
      // A culled side draws nothing, so the next visible one must draw their common line itself.
      previous_drew = false;
      continue;
    }
    fill_face(r, t, 3, tn, fill, uid);
    if (wire == 0) {
      previous_drew = false;
      continue;
    }
    // If sides 2 and 3 are the visible ones, side 2 draws the lines to points 3 and 2, and side 3
    // only the one to point 4. The last side ends at point 0, whose line side 0 drew if it was
    // visible.
    if (!(k == n - 1 && first_drew)) r.RenderLine(O, P[k + 1], kLineWidth, wire, uid);
    if (!previous_drew) r.RenderLine(O, P[k], kLineWidth, wire, uid);
    if (!base_visible) r.RenderLine(P[k + 1], P[k], kLineWidth, wire, uid);
    previous_drew = true;
    if (k == 0) first_drew = true;
  }
}

// The axis runs from the local origin along the full third axis column, so the height comes from
// M. Side lines are shared out as in Render_Cone, and the sides draw a rim only where its cap is
// hidden.
void Render_Cylinder(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                     double radius, unsigned segments, long orientation) {
  const unsigned n = clamp_segments(segments);
  // Works for negative values as well: -1 becomes 2 and 4 becomes 1. Flipped orientations thus
  // give the same cylinder as the plain ones.
  const unsigned o = static_cast<unsigned>((orientation % 3 + 3) % 3);
  const vm::Vector3 A = M.GetColumn(o), B = M.GetColumn((o + 1) % 3), Z = M.GetColumn((o + 2) % 3),
                    O = M.GetColumn(3), T = O + Z;
  vm::Vector3 bottom[kMaxShapeSegments + 1], top[kMaxShapeSegments + 1];
  const double step = 2 * M_PI / n, cs = std::cos(step), sn = std::sin(step);
  double x = radius, y = 0;
  for (unsigned i = 0; i < n; ++i) {
    bottom[i] = O + A * x + B * y;
    const double xn = cs * x + sn * y;  // away from B
    y = cs * y - sn * x;
    x = xn;
  }
  bottom[n] = bottom[0];
  // The top runs the other way round, so that its polygon faces out of the cylinder.
  top[0] = bottom[0] + Z;
  // With 8 segments top[1] lies above bottom[7], and k = n closes the circle above bottom[0].
  for (unsigned k = 1; k <= n; ++k) top[k] = bottom[n - k] + Z;

  const unsigned fill = c.GetSFCol(), wire = c.GetWFCol();
  vm::Vector3 N;
  N.CrossProduct(B, A);  // away from the top
  // The top's outward normal is -N, hence the reversed sign in its test.
  const bool bottom_visible = N * O<0, top_visible = N * T> 0;
  if (bottom_visible) fill_face(r, bottom, n, N, fill, uid);
  if (top_visible) fill_face(r, top, n, -N, fill, uid);
  if (wire != 0) {
    for (unsigned i = 0; i < n; ++i) {
      if (bottom_visible) r.RenderLine(bottom[i], bottom[i + 1], kLineWidth, wire, uid);
      if (top_visible) r.RenderLine(top[i], top[i + 1], kLineWidth, wire, uid);
    }
  }

  bool previous_drew = false, first_drew = false;
  for (unsigned k = 0; k < n; ++k) {
    const vm::Vector3 q[4] = {bottom[k + 1], bottom[k], bottom[k] + Z, bottom[k + 1] + Z};
    vm::Vector3 qn;
    poly_normal(qn, q);
    if (!(qn * q[0] < 0)) {
      previous_drew = false;
      continue;
    }
    fill_face(r, q, 4, qn, fill, uid);
    if (wire == 0) {
      previous_drew = false;
      continue;
    }
    if (!(k == n - 1 && first_drew)) r.RenderLine(q[0], q[3], kLineWidth, wire, uid);
    if (!previous_drew) r.RenderLine(q[1], q[2], kLineWidth, wire, uid);
    if (!bottom_visible) r.RenderLine(q[0], q[1], kLineWidth, wire, uid);
    if (!top_visible) r.RenderLine(q[2], q[3], kLineWidth, wire, uid);
    previous_drew = true;
    if (k == 0) first_drew = true;
  }
}

// Returns the index of the vertex between a and b, creating it on first request. Slots are kept
// under the smaller index, so both faces of an edge find the same entry whichever way they run it.
// A result equal to vertex_count means a new vertex was written there, and the caller has to raise
// its count.
long find_pair(vm::Vector3* vertices, long vertex_count, uint16_t* pairs, long a, long b) {
  const long lo = std::min(a, b), hi = std::max(a, b);
  uint16_t* slot = pairs + lo * 2 * kPairSlots;
  long s = 0;
  for (; s < kPairSlots && slot[2 * s] != kNoPair; ++s)
    if (slot[2 * s] == hi) return slot[2 * s + 1];
  // The sum is not halved because only its direction matters until the next scaling. It points
  // midway only if both ends are equally long, which is why build_sphere scales before each
  // refinement.
  vertices[vertex_count] = vertices[lo] + vertices[hi];
  if (s < kPairSlots) {
    slot[2 * s] = static_cast<uint16_t>(hi);
    slot[2 * s + 1] = static_cast<uint16_t>(vertex_count);
  }
  return vertex_count;
}

// Splits each face into four in place. `faces` must have room for 12 * face_count indices, and
// `vertices` for one more vertex per edge.
long refine_tri_sphere(vm::Vector3* vertices, long vertex_count, uint16_t* faces, long face_count) {
  // Indices reach 40961 at level 6, so the table's entries are unsigned.
  std::vector<uint16_t> pairs(static_cast<size_t>(vertex_count) * 2 * kPairSlots, kNoPair);
  // The input moves to the last quarter of the final range: 20 faces go to entries 180 to 239,
  // while output fills 0 to 239 from the front.
  uint16_t* in = faces + 9 * face_count;
  std::copy(faces, faces + 3 * face_count, in);
  long V = vertex_count;
  auto midpoint = [&](long a, long b) {
    const long m = find_pair(vertices, V, pairs.data(), a, b);
    if (m == V) ++V;
    return static_cast<uint16_t>(m);
  };
  // The four faces of input face k end where input face k + 1 starts, so output never overtakes
  // input.
  uint16_t* out = faces;
  for (long k = 0; k < face_count; ++k, in += 3) {
    // Read before anything is written: the output for the last input face covers that face's own
    // three indices.
    const uint16_t a = in[0], b = in[1], c = in[2];
    const uint16_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
    // Three corner triangles and the middle one, all wound like the input face.
    const uint16_t quad[12] = {a, ab, ca, ab, bc, ca, ab, b, bc, ca, bc, c};
    out = std::copy(quad, quad + 12, out);
  }
  return V;
}

void build_sphere(std::vector<vm::Vector3>& vertices, std::vector<uint16_t>& faces, double radius,
                  long level) {
  level = std::clamp(level, 0L, kMaxSphereLevel);
  const long power = 1L << (2 * level);
  // Both arrays get their final size at once, since refinement writes into them without growing
  // them. Level 1 has 10 * 4 + 2 = 42 vertices, the 12 original ones plus one for each of 30
  // edges, and 80 faces.
  vertices.assign(10 * power + 2, vm::Vector3(0, 0, 0));
  faces.assign(3 * 20 * power, 0);
  for (long i = 0; i < 12; ++i)
    vertices[i] = vm::Vector3(kIcoVertices[i][0], kIcoVertices[i][1], kIcoVertices[i][2]);
  std::copy(&kIcoFaces[0][0], &kIcoFaces[0][0] + 60, faces.begin());
  long V = 12, F = 20;
  for (long step = 0; step < level; ++step) {
    scale_to_radius(vertices.data(), V, radius);
    V = refine_tri_sphere(vertices.data(), V, faces.data(), F);
    F *= 4;
  }
  // The vertices added by the last refinement are still plain sums; this brings them onto the
  // sphere.
  scale_to_radius(vertices.data(), V, radius);
}

void Render_Sphere(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                   double radius, long levels) {
  std::vector<vm::Vector3> v;
  std::vector<uint16_t> f;
  build_sphere(v, f, radius, levels);
  for (vm::Vector3& p : v) p = map_point(M, p);
  const unsigned fill = c.GetSFCol(), wire = c.GetWFCol();
  // Needed before the first CheckAndAddEdge and sized by vertex count, as edges are recorded by
  // vertex index.
  if (wire != 0) r.InitEdgeChecker(static_cast<unsigned>(v.size()));
  for (size_t i = 0; i < f.size(); i += 3) {
    const vm::Vector3 t[3] = {v[f[i]], v[f[i + 1]], v[f[i + 2]]};
    vm::Vector3 n;
    poly_normal(n, t);
    if (!(n * t[0] < 0)) continue;
    fill_face(r, t, 3, n, fill, uid);
    if (wire == 0) continue;
    for (unsigned k = 0; k < 3; ++k) {
      const unsigned a = f[i + k], b = f[i + (k + 1) % 3];
      if (r.CheckAndAddEdge(a, b)) r.RenderLine(v[a], v[b], kLineWidth, wire, uid);
    }
  }
}

// Writes exactly n points, turning from +x towards -y: four give (r, 0), (0, -r), (-r, 0), (0, r).
// Closing the circle is left to the caller.
void make_circle(vm::Vector2* out, double radius, long n) {
  const double step = 2 * M_PI / n, cs = std::cos(step), sn = std::sin(step);
  double x = radius, y = 0;
  for (long k = 0; k < n; ++k) {
    out[k] = vm::Vector2(x, y);
    const double xn = cs * x + sn * y;
    y = cs * y - sn * x;
    x = xn;
  }
}

// Sweeps the tube circle around a ring of radius 1 in the local xy plane, keeping only two rings
// of points at a time. Fewer than three segments either way draw nothing, and larger counts are
// capped.
void Render_Torus(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                  double tube_radius, unsigned ring_segments, unsigned tube_segments) {
  if (ring_segments < 3 || tube_segments < 3) return;
  const long n = std::min(ring_segments, kMaxTorusSegments);
  const long m = std::min(tube_segments, kMaxTorusSegments);
  std::vector<vm::Vector2> ring(n + 1), tube(m + 1);
  make_circle(ring.data(), 1, n);
  ring[n] = ring[0];
  make_circle(tube.data(), tube_radius, m);
  tube[m] = tube[0];

  const unsigned fill = c.GetSFCol(), wire = c.GetWFCol();
  std::vector<vm::Vector3> previous(m + 1), current(m + 1);
  // above[j]: quad (i - 1, j) drew its wire lines; first_ring[j]: quad (1, j) did, which shares
  // its lines along ring 0 with the last ring's quads.
  std::vector<char> above(m + 1, 0), first_ring(m + 1, 0);
  // Index 0 only supplies points, and ring n repeats ring 0 to close the surface; the same holds
  // for j around the tube.
  for (long i = 0; i <= n; ++i) {
    bool left = false, first_in_ring = false;  // quads (i, j - 1) and (i, 1)
    for (long j = 0; j <= m; ++j) {
      // Distance from the torus axis: a tube radius of 0.25 gives values from 0.75 to 1.25.
      const double s = 1 + tube[j][0];
      current[j] = map_point(M, vm::Vector3(s * ring[i][0], s * ring[i][1], tube[j][1]));
      // The neighbours' flags are saved and then cleared before the culling tests, so a quad that
      // is skipped leaves no claim to have drawn its lines.
      const bool drew_above = above[j] != 0, drew_left = left;
      above[j] = 0;
      left = false;
      if (i == 0 || j == 0) continue;
      const vm::Vector3 q[4] = {current[j], previous[j], previous[j - 1], current[j - 1]};
      vm::Vector3 qn;
      poly_normal(qn, q);
      if (!(qn * q[0] < 0)) continue;
      fill_face(r, q, 4, qn, fill, uid);
      if (wire == 0) continue;
      // In the last ring this line lies on ring 0, where quad (1, j) drew it if visible. The next
      // test does the same around the tube, where column m meets column 0.
      if (!(i == n && first_ring[j])) r.RenderLine(q[0], q[3], kLineWidth, wire, uid);
      if (!(j == m && first_in_ring)) r.RenderLine(q[0], q[1], kLineWidth, wire, uid);
      if (!drew_left) r.RenderLine(q[2], q[3], kLineWidth, wire, uid);
      if (!drew_above) r.RenderLine(q[1], q[2], kLineWidth, wire, uid);
      above[j] = 1;
      left = true;
      if (i == 1) first_ring[j] = 1;
      if (j == 1) first_in_ring = true;
    }
    // The ring just computed becomes the previous one without copying, and the older one is
    // overwritten in the next pass.
    previous.swap(current);
  }
}
