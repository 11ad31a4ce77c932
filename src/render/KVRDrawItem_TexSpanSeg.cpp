/*
 * Draws textured spans with perspective by dividing exactly at a few points of a row and stepping
 * linearly between them. RenderScanline finds the visible runs of a row against z; at the first
 * one, tss_build_pgm cuts the whole span into entries holding a start coordinate and an increment.
 * One of three tss_render functions then replays the part of the entries under the run through
 * run_program, and they differ just in how a texel is combined with the colour.
 */
#include "render/KVRDrawItem_TexSpanSeg.h"

#include <algorithm>
#include <cmath>

#include "render/KVRTexture.h"

namespace {

// A NaN fails c > 0 and becomes 0, so the integer conversions in Set stay defined.
double clamp_coordinate(double c) {
  return c > 0 ? (c < TSS_PGM::kMaxCoordinate ? c : TSS_PGM::kMaxCoordinate) : 0;
}

// Sub-span length for a depth that changes by the ratio m over g pixels: the faster the change,
// the shorter the sub-span.
long shorten(long g, double m, bool increasing) {
  // A result of 0 is possible for small g; tss_build_pgm raises it to its minimum length. With g =
  // 256 and m = 1, a rising depth gives 256 >> 7 = 2 pixels, a falling one 768 >> 5 = 24.
  if (m > 15.75) return g >> 1;
  if (m > 7.63) return g >> 2;
  if (increasing) {
    if (m > 3.58) return (13 * g) >> 7;
    if (m > 1.572) return g >> 5;
    if (m > 0.596) return g >> 7;
    if (m > 0.162172) return g >> 11;
    return 1;
  }
  if (m > 3.58) return (19 * g) >> 7;
  if (m > 1.572) return (3 * g) >> 5;
  if (m > 0.596) return (3 * g) >> 5;
  if (m > 0.162172) return (19 * g) >> 7;
  if (m > 0.01986) return (3 * g) >> 3;
  return g >> 1;
}

inline unsigned texel_at(const unsigned* texels, unsigned e, unsigned column_mask,
                         unsigned row_mask, int64_t u, int64_t v) {
  // The masks wrap the coordinates, so a texture repeats; this works for sizes that are powers of
  // two.
  const uint64_t column = static_cast<uint64_t>(u >> TSS_PGM::kFractionBits) & column_mask;
  const uint64_t row = static_cast<uint64_t>(v >> TSS_PGM::kFractionBits) & row_mask;
  return texels[(row << e) | column];
}

// Calls put(k, texel) for pixels k = from .. to - 1 of the program. The half step truncates toward
// zero, so a pixel never samples beyond its entry's ends (below 0 in particular).
template <class Put>
inline void run_program(const TSS_PGM* pgm, long entries, long from, long to,
                        const unsigned* texels, unsigned e, unsigned column_mask, unsigned row_mask,
                        Put put) {
  // The entry holding `from`: nearer items may cut a row into many runs.
  long i = std::upper_bound(pgm, pgm + entries, from,
                            [](long x, const TSS_PGM& p) { return x < long(p.first); }) -
           pgm - 1;
  // The search needs pgm[0].first = 0 and from >= 0, otherwise i would start at -1.
  for (long k = from; i < entries && k < to; ++i) {
    const TSS_PGM& p = pgm[i];
    const long next = long(p.first) + long(p.count);
    const int64_t hu = p.du / 2, hv = p.dv / 2;
    // A run that begins inside an entry jumps ahead: from = 10 in an entry starting at 8 begins
    // two half steps on, just where stepping from 8 would have arrived.
    const long skip = k - long(p.first);
    int64_t u = p.u + skip * hu, v = p.v + skip * hv;
    for (; k < next && k < to; ++k, u += hu, v += hv)
      put(k, texel_at(texels, e, column_mask, row_mask, u, v));
  }
}

}  // namespace

void TSS_PGM::Set(const vm::Vector3& start, const vm::Vector3& step, double w, double t) {
  // The numerators and w are linear along the row, their quotient is not, hence the division at
  // each entry's end. fu and fv keep the fraction that u and v drop, for the increments.
  fu = clamp_coordinate((start[0] + t * step[0]) / w);
  fv = clamp_coordinate((start[1] + t * step[1]) / w);
  u = static_cast<int64_t>(fu);
  v = static_cast<int64_t>(fv);
  du = dv = 0;
}

