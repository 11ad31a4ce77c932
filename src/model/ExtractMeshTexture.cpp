/*
 * Turns a camera frame into the texture of a triangle mesh. The extraction routine first lays the
 * mesh's image positions out in a power-of-two texture and gets the matrix T from image to texel
 * positions, then derives texture coordinates from T, counts the edges of all triangles, and only
 * then fills the faces one at a time. Filling a face goes the other way: each texel in the scan
 * polygon is mapped back through T to a point on the 3-D face, projected with lens distortion, and
 * sampled bilinearly from the frame.
 */
#include "model/ExtractMeshTexture.h"

#include <algorithm>
#include <cmath>

#include "model/FeatureImage.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"
#include "model/Triangle.h"
#include "render/KVREdgeChecker.h"
#include "render/KVRObject_TriMesh.h"

namespace {

// Eight steps cover 0 to 78.75 degrees. A turn by 90 degrees only swaps the two sides of the
// bounding box, so larger angles would repeat these layouts.
constexpr int kLayoutTurns = 8;
constexpr double kLayoutStep = 0.19634954084936207;  // pi / 16
constexpr double kMargin = 2.0;                      // texels on every side

// Smallest power of two not below `extent` plus both margins, capped.
unsigned texture_side(double extent) {
  // An extent of 60 needs 64 texels with its margins and gets exactly 64, while 61 needs 65 and
  // gets 128.
  unsigned side = 1;
  while (side < kMaxMeshTextureSide && side < extent + 2 * kMargin) side *= 2;
  return side;
}

vm::Vector3 column_of(const vm::Vector2& p) { return vm::Vector3(p[0], p[1], 1.0); }

}  // namespace

SharedPtr<KVRTexture> create_texture_and_transform(vm::Matrix3& T,
                                                   const std::vector<vm::Vector2>& q) {
  // Starting below zero lets the first turn win even for an empty q, where the 4 x 4 candidate has
  // no room between its margins and scores 0.
  double best_efficiency = -1.0;
  double c = 1.0, s = 0.0, x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
  unsigned W = 1, H = 1;
  for (int j = 0; j < kLayoutTurns; ++j) {
    const double cj = std::cos(j * kLayoutStep), sj = std::sin(j * kLayoutStep);
    double lx = 0.0, hx = 0.0, ly = 0.0, hy = 0.0;
    for (size_t i = 0; i < q.size(); ++i) {
      const double x = cj * q[i][0] + sj * q[i][1], y = cj * q[i][1] - sj * q[i][0];
      if (i == 0 || x < lx) lx = x;
      if (i == 0 || x > hx) hx = x;
      if (i == 0 || y < ly) ly = y;
      if (i == 0 || y > hy) hy = y;
    }
    // Points far outside the frame would ask for sides up to 32768 (4 GiB of
    // texels): the cap shrinks the layout instead, through the scale below.
    const unsigned Wj = texture_side(hx - lx), Hj = texture_side(hy - ly);
    // The largest uniform scale that fits both directions; the tiny addend avoids a division by
    // zero when all points share an x or a y. A spread of 100 x 50 gives 128 x 64 texels and
    // min(124 / 100, 60 / 50) = 1.2.
    const double sigma =
        std::min((Wj - 2 * kMargin) / (hx - lx + 1e-10), (Hj - 2 * kMargin) / (hy - ly + 1e-10));
    // Share of the texture covered per unit of image area. The area of the mesh in the image is
    // the same for every turn, so it can be left out of the comparison.
    const double efficiency = sigma * sigma / (static_cast<double>(Wj) * Hj);
    if (efficiency > best_efficiency) {
      best_efficiency = efficiency;
      c = cj;
      s = sj;
      x_min = lx;
      x_max = hx;
      y_min = ly;
      y_max = hy;
      W = Wj;
      H = Hj;
    }
  }

  SharedPtr<KVRTexture> texture;
  // The v axis runs from x_max downwards so that the quarter turn stays a rotation; running it
  // upwards would mirror the layout.
  if (W < H) {
    // Taller than wide: turned by a quarter, u along y' and v against x'.
    texture = CreateTexture(nullptr, H, H, W);
    const double width = texture->GetWidth(), height = texture->GetHeight();
    const double a = y_max > y_min ? (width - 2 * kMargin) / (y_max - y_min) : 1.0;
    const double b = x_max > x_min ? (height - 2 * kMargin) / (x_max - x_min) : 1.0;
    T = vm::Matrix3(-s * a, c * a, kMargin - a * y_min, -c * b, -s * b, b * x_max + kMargin, 0.0,
                    0.0, 1.0);
  } else {
    texture = CreateTexture(nullptr, W, W, H);
    const double width = texture->GetWidth(), height = texture->GetHeight();
    // Sigma only ranks the turns. The final scales are set per axis so that the extreme points
    // land exactly on the margins: a spread of 100 in 128 texels gives 1.24, and x_max maps to 2 +
    // 124 = 126. A zero spread takes scale 1, which keeps T invertible.
    const double a = x_max > x_min ? (width - 2 * kMargin) / (x_max - x_min) : 1.0;
    const double b = y_max > y_min ? (height - 2 * kMargin) / (y_max - y_min) : 1.0;
    T = vm::Matrix3(c * a, s * a, kMargin - a * x_min, -s * b, c * b, kMargin - b * y_min, 0.0, 0.0,
                    1.0);
  }
  return texture;
}