long tss_build_pgm(TSS_PGM* pgm, const vm::Vector3& start, const vm::Vector3& step, long max_length,
                   long n) {
  double w = start[2];
  const double dw = step[2];
  pgm[0].Set(start, step, w, 0);
  pgm[0].count = 1;
  pgm[0].first = 0;
  // A single pixel must leave here: in the loop e and f would both be 0 and the scale would divide
  // by zero.
  if (n <= 2) {
    if (n < 2) return 1;
    pgm[1].Set(start, step, w + dw, 1);
    pgm[1].count = 1;
    pgm[1].first = 1;
    return 2;
  }
  // Grows with n to bound the number of entries: n = 4000 gives at least 4 pixels an entry except
  // the last, so at most 1000 entries.
  const long hmin = n / 1024 + 1;
  for (long k = 0, f = 0;; ++k) {
    long g = std::min(n - f, max_length);
    // Shortens a sub-span when the depth would change by more than 1/32 of its starting value.
    if (g > hmin && 32.0 * double(g) * std::fabs(dw) > w) {
      const double ratio = w / (double(g) * dw);
      // For a falling depth, -1 - ratio is the depth at the far end over the change: from 3 down
      // to 2 the ratio is -3 and m = 2.
      g = dw > 0 ? shorten(g, ratio, true) : shorten(g, -1 - ratio, false);
    }
    g = std::max(g, hmin);
    const long e = std::min(f + g, n - 1);
    w += double(e - f) * dw;
    // Writes one slot past the current entry, so pgm needs room for one more than the returned
    // count.
    pgm[k + 1].Set(start, step, w, double(e));
    TSS_PGM& p = pgm[k];
    // du and dv are changes over two pixels, which run_program halves: 1000 units over 8 pixels
    // give du = 250 and steps of 125.
    const double scale = 2.0 / double(e - f);
    p.du = static_cast<int64_t>(scale * (pgm[k + 1].fu - p.fu));
    p.dv = static_cast<int64_t>(scale * (pgm[k + 1].fv - p.fv));
    // Entries are half-open, [f, e), but the last one also takes pixel n - 1: n = 3 in one entry
    // gives e = 2 and count 3.
    p.count = static_cast<uint32_t>(e - f + (e == n - 1 ? 1 : 0));
    p.first = static_cast<uint32_t>(f);
    if (e == n - 1) return k + 1;
    f = e;
  }
}

void tss_render_no_lighting(unsigned* dst, const TSS_PGM* pgm, long entries, long from, long to,
                            const unsigned* texels, unsigned e, unsigned column_mask,
                            unsigned row_mask) {
  run_program(pgm, entries, from, to, texels, e, column_mask, row_mask,
              [dst](long k, unsigned t) { dst[k] = t; });
}

void tss_render_opaque(unsigned* dst, const TSS_PGM* pgm, long entries, long from, long to,
                       unsigned colour, const unsigned* texels, unsigned e, unsigned column_mask,
                       unsigned row_mask) {
  const unsigned r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  run_program(pgm, entries, from, to, texels, e, column_mask, row_mask, [=](long k, unsigned t) {
    // The shift by 8 darkens slightly, 255 * 255 giving 254, and the top byte of the pixel becomes
    // 0.
    dst[k] = ((r * ((t >> 16) & 0xFF)) >> 8) << 16 | ((g * ((t >> 8) & 0xFF)) >> 8) << 8 |
             ((b * (t & 0xFF)) >> 8);
  });
}

void tss_render_transparent(unsigned long long* acc, const TSS_PGM* pgm, long entries, long from,
                            long to, unsigned long long colour, const unsigned* texels, unsigned e,
                            unsigned column_mask, unsigned row_mask) {
  // The count and opacity lane passes through untouched; the texel scales the colour lanes alone.
  const unsigned long long a = colour & 0xFFFF000000000000ull;
  // Word lanes are at most 478, so each product stays within its 16 bits.
  const unsigned long long r = ((colour >> 32) & 0xFFFF) >> 1, g = ((colour >> 16) & 0xFFFF) >> 1,
                           b = (colour & 0xFFFF) >> 1;
  run_program(pgm, entries, from, to, texels, e, column_mask, row_mask, [=](long k, unsigned t) {
    acc[k] += a | ((r * ((t >> 16) & 0xFF)) >> 7) << 32 | ((g * ((t >> 8) & 0xFF)) >> 7) << 16 |
              ((b * (t & 0xFF)) >> 7);
  });
}