unsigned intersect_line(double* xs, unsigned count, const vm::Vector2& p, vm::Vector2 q, double y) {
  // Nothing is lost by skipping a horizontal edge of a closed polygon, since the edges that meet
  // its ends report the same x.
  if (p[1] == q[1]) return count;
  const vm::Vector2& lo = p[1] < q[1] ? p : q;
  const vm::Vector2& hi = p[1] < q[1] ? q : p;
  if (y < lo[1] || y > hi[1]) return count;
  const double x = lo[0] + (y - lo[1]) * (hi[0] - lo[0]) / (hi[1] - lo[1]);
  unsigned i = count;
  // Insertion from the back keeps the list ascending, which the caller relies on when it takes the
  // first and last entries as the span.
  for (; i > 0 && xs[i - 1] > x; --i) xs[i] = xs[i - 1];
  xs[i] = x;
  return count + 1;
}

namespace {

// Left (or upper) neighbour and the fraction towards the next one, both
// neighbours inside a line of n pixels. Also safe for n = 1, where both
// neighbours are pixel 0, and for NaN (pixel 0).
void neighbours(double v, unsigned n, unsigned& i0, unsigned& i1, double& f) {
  if (!(v > 0.0)) {
    i0 = 0;
    f = 0.0;
  } else if (v >= n - 1.0) {
    // At or past the last pixel the pair is still two neighbours, with the full weight on the
    // second: n = 640 and v = 700 give pixels 638 and 639 with fraction 1.
    i0 = n >= 2 ? n - 2 : 0;
    f = 1.0;
  } else {
    i0 = static_cast<unsigned>(v);
    f = v - i0;
  }
  i1 = std::min(i0 + 1, n - 1);
}

}  // namespace

unsigned interpolate_bilin(const ArrayMap<const unsigned>& image, double x, double y) {
  const unsigned width = image.GetWidth(), height = image.GetHeight();
  // Must come before the neighbour search, whose n - 1 would wrap around for an empty line.
  if (width == 0 || height == 0) return 0;
  unsigned x0, x1, y0, y1;
  double fx, fy;
  neighbours(x, width, x0, x1, fx);
  neighbours(y, height, y0, y1, fy);
  const unsigned c[4] = {image.GetElementQ(x0, y0), image.GetElementQ(x1, y0),
                         image.GetElementQ(x0, y1), image.GetElementQ(x1, y1)};
  int w[4] = {static_cast<int>((1 - fx) * 256 * (1 - fy) + 0.5),
              static_cast<int>(fx * 256 * (1 - fy) + 0.5),
              static_cast<int>((1 - fx) * 256 * fy + 0.5), static_cast<int>(fx * 256 * fy + 0.5)};
  // Rounded separately the weights can sum to 258 (fx 0.5, fy 1/256), and a
  // channel's sum would carry into the next one: the largest takes up the
  // difference, which keeps it positive.
  int largest = 0;
  for (int i = 1; i < 4; ++i)
    if (w[i] > w[largest]) largest = i;
  // For the example above the weights are 128, 128, 1 and 1, and the first becomes 256 - 130 =
  // 126.
  w[largest] = 256 - (w[0] + w[1] + w[2] + w[3] - w[largest]);
  // Two channels are summed at once in 16-bit lanes. With weights totalling 256 a lane reaches at
  // most 255 * 256 = 65280, so it cannot spill into its neighbour.
  unsigned rb = 0, ag = 0;
  for (int i = 0; i < 4; ++i) {
    rb += static_cast<unsigned>(w[i]) * (c[i] & 0x00FF00FFu);
    ag += static_cast<unsigned>(w[i]) * ((c[i] >> 8) & 0x00FF00FFu);
  }
  return ((rb >> 8) & 0x00FF00FFu) | (ag & 0xFF00FF00u);
}

void transform_face_texture(const ArrayMap<unsigned>& texture, ArrayMap<const unsigned> image,
                            const FeatureImage* frame, const vm::Matrix3& Q, const vm::Matrix3& Wm,
                            const vm::Matrix3& T, unsigned bits, vm::Vector2& o_t) {
  const PerspectiveCamera& camera = frame->GetCamera();
  vm::Matrix3 D;
  // The columns of D are the corners in texels. T is affine, so their third component stays 1 and
  // no division is needed below.
  D.Mul(T, Q);

  // Texel to homogeneous ideal image position. A face whose image positions are
  // collinear has no inverse of Q and is filled through the identity.
  vm::Matrix3 K, Qinv, Tinv, M;
  // K has the rows H, V and A, so K times an offset from the camera centre gives three dot
  // products, and dividing by the third yields the ideal image position.
  K.SetColumn(0, vm::Vector3(camera.H()[0], camera.V()[0], camera.A()[0]));
  K.SetColumn(1, vm::Vector3(camera.H()[1], camera.V()[1], camera.A()[1]));
  K.SetColumn(2, vm::Vector3(camera.H()[2], camera.V()[2], camera.A()[2]));
  Qinv.Invert(Q);
  Tinv.Invert(T);
  // Read from right to left, M takes a texel to its image position, then to weights of the three
  // corners that sum to 1, then to the 3-D point with these weights, then through the camera.
  M.Mul(K, Wm);
  M.Mul(M, Qinv);
  M.Mul(M, Tinv);

  // The scan polygon, grown at border edges.
  vm::Vector2 poly[7];
  unsigned n = 0;
  for (unsigned j = 0; j < 3; ++j) {
    const vm::Vector2 d(D(0, j), D(1, j));
    vm::Vector2 t = d - o_t;
    t.Normalize();
    const vm::Vector2 grown = d + t * kMeshTextureBorder;
    // Bit j stands for the edge that leaves corner j, so the arriving edge of corner 0 is bit 2.
    const bool leaving = (bits & (1u << j)) != 0;
    const bool arriving = (bits & (1u << ((j + 2) % 3))) != 0;
    if (leaving && arriving) {
      poly[n++] = grown;
    } else if (leaving) {
      // The order follows the outline: with bits = 1 the polygon is d0, grown0, grown1, d1, d2. At
      // most five corners arise, plus the closing copy.
      poly[n++] = d;
      poly[n++] = grown;
    } else if (arriving) {
      poly[n++] = grown;
      poly[n++] = d;
    } else {
      poly[n++] = d;
    }
  }
  poly[n] = poly[0];

  double y_min = poly[0][1], y_max = poly[0][1];
  for (unsigned i = 0; i < n; ++i) {
    // A NaN or infinite corner must stop here, because the row bounds are converted to int below.
    if (!std::isfinite(poly[i][0]) || !std::isfinite(poly[i][1])) return;
    y_min = std::min(y_min, poly[i][1]);
    y_max = std::max(y_max, poly[i][1]);
  }
  const double width = texture.GetWidth(), height = texture.GetHeight();
  // Rows above y_min up to and including y_max are filled: 3.2 to 7.9 gives rows 4 to 7. A row
  // exactly on a boundary goes to the face that ends there. The clamp is needed because the border
  // growth of 5 texels exceeds the margin of 2.
  const double row_begin = std::clamp(std::trunc(y_min) + 1.0, 0.0, height);
  const double row_end = std::clamp(std::trunc(y_max) + 1.0, 0.0, height);
  for (int y = static_cast<int>(row_begin); y < row_end; ++y) {
    double xs[8];
    unsigned count = 0;
    for (unsigned i = 0; i < n; ++i) count = intersect_line(xs, count, poly[i], poly[i + 1], y);
    if (count < 2) continue;
    const double col_begin = std::clamp(std::trunc(xs[0]) + 1.0, 0.0, width);
    // Only the outermost crossings matter, so a corner reported by both of its edges does no harm.
    const double col_end = std::clamp(std::trunc(xs[count - 1]) + 1.0, 0.0, width);
    for (int x = static_cast<int>(col_begin); x < col_end; ++x) {
      const vm::Vector3 X = M * vm::Vector3(x, y, 1.0);
      // Written as a negation so that a NaN depth is skipped too.
      if (!(X[2] > 0.0)) continue;
      double xd, yd, px, py;
      // The frame's pixels contain the lens distortion, so the ideal position is distorted first
      // and then converted to pixels.
      camera.Undist2Dist(X[0] / X[2], X[1] / X[2], xd, yd, true);
      camera.ics2pcs(xd, yd, px, py);
      texture.SetElementQ(interpolate_bilin(image, px, py), x, y);
    }
  }
}