KVRDrawItem_TexSpanSeg::KVRDrawItem_TexSpanSeg(long y0, long y1, const vm::Vector4& edges,
                                               const vm::Vector4& increments, double depth_slope,
                                               unsigned long long colour, const vm::Vector3& U,
                                               const vm::Vector3& V, const KVRTexture* texture)
    : KVRDrawItem(sizeof(KVRDrawItem_TexSpanSeg), y0, y1, colour),
      m_edges(edges),
      m_increments(increments),
      m_u(U),
      m_v(V),
      m_depth_slope(depth_slope),
      m_texture(texture) {}

void KVRDrawItem_TexSpanSeg::RenderScanline(float* z, unsigned* rgb, unsigned long long* acc,
                                            long y, long width) const {
  const bool transparent = IsTransparent();
  if (transparent ? acc == nullptr : rgb == nullptr) return;
  const double xl = m_edges[0] + y * m_increments[0];
  const double zl = m_edges[1] + y * m_increments[1];
  const double xr = m_edges[2] + y * m_increments[2];
  const long first = clamped_ceil(xl, 0, width);
  const long end = clamped_ceil(xr, 0, width);
  if (first >= end) return;

  const unsigned e = m_texture->GetWidthExp();
  const unsigned column_mask = m_texture->GetWidth() - 1, row_mask = m_texture->GetHeight() - 1;
  const unsigned* texels = m_texture->GetData();
  const double su = m_u[1] * y + m_u[2], sv = m_v[1] * y + m_v[2];
  const double d0 = zl + m_depth_slope * (first - xl);
  // Depths from the row's first sub-sample rather than stepped, as the flat spans do, so both
  // kinds of item agree where they meet.
  auto depth = [&](long i) { return static_cast<float>(d0 + m_depth_slope * double(i - first)); };
  // The third component is the depth, so it serves as the divisor w in tss_build_pgm: the texture
  // coordinates are U and V at (x, y, 1) over the depth.
  const vm::Vector3 step(m_u[0], m_v[0], m_depth_slope);
  const unsigned colour = static_cast<unsigned>(m_color);

  // One program for the whole span, built when the first run shows: each visible run draws its
  // part of it, so a pixel samples the same texel whatever nearer items cut the row into runs (and
  // so whatever order the items are drawn in).
  TSS_PGM pgm[TSS_PGM::kMaxEntries];
  long entries = 0;
  // Alternates between a visible run and a hidden gap. The negated test in the gap loop also steps
  // over a NaN depth; written as depth <= z, neither loop would advance.
  for (long i = first; i < end;) {
    const long run = i;
    if (transparent) {
      while (i < end && depth(i) > z[i]) ++i;
    } else {
      // Depths are stored while the run is being found, so the whole run must be coloured below.
      for (float d; i < end && (d = depth(i)) > z[i]; ++i) z[i] = d;
    }
    if (i > run) {
      if (entries == 0) {
        const vm::Vector3 start(su + m_u[0] * double(first), sv + m_v[0] * double(first), d0);
        entries = tss_build_pgm(pgm, start, step, 256, end - first);
      }
      // Pixel 0 of the program is sub-sample first, which is why the run and the buffers are both
      // shifted by it.
      const long from = run - first, to = i - first;
      if (transparent)
        tss_render_transparent(acc + first, pgm, entries, from, to, m_color, texels, e, column_mask,
                               row_mask);
      else if (colour == 0xFFFFFFFFu)
        tss_render_no_lighting(rgb + first, pgm, entries, from, to, texels, e, column_mask,
                               row_mask);
      else
        tss_render_opaque(rgb + first, pgm, entries, from, to, colour, texels, e, column_mask,
                          row_mask);
    }
    while (i < end && !(depth(i) > z[i])) ++i;
  }
}