void extract_mesh_texture(KVRObject_TriMesh& mesh, const std::vector<const FeaturePoint3D*>& points,
                          const std::vector<vm::Vector2>& q, const std::vector<Triangle>& triangles,
                          const FeatureImage& frame, ArrayMap<const unsigned> image) {
  vm::Matrix3 T;
  const SharedPtr<KVRTexture> texture = create_texture_and_transform(T, q);
  mesh.SetTexture(texture);
  const ArrayMap<unsigned> texels(texture->GetData(), texture->GetWidth(), texture->GetWidth(),
                                  texture->GetHeight());
  // The texture arrives with undefined texels, and those no face reaches keep this 0.
  texels.Fill(0);

  vm::Vector2 o_t(0.0, 0.0);
  for (const vm::Vector2& qi : q) {
    const vm::Vector3 t = T * column_of(qi);
    // Half a texel is added because texel i has its centre at i + 0.5: position 2 in a width of
    // 128 becomes 2.5 / 128.
    mesh.AddTVertex(
        vm::Vector2((t[0] + 0.5) / texels.GetWidth(), (t[1] + 0.5) / texels.GetHeight()));
    o_t += vm::Vector2(t[0], t[1]);
  }
  if (!q.empty()) o_t *= 1.0 / static_cast<double>(q.size());

  // Every edge is counted before the first face is filled, since a later triangle may still turn a
  // border edge into a shared one.
  KVREdgeChecker edges(static_cast<unsigned>(points.size()));
  for (const Triangle& f : triangles) {
    edges.Add(f[0], f[1]);
    edges.Add(f[1], f[2]);
    edges.Add(f[2], f[0]);
  }

  const vm::Vector3& C = frame.GetCamera().C();
  for (const Triangle& f : triangles) {
    const unsigned a = f[0], b = f[1], c = f[2];
    // The same indices serve as texture vertices, which requires q to run parallel to points and
    // the mesh to have had no texture vertices before this call.
    mesh.AddFace(a, b, c, a, b, c);
    vm::Matrix3 Q, Wm;
    Q.SetColumn(0, column_of(q[a]));
    Q.SetColumn(1, column_of(q[b]));
    Q.SetColumn(2, column_of(q[c]));
    Wm.SetColumn(0, *points[a] - C);
    Wm.SetColumn(1, *points[b] - C);
    Wm.SetColumn(2, *points[c] - C);
    const unsigned bits = (edges.GetCount(a, b) == 1 ? 1u : 0u) |
                          (edges.GetCount(b, c) == 1 ? 2u : 0u) |
                          (edges.GetCount(c, a) == 1 ? 4u : 0u);
    transform_face_texture(texels, image, &frame, Q, Wm, T, bits, o_t);
  }
}
