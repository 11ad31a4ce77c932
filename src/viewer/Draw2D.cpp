#include "viewer/Draw2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/SharedPtr.h"
#include "image/ImageCache.h"
#include "image/ImageScale.h"
#include "image/ImageTransform.h"
#include "viewer/Draw2DPixels.h"
#include "viewer/GlyphTables.h"
#include "viewer/RadDistMapper.h"

namespace uic {

using draw2d::either;
using draw2d::floor_f2i;
using draw2d::fraction_weight;
using draw2d::mix;
using draw2d::to_weight;
using Par = Draw2D::t_d2dpar;
using View = ArrayMap<unsigned int>;

namespace {

constexpr long kFixedLimit = 32767;  // pixels; beyond it a line's 16.16 arithmetic is refused

// Alpha 0 draws nothing; colours are 32-bit ARGB values handed over in a wider type.
bool no_alpha(unsigned long colour) { return (static_cast<uint32_t>(colour) >> 24) == 0; }

// Opaque colours get alpha 0 (the plain store path), translucent ones A + 1.
uint32_t convcol(unsigned long colour) { return static_cast<uint32_t>(colour) + 0x01000000u; }

bool finite(double a) { return std::isfinite(a); }
template <class... T>
bool finite(double a, T... rest) {
  return std::isfinite(a) && finite(rest...);
}

// A long from a value known to lie well inside the long range after clamping.
long clamp_to_long(double v) {
  if (!(v > -draw2d::kCoordLimit)) return -static_cast<long>(draw2d::kCoordLimit);
  if (v > draw2d::kCoordLimit) return static_cast<long>(draw2d::kCoordLimit);
  return static_cast<long>(v);
}

bool empty(const View& v) { return v.GetWidth() == 0 || v.GetHeight() == 0 || !v.GetData(); }

// The lens mapping of an image position, when it is switched on.
void distort(const Par& p, double& x, double& y) {
  if (!p.distortion || !p.factor) return;
  const double u = x - p.centre_x;
  const double v = y - p.centre_y;
  const double nu = p.norm_x * u;
  const double nv = p.norm_y * v;
  const double f = p.factor(nu * nu + nv * nv, p.coefficients, true);
  x = p.centre_x + f * u;
  y = p.centre_y + f * v;
}

// offset + scale * v in view pixels, formed in whole-buffer pixels first: a region's view position
// is then the full redraw's less the region's corner, exactly for positions near the region.
inline double to_view(double offset, double scale, double v, long origin) {
  return ((offset + origin) + scale * v) - origin;
}

// Image position to view position.
void to_screen(const Par& p, double x, double y, double& sx, double& sy) {
  distort(p, x, y);
  sx = to_view(p.offset_x, p.scale_x, x, p.clip_x0);
  sy = to_view(p.offset_y, p.scale_y, y, p.clip_y0);
}

uint16_t rotate_right(uint16_t v, long n) {
  n &= 15;
  return n == 0 ? v : static_cast<uint16_t>((v >> n) | (v << (16 - n)));
}
uint16_t rotate_left(uint16_t v, long n) { return rotate_right(v, 16 - (n & 15)); }

// ---- spans -------------------------------------------------------------------------------------

// Spans are drawn as if the view had no end: pixels outside [0, size) are skipped, never
// clamped, so a span leaving the view draws the same pixels as it does in a larger view.

// An opaque span [s, s + l) in 16.16 fixed point along `step`; its last pixel is mixed even when
// the span ends on its boundary.
void draw_span(uint32_t* line, long step, long size, long s, long l, uint32_t cc) {
  const long p = s >> 16;
  const long f = s & 0xFFFF;
  const long e = f + l;
  const long n = e >> 16;
  auto at = [&](long i) -> uint32_t& { return line[i * step]; };
  if (n == 0) {
    if (p >= 0 && p < size) at(p) = mix(at(p), cc, static_cast<uint32_t>(l));
    return;
  }
  if (p >= 0 && p < size) at(p) = mix(cc, at(p), static_cast<uint32_t>(f));
  const long end = std::min(p + n, size);
  for (long i = std::max(p + 1, 0L); i < end; ++i) at(i) = cc;
  if (p + n >= 0 && p + n < size) at(p + n) = mix(at(p + n), cc, static_cast<uint32_t>(e & 0xFFFF));
}

// A translucent span: coverage times the converted alpha.
void draw_span_trans(uint32_t* line, long step, long size, long s, long l, uint32_t cc) {
  const long p = s >> 16;
  const long f = s & 0xFFFF;
  const uint32_t a = cc >> 24;
  const uint32_t rgb = cc & 0x00FFFFFF;
  auto at = [&](long i) -> uint32_t& { return line[i * step]; };
  auto inside = [&](long i) { return i >= 0 && i < size; };
  if (f + l < 0x10000) {
    if (inside(p)) at(p) = mix(at(p), rgb, static_cast<uint32_t>((a * l) >> 8));
    return;
  }
  if (inside(p)) at(p) = mix(at(p), rgb, static_cast<uint32_t>(((0x10000 - f) * a) >> 8));
  const long r = l - (0x10000 - f);
  const long last = p + 1 + (r >> 16);  // the partly covered end pixel
  const long end = std::min(last, size);
  for (long i = std::max(p + 1, 0L); i < end; ++i) at(i) = mix(at(i), rgb, a << 8);
  if (inside(last)) at(last) = mix(at(last), rgb, static_cast<uint32_t>(((r & 0xFFFF) * a) >> 8));
}

// An anti-aliased band of width w between two view positions, one span per column (x-major) or
// row (y-major). The arithmetic runs in whole-buffer pixels and the start value is taken at the
// buffer's first column, so a clip region reproduces the full drawing exactly.
void draw_line(const Par& p, double x0, double y0, double x1, double y1, double w, uint32_t cc) {
  const View& v = p.view;
  if (empty(v) || !finite(x0, y0, x1, y1, w)) return;
  x0 += p.clip_x0;
  x1 += p.clip_x0;
  y0 += p.clip_y0;
  y1 += p.clip_y0;
  const bool x_major = std::fabs(y1 - y0) <= std::fabs(x1 - x0);
  double ma0 = x_major ? x0 : y0, mi0 = x_major ? y0 : x0;
  double ma1 = x_major ? x1 : y1, mi1 = x_major ? y1 : x1;
  if (ma1 < ma0) {
    std::swap(ma0, ma1);
    std::swap(mi0, mi1);
  }
  const long major_origin = x_major ? p.clip_x0 : p.clip_y0;
  const long major_size = x_major ? v.GetWidth() : v.GetHeight();
  const long minor_origin = x_major ? p.clip_y0 : p.clip_x0;
  const long minor_size = x_major ? v.GetHeight() : v.GetWidth();

  const double m = (mi1 - mi0) / (ma1 - ma0);
  const double len = std::sqrt(m * m + 1.0);
  const double e = std::fabs(w / 2.0 * m / len);
  const double t = len * w;
  const long c0 = floor_f2i(ma0 - e + 0.5);
  const long c1 = floor_f2i(ma0 + e + 0.5);
  const long c2 = floor_f2i(ma1 - e + 0.5);
  const long c3 = floor_f2i(ma1 + e + 0.5);
  if (c3 < major_origin || c0 >= major_origin + major_size) return;
  const long cs = std::max(c0, 0L);
  // The band's edge at the middle of column cs: columns are chosen by their middles, so the minor
  // position is taken there too (at the column's left border the band would sit m / 2 off).
  const double s = (mi0 - t / 2.0) + m * (static_cast<double>(cs) + 0.5 - ma0);
  if (!(std::fabs(m) < kFixedLimit && std::fabs(t) < kFixedLimit && std::fabs(s) < kFixedLimit))
    return;

  const long slope = static_cast<long>(m * 65536.0);
  const long start = static_cast<long>(s * 65536.0);
  const long thick = static_cast<long>(t * 65536.0);
  const long half = thick >> 1;
  const long shift = minor_origin * 65536;
  const long stride = static_cast<long>(v.GetStride());
  const long step = x_major ? stride : 1;
  const bool opaque = (cc >> 24) == 0;
  auto span = [&](uint32_t* line, long a, long l) {
    if (l <= 0) return;
    if (opaque)
      draw_span(line, step, minor_size, a, l, cc);
    else
      draw_span_trans(line, step, minor_size, a, l, cc);
  };
  const long first = std::max(cs, major_origin);
  const long last = std::min(c3, major_origin + major_size);
  // A line beside the view (a segment in another part of a redraw done in parts) would have every
  // span clipped away: leave at once. The bounds hold the spans with a pixel to spare.
  const double lo = s + m * static_cast<double>(std::min(first, last - 1) - cs);
  const double hi = s + m * static_cast<double>(last - 1 - cs);
  if (std::max(lo, hi) + t + 2.0 < static_cast<double>(minor_origin) ||
      std::min(lo, hi) - 2.0 >= static_cast<double>(minor_origin + minor_size))
    return;
  for (long c = first; c < last; ++c) {
    const long base = start + slope * (c - cs) - shift;
    const long k = c - major_origin;
    uint32_t* line = x_major ? v.GetData() + k : v.GetData() + k * stride;
    // The end columns draw half the band: the lower half at the start and the upper half at the
    // end for a growing minor coordinate, the other way round otherwise.
    if (c < c1) span(line, base + (slope >= 0 ? thick - half : 0), half);
    if (c >= c1 && c < c2) span(line, base, thick);
    if (c >= c2) span(line, base + (slope < 0 ? thick - half : 0), half);
  }
}

// ---- rectangles --------------------------------------------------------------------------------

// Pixels x0 ... x0 + nx, y0 ... y0 + ny of the view with uncovered fractions at the four sides. A
// negative fraction marks a side cut off by the view: its pixels are inner pixels, as they are in a
// larger view.
void fill_rect(const View& v, long x0, long y0, long nx, long ny, uint32_t cc, double t, double l,
               double r, double b) {
  auto corner = [](double a, double c) { return a < 0 ? c : c < 0 ? a : either(a, c); };
  double tl = corner(t, l), tr = corner(t, r), bl = corner(b, l), br = corner(b, r);
  uint32_t colour = cc;
  const uint32_t a = cc >> 24;
  const bool opaque = a == 0;
  uint32_t inner = 0;
  if (!opaque) {
    const double o = a / 256.0;
    for (double* f : {&t, &l, &r, &b, &tl, &tr, &bl, &br})
      if (*f >= 0) *f = (1.0 - o) + o * *f;
    colour = cc & 0x00FFFFFF;
    inner = fraction_weight(1.0 - o);
  }
  // Weights, -1 for inner pixels.
  auto w = [](double f) { return f < 0 ? -1L : static_cast<long>(fraction_weight(f)); };
  const long wt = w(t), wl = w(l), wr = w(r), wb = w(b), wtl = w(tl), wtr = w(tr), wbl = w(bl),
             wbr = w(br);
  auto paint = [&](uint32_t& px, long weight) {
    if (weight >= 0)
      px = mix(colour, px, static_cast<uint32_t>(weight));
    else
      px = opaque ? colour : mix(colour, px, inner);
  };
  for (long j = 0; j <= ny; ++j) {
    uint32_t* px = v.GetLine(static_cast<int>(y0 + j)) + x0;
    const bool top = j == 0;
    const bool bottom = !top && j == ny;
    paint(px[0], top ? wtl : bottom ? wbl : wl);
    if (nx == 0) continue;
    const long middle = top ? wt : bottom ? wb : -1;
    for (long i = 1; i < nx; ++i) paint(px[i], middle);
    paint(px[nx], top ? wtr : bottom ? wbr : wr);
  }
}

// The area between the view positions left ... right and top ... bottom, anti-aliased.
void fill_rect_edges(const View& v, double left, double top, double right, double bottom,
                     uint32_t cc) {
  if (empty(v) || !finite(left, top, right, bottom)) return;
  const long w = v.GetWidth(), h = v.GetHeight();
  long x0 = floor_f2i(left), y0 = floor_f2i(top), x1 = floor_f2i(right), y1 = floor_f2i(bottom);
  if (x1 < 0 || y1 < 0 || x0 >= w || y0 >= h || x1 < x0 || y1 < y0) return;
  double fl = -1.0, ft = -1.0, fr = -1.0, fb = -1.0;  // cut off by the view
  if (x0 < 0)
    x0 = 0;
  else
    fl = left - x0;
  if (y0 < 0)
    y0 = 0;
  else
    ft = top - y0;
  if (x1 >= w)
    x1 = w - 1;
  else
    fr = (x1 + 1) - right;
  if (y1 >= h)
    y1 = h - 1;
  else
    fb = (y1 + 1) - bottom;
  // One column (line): its only side fraction is the other side's when this one is 0 or cut off.
  if (x0 == x1 && fl <= 0.0) fl = fr;
  if (y0 == y1 && ft <= 0.0) ft = fb;
  fill_rect(v, x0, y0, x1 - x0, y1 - y0, cc, ft, fl, fr, fb);
}

// ---- round shapes ------------------------------------------------------------------------------

// The clipped box of a round shape; false when nothing of it is in the view.
struct Box {
  long x0, y0, x1, y1;  // inclusive
};
bool clip_box(const View& v, double left, double top, double right, double bottom, Box& b) {
  b = {floor_f2i(left), floor_f2i(top), floor_f2i(right), floor_f2i(bottom)};
  const long w = v.GetWidth(), h = v.GetHeight();
  if (b.x1 < 0 || b.y1 < 0 || b.x0 >= w || b.y0 >= h) return false;
  b.x0 = std::max(b.x0, 0L);
  b.y0 = std::max(b.y0, 0L);
  b.x1 = std::min(b.x1, w - 1);
  b.y1 = std::min(b.y1, h - 1);
  return b.x0 <= b.x1 && b.y0 <= b.y1;
}

// What a pixel of a round shape receives: full colour, or a ramp weight of the base weight.
struct RoundPaint {
  explicit RoundPaint(uint32_t cc)
      : alpha(cc >> 24), base(alpha ? alpha << 8 : 65536), cc(cc), rgb(cc & 0x00FFFFFF) {}
  void Full(uint32_t& px) const { px = alpha ? mix(px, rgb, alpha << 8) : cc; }
  void Ramp(uint32_t& px, double weight) const { px = mix(px, rgb, to_weight(weight)); }
  uint32_t alpha;
  uint32_t base;
  uint32_t cc;
  uint32_t rgb;
};

// Disc at a view position. The squared distance is formed per pixel from its centre, so a clip
// region never changes a weight.
void fill_circle(const View& v, double x, double y, double r, uint32_t cc) {
  Box b;
  if (empty(v) || !finite(x, y, r) || !clip_box(v, x - r, y - r, x + r, y + r, b)) return;
  const double inner = (r - 0.5) * (r - 0.5);
  const double outer = (r + 0.5) * (r + 0.5);
  const RoundPaint paint(cc);
  const double k = paint.base / (outer - inner);
  for (long j = b.y0; j <= b.y1; ++j) {
    uint32_t* line = v.GetLine(static_cast<int>(j));
    const double dy = j + 0.5 - y;
    const double dy2 = dy * dy;
    for (long i = b.x0; i <= b.x1; ++i) {
      const double dx = i + 0.5 - x;
      const double d = dx * dx + dy2;
      if (d <= inner)
        paint.Full(line[i]);
      else if (d < outer)
        paint.Ramp(line[i], k * (outer - d));
    }
  }
}

// ---- dashed frame rows -------------------------------------------------------------------------

// Dash state: bit index k into the 16-bit pattern and the pixel count within the current unit.
struct Dash {
  long unit;
  uint16_t pattern;
  long phase;
  long k;
  bool On() const { return (pattern >> k) & 1; }
  void Advance() {
    if (++phase == unit) {
      phase = 0;
      k = (k + 1) & 15;
    }
  }
};

// One frame row: pixel a with weight wa, a + 1 ... b - 1 with wm (0: the colour itself), b with wb,
// then a tail b + 1 ... c with wt (none for wt < 0); a pattern bit per unit pixels from a on.
void df_line(uint32_t* line, long width, long a, long b, long c, uint32_t wa, uint32_t wm,
             uint32_t wb, long wt, uint32_t cc, long unit, uint16_t pattern, long phase) {
  if (a >= width || c < 0) return;
  Dash d{unit, pattern, phase, 0};
  if (a >= 0 && (pattern & 1)) line[a] = mix(cc, line[a], wa);
  long x = a;
  if (a < b) {
    if (++d.phase == unit) {
      d.phase = 0;
      d.k = 1;
    }
    x = a + 1;
  }
  if (x < 0) {
    d.phase += -x;
    x = 0;
    const long q = d.phase / unit;
    d.k = (d.k + q) & 15;
    d.phase -= q * unit;
  }
  if (b > 0) {
    const long end = std::min(b, width);
    for (; x < end; ++x) {
      if (d.On()) line[x] = wm == 0 ? cc : mix(cc, line[x], wm);
      d.Advance();
    }
  }
  long tail = b;
  if (b >= 0 && b < width) {
    if (d.On()) line[b] = mix(cc, line[b], wb);
    d.Advance();
    tail = b + 1;
  }
  if (wt >= 0) {
    const long end = std::min(c, width - 1);
    for (x = std::max(tail, 0L); x <= end; ++x) {
      if (d.On()) line[x] = mix(cc, line[x], static_cast<uint32_t>(wt));
      d.Advance();
    }
  }
}

// Counter and pattern of a frame side after n more rows: the counter wraps at unit, each wrap
// rotates the pattern one step (left for the left side, right for the right side).
void advance_side(long& counter, uint16_t& pattern, long n, long unit, bool left) {
  if (n <= 0) return;
  counter += n;
  const long turns = counter / unit;
  counter %= unit;
  pattern = left ? rotate_left(pattern, turns) : rotate_right(pattern, turns);
}

// ---- text --------------------------------------------------------------------------------------

struct Font {
  const unsigned char* table;
  long cw;
  long ch;
};

unsigned word_at(const unsigned char* table, unsigned long index) {
  return table[2 * index] | (static_cast<unsigned>(table[2 * index + 1]) << 8);
}

// Columns first ... last of one glyph row at px.
void print_charline8(uint32_t* px, unsigned word, long first, long last, uint32_t cc) {
  for (long k = first; k <= last; ++k) {
    switch ((word >> (2 * k)) & 3) {
      case 1:
        px[k] = mix(px[k], cc, 0x5555);
        break;
      case 2:
        px[k] = mix(px[k], cc, 0xAAAA);
        break;
      case 3:
        px[k] = cc;
        break;
      default:
        break;
    }
  }
}

// ---- polygon -----------------------------------------------------------------------------------

// Sub-row of a vertex: the first sub-row sampled below it, clamped to 0 ... rows. Above the view
// this is 0 also within the sub-row just above it, so that a region redrawn alone keeps the edges
// of a full redraw.
long sub_row(double y, long rows) {
  if (!(y >= 0.0)) return 0;
  if (y >= static_cast<double>(rows)) return rows;
  return static_cast<long>(y) + 1;
}

}  // namespace

// ---- set-up ------------------------------------------------------------------------------------

Draw2D::Draw2D() {
  m_functions = {SW_Clear,      SW_DrawLine,   SW_DrawLines,    SW_DrawFrame, SW_FillRectangle,
                 SW_DrawCircle, SW_FillCircle, SW_FillEllipsis, SW_FillPoly,  SW_PrintText,
                 SW_DrawImage,  SW_DrawCImage, SW_DrawCross};
  m_par.scratch = &m_scratch;
}

void Draw2D::SetClip(const ArrayMap<unsigned int>& buffer, const RectangleArea& clip) {
  m_par.offset_x += m_clip.GetX0() - clip.GetX0();
  m_par.offset_y += m_clip.GetY0() - clip.GetY0();
  m_buffer = buffer;
  m_clip = clip;
  m_par.view = ArrayMap<unsigned int>(buffer, clip);
  m_par.clip_x0 = clip.GetX0();
  m_par.clip_y0 = clip.GetY0();
}

void Draw2D::SetSWBuffer(const ArrayMap<unsigned int>& buffer) {
  SetClip(buffer, buffer.GetRegion());
}

void Draw2D::SetSWBuffer(const ArrayMap<unsigned int>& buffer, const RectangleArea& area) {
  SetClip(buffer, area & buffer.GetRegion());
}

void Draw2D::SetSWBuffer(const Draw2D& other, const RectangleArea& area) {
  m_par = other.m_par;
  m_par.scratch = &m_scratch;
  m_clip = other.m_clip;
  SetClip(other.m_buffer, area & other.m_clip);
}

void Draw2D::SetTransform(double scale_x, double scale_y, double offset_x, double offset_y) {
  m_par.scale_x = scale_x;
  m_par.scale_y = scale_y;
  m_par.offset_x = offset_x - m_clip.GetX0();
  m_par.offset_y = offset_y - m_clip.GetY0();
}

void Draw2D::SetTransformOPC(double scale_x, double scale_y, double offset_x, double offset_y) {
  SetTransform(scale_x, scale_y, offset_x + 0.5 * scale_x, offset_y + 0.5 * scale_y);
}

void Draw2D::SetFilterOrder(long n) { m_par.filter_order = n <= 1 ? 1 : n <= 3 ? 2 : 4; }

void Draw2D::SaveTransform() {
  m_par.saved_offset_x = m_par.offset_x;
  m_par.saved_offset_y = m_par.offset_y;
  m_par.saved_scale_x = m_par.scale_x;
  m_par.saved_scale_y = m_par.scale_y;
}

void Draw2D::RestoreTransform() {
  m_par.offset_x = m_par.saved_offset_x;
  m_par.offset_y = m_par.saved_offset_y;
  m_par.scale_x = m_par.saved_scale_x;
  m_par.scale_y = m_par.saved_scale_y;
}

void Draw2D::BeginOverlay() {
  SaveTransform();
  m_par.scale_x = 1.0;
  m_par.scale_y = 1.0;
  m_par.offset_x = -m_clip.GetX0();
  m_par.offset_y = -m_clip.GetY0();
}

void Draw2D::EndOverlay() { RestoreTransform(); }

void Draw2D::SetRadialDistortionParameters(double centre_x, double centre_y, double norm_x,
                                           double norm_y, RadialDistortionCoefficients coefficients,
                                           RDFactorFunction factor) {
  m_par.centre_x = centre_x;
  m_par.centre_y = centre_y;
  m_par.norm_x = norm_x;
  m_par.norm_y = norm_y;
  m_par.coefficients = coefficients;
  m_par.factor = factor;
}

void Draw2D::PrintText(double x, double y, const char* text, unsigned long colour) const {
  if (!text) return;
  m_functions.PrintText(m_par, x, y, text, static_cast<long>(std::strlen(text)), colour);
}

// ---- primitives --------------------------------------------------------------------------------

void Draw2D::SW_Clear(const t_d2dpar& par, unsigned long colour) {
  if (empty(par.view)) return;
  par.view.Fill(static_cast<uint32_t>(colour) & 0x00FFFFFF);
}

void Draw2D::SW_DrawLine(const t_d2dpar& par, double x0, double y0, double x1, double y1,
                         double width, unsigned long colour) {
  if (no_alpha(colour)) return;
  if (x0 != x1 && y0 != y1) {
    double sx0, sy0, sx1, sy1;
    to_screen(par, x0, y0, sx0, sy0);
    to_screen(par, x1, y1, sx1, sy1);
    draw_line(par, sx0, sy0, sx1, sy1, width, convcol(colour));
  } else if (x0 != x1) {
    if ((par.scale_x > 0 && x1 < x0) || (par.scale_x < 0 && x0 < x1)) std::swap(x0, x1);
    const double h = width / par.scale_y;
    SW_FillRectangle(par, x0, y0 - h / 2, x1 - x0, h, colour);
  } else if (y0 != y1) {
    if ((par.scale_y > 0 && y1 < y0) || (par.scale_y < 0 && y0 < y1)) std::swap(y0, y1);
    const double b = width / par.scale_x;
    SW_FillRectangle(par, x0 - b / 2, y0, b, y1 - y0, colour);
  } else {
    SW_FillCircle(par, x0, y0, width / 2, colour);
  }
}

void Draw2D::SW_DrawLines(const t_d2dpar& par, const double* points, long n, bool closed,
                          double width, unsigned long colour, bool round_joins) {
  if (n < 2 || !points || no_alpha(colour)) return;
  const uint32_t cc = convcol(colour);
  const double r = width / 2;
  double fx, fy;
  to_screen(par, points[0], points[1], fx, fy);
  if (round_joins) fill_circle(par.view, fx, fy, r, cc);
  double px = fx, py = fy;
  for (long i = 1; i < n; ++i) {
    double x, y;
    to_screen(par, points[2 * i], points[2 * i + 1], x, y);
    if (x != px || y != py) {
      draw_line(par, px, py, x, y, width, cc);
      if (round_joins) fill_circle(par.view, x, y, r, cc);
    }
    px = x;
    py = y;
  }
  if (closed && (px != fx || py != fy)) draw_line(par, px, py, fx, fy, width, cc);
}

void Draw2D::SW_FillRectangle(const t_d2dpar& par, double x, double y, double w, double h,
                              unsigned long colour) {
  if (no_alpha(colour)) return;
  // Under the lens only the centre moves: the rectangle keeps its shape.
  if (par.distortion) {
    double cx = x + w / 2, cy = y + h / 2;
    distort(par, cx, cy);
    x = cx - w / 2;
    y = cy - h / 2;
  }
  double sx = to_view(par.offset_x, par.scale_x, x, par.clip_x0);
  double sy = to_view(par.offset_y, par.scale_y, y, par.clip_y0);
  double sw = par.scale_x * w;
  double sh = par.scale_y * h;
  if (sw < 0) {
    sx += sw;
    sw = -sw;
  }
  if (sh < 0) {
    sy += sh;
    sh = -sh;
  }
  fill_rect_edges(par.view, sx, sy, sx + sw, sy + sh, convcol(colour));
}

void Draw2D::SW_DrawCross(const t_d2dpar& par, double x, double y, double half_x, double half_y,
                          double width, unsigned long colour) {
  if (no_alpha(colour)) return;
  double sx, sy;
  to_screen(par, x, y, sx, sy);
  const uint32_t cc = convcol(colour);
  const double hw = width / 2;
  fill_rect_edges(par.view, sx - half_x, sy - hw, sx + half_x, sy + hw, cc);
  fill_rect_edges(par.view, sx - hw, sy - half_y, sx + hw, sy + half_y, cc);
}

void Draw2D::SW_FillCircle(const t_d2dpar& par, double x, double y, double radius,
                           unsigned long colour) {
  if (no_alpha(colour)) return;
  double sx, sy;
  to_screen(par, x, y, sx, sy);
  fill_circle(par.view, sx, sy, radius, convcol(colour));
}

void Draw2D::SW_FillCircleNT(const t_d2dpar& par, double x, double y, double radius,
                             unsigned long colour) {
  if (no_alpha(colour)) return;
  fill_circle(par.view, x, y, radius, convcol(colour));
}

void Draw2D::SW_DrawCircle(const t_d2dpar& par, double x, double y, double radius, double width,
                           unsigned long colour) {
  if (no_alpha(colour)) return;
  const View& v = par.view;
  double sx, sy;
  to_screen(par, x, y, sx, sy);
  const double r = radius, w = width;
  const double reach = r + w;
  Box b;
  if (empty(v) || !finite(sx, sy, r, w) ||
      !clip_box(v, sx - reach, sy - reach, sx + reach, sy + reach, b))
    return;
  const double t0 = (r - 1) * (r - 1), t1 = r * r;
  const double t2 = (r + w - 1) * (r + w - 1), t3 = (r + w) * (r + w);
  const RoundPaint paint(convcol(colour));
  const double k_in = paint.base / (t1 - t0);
  const double k_out = paint.base / (t3 - t2);
  for (long j = b.y0; j <= b.y1; ++j) {
    uint32_t* line = v.GetLine(static_cast<int>(j));
    const double dy = j + 0.5 - sy;
    const double dy2 = dy * dy;
    for (long i = b.x0; i <= b.x1; ++i) {
      const double dx = i + 0.5 - sx;
      const double d = dx * dx + dy2;
      if (!(d > t0 && d < t3)) continue;
      if (d < t1)
        paint.Ramp(line[i], k_in * (d - t0));
      else if (d < t2)
        paint.Full(line[i]);
      else
        paint.Ramp(line[i], k_out * (t3 - d));
    }
  }
}

void Draw2D::SW_FillEllipsis(const t_d2dpar& par, double x, double y, double radius_x,
                             double radius_y, unsigned long colour) {
  if (no_alpha(colour)) return;
  const View& v = par.view;
  double sx, sy;
  to_screen(par, x, y, sx, sy);
  const double rx = par.scale_x * radius_x, ry = par.scale_y * radius_y;
  const double q = rx / ry;
  const double inner = q * (ry - 0.5) * (rx - 0.5);
  const double outer = q * (ry + 0.5) * (rx + 0.5);
  Box b;
  // A degenerate covariance gives a zero or NaN radius: nothing to draw.
  if (empty(v) || !finite(sx, sy, rx, ry, q, inner, outer) ||
      !clip_box(v, sx - rx, sy - ry, sx + rx, sy + ry, b))
    return;
  const RoundPaint paint(convcol(colour));
  const double k = paint.base / (outer - inner);
  for (long j = b.y0; j <= b.y1; ++j) {
    uint32_t* line = v.GetLine(static_cast<int>(j));
    const double qdy = q * (j + 0.5 - sy);
    const double dy2 = qdy * qdy;
    for (long i = b.x0; i <= b.x1; ++i) {
      const double dx = i + 0.5 - sx;
      const double d = dx * dx + dy2;
      if (d <= inner)
        paint.Full(line[i]);
      else if (d < outer)
        paint.Ramp(line[i], k * (outer - d));
    }
  }
}

void Draw2D::SW_DrawFrame(const t_d2dpar& par, double x0, double y0, double x1, double y1,
                          double width, unsigned long colour, long dash_unit, long dash_pattern) {
  const View& v = par.view;
  if (no_alpha(colour) || empty(v)) return;
  double X0, Y0, X1, Y1;
  to_screen(par, x0, y0, X0, Y0);
  to_screen(par, x1, y1, X1, Y1);
  if (X1 < X0) std::swap(X0, X1);
  if (Y1 < Y0) std::swap(Y0, Y1);
  if (!finite(X0, Y0, X1, Y1) || !(width >= 0) || !std::isfinite(width)) return;
  const double hw = width / 2;
  long L0 = floor_f2i(X0 - hw), L1 = floor_f2i(X0 + hw);
  long R0 = floor_f2i(X1 - hw), R1 = floor_f2i(X1 + hw);
  long T0 = floor_f2i(Y0 - hw), T1 = floor_f2i(Y0 + hw);
  long B0 = floor_f2i(Y1 - hw), B1 = floor_f2i(Y1 + hw);
  const long W = v.GetWidth(), H = v.GetHeight();
  if (R1 < 0 || B1 < 0 || L0 >= W || T0 >= H) return;
  const uint32_t cc = convcol(colour);

  // Edges that overlap: one filled rectangle, blended like FillRectangle.
  if (R0 < L1 || B0 < T1) {
    fill_rect_edges(v, X0 - hw, Y0 - hw, X1 + hw, Y1 + hw, cc);
    return;
  }

  // Hollow: full pixels get the converted colour, edge pixels mix by coverage only.
  double lo = (X0 - hw) - L0, li = (L1 + 1) - (X0 + hw);
  double ri = (X1 - hw) - R0, ro = (R1 + 1) - (X1 + hw);
  double to = (Y0 - hw) - T0, ti = (T1 + 1) - (Y0 + hw);
  double bi = (Y1 - hw) - B0, bo = (B1 + 1) - (Y1 + hw);
  auto snap = [](long& a0, long& a1, double& outer, double& inner) {
    if (a0 < a1 && outer > 0.99) {
      outer = 0.0;
      ++a0;
    }
    if (a0 < a1 && inner > 0.99) {
      inner = 0.0;
      --a1;
    }
  };
  snap(L0, L1, lo, li);
  snap(R0, R1, ri, ro);
  snap(T0, T1, to, ti);
  snap(B0, B1, bi, bo);

  // Units beyond any frame's perimeter look alike; the cap keeps the state arithmetic in range.
  long unit = std::min(dash_unit, 1L << 24);
  uint16_t pattern = static_cast<uint16_t>(dash_pattern);
  if (unit <= 0) {
    unit = 1;
    pattern = 0xFFFF;
  }
  auto W_ = fraction_weight;
  const long span = R0 - L0;
  uint16_t pr = rotate_right(pattern, (span / unit) % 16);
  long cr = span % unit;
  auto row = [&](long y) { return v.GetLine(static_cast<int>(y)); };
  auto inside = [&](long y) { return y >= 0 && y < H; };

  if (inside(T0))
    df_line(row(T0), W, L0, R1, 0, W_(either(to, lo)), W_(to), W_(either(to, ro)), -1, cc, unit,
            pattern, 0);
  for (long y = std::max(T0 + 1, 0L); y < std::min(T1, H); ++y)
    df_line(row(y), W, L0, R1, 0, W_(lo), 0, W_(ro), -1, cc, unit, pattern, 0);
  if (inside(T1)) {
    df_line(row(T1), W, L0, L1, R0, W_(lo), 0, W_(either(li, ti)), W_(ti), cc, unit, pattern, 0);
    df_line(row(T1), W, R0, R1, 0, to_weight(ri * 65535.99 * ti), 0, W_(ro), -1, cc, unit, pr, cr);
  }

  // Sides: the left one runs up the pattern, the right one down; rows outside the view only
  // advance the state.
  long cl = unit - 1;
  uint16_t pl = pattern;
  const long side_first = T1 + 1, side_end = B0;  // rows side_first ... side_end - 1
  const long vis_first = std::max(side_first, 0L), vis_end = std::min(side_end, H);
  if (vis_first >= vis_end) {
    advance_side(cl, pl, side_end - side_first, unit, true);
    advance_side(cr, pr, side_end - side_first, unit, false);
  } else {
    advance_side(cl, pl, vis_first - side_first, unit, true);
    advance_side(cr, pr, vis_first - side_first, unit, false);
    const uint32_t wlo = W_(lo), wli = W_(li), wri = W_(ri), wro = W_(ro);
    for (long y = vis_first; y < vis_end; ++y) {
      advance_side(cl, pl, 1, unit, true);
      advance_side(cr, pr, 1, unit, false);
      uint32_t* px = row(y);
      if (pl & 1) {
        if (L0 >= 0 && L0 < W) px[L0] = mix(cc, px[L0], wlo);
        for (long x = std::max(L0 + 1, 0L); x < std::min(L1, W); ++x) px[x] = cc;
        if (L1 >= 0 && L1 < W) px[L1] = mix(cc, px[L1], wli);
      }
      if (pr & 1) {
        if (R0 >= 0 && R0 < W) px[R0] = mix(cc, px[R0], wri);
        for (long x = std::max(R0 + 1, 0L); x < std::min(R1, W); ++x) px[x] = cc;
        if (R1 >= 0 && R1 < W) px[R1] = mix(cc, px[R1], wro);
      }
    }
    advance_side(cl, pl, side_end - vis_end, unit, true);
    advance_side(cr, pr, side_end - vis_end, unit, false);
  }

  // The bottom continues the right side's dash back towards the left. Its state does not depend
  // on whether row B0 is visible, so the rows below it keep their dashes in any region.
  long k = (unit - 1 - cr) - span;
  if (k < 0) k += ((-k + 16 * unit - 1) / (16 * unit)) * (16 * unit);
  const uint16_t pb = rotate_right(pr, (k / unit) % 16);
  const long cb = k % unit;
  if (inside(B0)) {
    df_line(row(B0), W, L0, L1, R0, W_(lo), 0, W_(either(li, bi)), W_(bi), cc, unit, pb, cb);
    df_line(row(B0), W, R0, R1, 0, to_weight(ri * 65535.99 * bi), 0, W_(ro), -1, cc, unit, pr, cr);
  }
  for (long y = std::max(B0 + 1, 0L); y < std::min(B1, H); ++y)
    df_line(row(y), W, L0, R1, 0, W_(lo), 0, W_(ro), -1, cc, unit, pb, cb);
  if (inside(B1))
    df_line(row(B1), W, L0, R1, 0, W_(either(bo, lo)), W_(bo), W_(either(bo, ro)), -1, cc, unit, pb,
            cb);
}

void Draw2D::SW_FillPoly(const t_d2dpar& par, const double* points, long n, unsigned long colour) {
  const View& v = par.view;
  PolyScratch* scratch = par.scratch;
  if (n < 1 || !points || !scratch || empty(v)) return;
  const long W = v.GetWidth(), H = v.GetHeight();
  const long rows = 4 * H;
  try {
    if (scratch->edges.size() < static_cast<size_t>(n)) scratch->edges.resize(n);
    if (scratch->active.size() < static_cast<size_t>(n)) scratch->active.resize(n);
    if (scratch->crossings.size() < static_cast<size_t>(n)) scratch->crossings.resize(n);
    if (scratch->coverage.size() < static_cast<size_t>(W)) scratch->coverage.resize(W, 0);
    if (scratch->runs.size() < static_cast<size_t>(W) + 1) scratch->runs.resize(W + 1, 0);
  } catch (const std::bad_alloc&) {
    return;
  }

  // X in pixels, column c covering [c, c + 1) as for every other primitive; Y in sub-rows, four
  // per pixel row, shifted so that sub-row j samples at j, the middle of its quarter row.
  auto vertex = [&](long i, double& x, double& y) {
    double ix = points[2 * i], iy = points[2 * i + 1];
    distort(par, ix, iy);
    x = to_view(par.offset_x, par.scale_x, ix, par.clip_x0);
    y = ((4.0 * (par.offset_y + par.clip_y0) - 0.5) + 4.0 * par.scale_y * iy) - 4 * par.clip_y0;
  };
  PolyEdge* edges = scratch->edges.data();
  long edge_count = 0;
  long leftmost = 0, rightmost = 0, lowest = 0, highest = 0;
  double px, py;
  vertex(n - 1, px, py);
  if (!finite(px, py)) return;
  long prow = sub_row(py, rows);
  for (long i = 0; i < n; ++i) {
    double x, y;
    vertex(i, x, y);
    if (!finite(x, y)) return;
    const long row = sub_row(y, rows);
    const long left = clamp_to_long(x), right = clamp_to_long(x) + 2;
    if (i == 0) {
      leftmost = left;
      rightmost = right;
      lowest = highest = row;
    } else {
      leftmost = std::min(leftmost, left);
      rightmost = std::max(rightmost, right);
      lowest = std::min(lowest, row);
      highest = std::max(highest, row);
    }
    if (row != prow) {
      PolyEdge& e = edges[edge_count++];
      const bool down = prow < row;
      e.x = down ? px : x;
      e.y = down ? py : y;
      e.slope = (x - px) / (y - py);
      e.first = down ? prow : row;
      e.end = down ? row : prow;
    }
    px = x;
    py = y;
    prow = row;
  }
  if (rightmost <= 0 || highest <= 0 || leftmost >= W || lowest >= rows) return;
  lowest = std::max(lowest, 0L);
  highest = std::min(highest, rows);

  const uint32_t alpha = (static_cast<uint32_t>(colour) >> 24) & 0xFF;
  const uint32_t rgb = static_cast<uint32_t>(colour) & 0x00FFFFFF;
  const double unit = alpha == 255 ? 16384.0 : alpha * 64.0;
  const uint32_t full = alpha == 255 ? 16384 : alpha * 64;
  uint32_t* coverage = scratch->coverage.data();
  // Whole columns between two crossings add `full`: recorded as +full where the run starts and
  // -full where it ends (modulo 2^32), so a sub-row costs its crossings, not its width.
  uint32_t* runs = scratch->runs.data();
  // The touched range spans the pairs' columns as if the view had no edges and is clipped when it
  // is flushed: the columns between two spans are passed over at weight 0 also when one of the
  // spans lies outside a redrawn region, as they are in a full redraw.
  long touched_lo = std::numeric_limits<long>::max(), touched_hi = std::numeric_limits<long>::min();
  auto touch = [&](long a, long b) {
    touched_lo = std::min(touched_lo, a);
    touched_hi = std::max(touched_hi, b);
  };
  auto flush = [&](long y) {
    const long lo = std::max(touched_lo, 0L), hi = std::min(touched_hi, W - 1);
    touched_lo = std::numeric_limits<long>::max();
    touched_hi = std::numeric_limits<long>::min();
    if (hi < lo) return;
    uint32_t* line = v.GetLine(static_cast<int>(y));
    uint32_t run = 0;
    for (long c = lo; c <= hi; ++c) {
      run += runs[c];
      const uint32_t sum = coverage[c] + run;
      line[c] = sum < 0x10000 ? mix(line[c], rgb, sum) : rgb;
      coverage[c] = 0;
      runs[c] = 0;
    }
  };

  // Edges in order of their first sub-row; an active list follows the scan.
  std::sort(edges, edges + edge_count,
            [](const PolyEdge& a, const PolyEdge& b) { return a.first < b.first; });
  long* active = scratch->active.data();
  double* crossings = scratch->crossings.data();
  long active_count = 0, next = 0;
  for (long j = lowest; j < highest; ++j) {
    long kept = 0;
    for (long i = 0; i < active_count; ++i)
      if (edges[active[i]].end > j) active[kept++] = active[i];
    active_count = kept;
    for (; next < edge_count && edges[next].first <= j; ++next)
      if (edges[next].end > j) active[active_count++] = next;

    long count = 0;
    for (long i = 0; i < active_count; ++i) {
      const PolyEdge& e = edges[active[i]];
      const double x = e.x + e.slope * (j - e.y);
      long at = count++;
      for (; at > 0 && crossings[at - 1] > x; --at) crossings[at] = crossings[at - 1];
      crossings[at] = x;
    }
    for (long i = 0; i + 1 < count; i += 2) {
      const double xa = crossings[i], xb = crossings[i + 1];
      long ca = floor_f2i(xa), cb = floor_f2i(xb);
      touch(ca, cb);
      if (ca == cb && ca >= 0 && ca < W) {
        coverage[ca] += to_weight(unit * (xb - xa));
        continue;
      }
      uint32_t left_w, right_w;
      if (ca < 0) {
        left_w = full;
        ca = 0;
      } else {
        left_w = to_weight(unit * (ca + 1 - xa));
      }
      if (cb >= W) {
        right_w = full;
        cb = W - 1;
      } else {
        right_w = to_weight(unit * (xb - cb));
      }
      if (ca > cb) continue;
      if (ca == cb) {
        coverage[ca] += right_w >= full ? left_w : right_w;
      } else {
        coverage[ca] += left_w;
        if (cb > ca + 1) {
          runs[ca + 1] += full;
          runs[cb] -= full;
        }
        coverage[cb] += right_w;
      }
    }
    if ((j & 3) == 3) flush(j >> 2);
  }
  if (highest > lowest) flush((highest - 1) >> 2);
}

void Draw2D::SW_PrintText(const t_d2dpar& par, double x, double y, const char* text, long length,
                          unsigned long colour) {
  Font font;
  if (par.font == 0)
    font = {characters_8x16, 8, 16};
  else if (par.font == 1)
    font = {characters_6x13, 6, 13};
  else
    return;
  const View& v = par.view;
  if (!text || length <= 0 || no_alpha(colour) || empty(v)) return;
  double sx, sy;
  to_screen(par, x, y, sx, sy);
  if (!finite(sx, sy)) return;
  const long W = v.GetWidth(), H = v.GetHeight();
  // The cell corner is the pixel that holds the position, also at whole negative positions, so
  // that text in a partly redrawn region lands where a full redraw puts it.
  long x0 = clamp_to_long(std::floor(sx));
  const long y0 = clamp_to_long(std::floor(sy));
  long x1 = x0 + font.cw * length;
  long y1 = y0 + font.ch;
  if (x1 <= 0 || y1 <= 0 || x0 >= W || y0 >= H) return;
  y1 = std::min(y1, H);
  if (x0 <= -font.cw) {
    const long skip = -x0 / font.cw;
    x0 += skip * font.cw;
    text += skip;
    length -= skip;
  }
  if (x1 >= W + font.cw) length -= (x1 - W) / font.cw;
  const uint32_t cc = convcol(colour);
  for (long i = 0; i < length; ++i, x0 += font.cw) {
    const unsigned char code = static_cast<unsigned char>(text[i]);
    unsigned long at = word_at(font.table, code);
    const unsigned mask = word_at(font.table, at++);
    const long first = x0 < 0 ? -x0 : 0;
    const long last = x0 > W - font.cw ? W - x0 - 1 : font.cw - 1;
    for (long r = 0; r < font.ch; ++r) {
      if (!((mask >> r) & 1)) continue;
      const unsigned word = word_at(font.table, at++);
      const long py = y0 + r;
      if (py < 0) continue;
      if (py >= y1) break;
      print_charline8(v.GetLine(static_cast<int>(py)) + x0, word, first, last, cc);
    }
  }
}

void Draw2D::SW_DrawImage(const t_d2dpar& par, double x, double y, double w, double h,
                          const unsigned int* pixels, long stride, long width, long height,
                          unsigned long fill) {
  const View& v = par.view;
  if (empty(v)) return;
  const long W = v.GetWidth(), H = v.GetHeight();
  const double X = par.offset_x + par.scale_x * x, Y = par.offset_y + par.scale_y * y;
  const double wd = par.scale_x * w, hd = par.scale_y * h;
  const bool source_ok =
      pixels && width > 0 && height > 0 && stride >= width && width <= 32767 && height <= 32767;
  // The target is every pixel whose middle lies on the image, so that each one samples the image
  // at its middle; the pixels around it get the fill.
  auto first_middle = [](double edge) { return clamp_to_long(std::ceil(edge - 0.5)); };
  long x0 = first_middle(X), y0 = first_middle(Y), x1 = first_middle(X + wd),
       y1 = first_middle(Y + hd);
  if (!source_ok || !finite(X, Y, wd, hd) || !(wd > 0 && hd > 0) || x1 <= 0 || y1 <= 0 || x0 >= W ||
      y0 >= H || x1 <= x0 || y1 <= y0) {
    if (fill) SW_Clear(par, fill);
    return;
  }
  x0 = std::max(x0, 0L);
  y0 = std::max(y0, 0L);
  x1 = std::min(x1, W);
  y1 = std::min(y1, H);
  const double dx = width / wd, dy = height / hd;
  if (fill) {
    const uint32_t f = static_cast<uint32_t>(fill) & 0x00FFFFFF;
    auto band = [&](long bx, long by, long bw, long bh) {
      if (bw > 0 && bh > 0)
        View(v, RectangleArea(static_cast<int>(bx), static_cast<int>(by), static_cast<unsigned>(bw),
                              static_cast<unsigned>(bh)))
            .Fill(f);
    };
    band(0, 0, W, y0);
    band(0, y0, x0, y1 - y0);
    band(x1, y0, W - x1, y1 - y0);
    band(0, y1, W, H - y1);
  }
  const View target(
      v, RectangleArea(static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(x1 - x0),
                       static_cast<unsigned>(y1 - y0)));
  const ArrayMap<const unsigned int> source(pixels, static_cast<unsigned long>(stride),
                                            static_cast<unsigned>(width),
                                            static_cast<unsigned>(height));
  // The resampler reads each target pixel at its middle; the target's corner lies at source
  // (x0 - X) * dx.
  ScaleImageRect32(target, source, dx, dy, (x0 - X) * dx, (y0 - Y) * dy,
                   par.filter_order > 1 ? eFilterBilinear : eFilterNearest, 0);
}

void Draw2D::SW_DrawCImage(const t_d2dpar& par, ImageCache& cache, long frame, unsigned long fill) {
  SharedPtr<const ImageCache::CachedImage> image;
  if (frame >= 0) image = cache.GetCachedImage(static_cast<unsigned long>(frame));
  const ArrayMap<const unsigned int> map =
      image.IsNull() ? ArrayMap<const unsigned int>() : image->GetMap_BGRA();
  if (!map.GetData() || map.GetWidth() == 0 || map.GetHeight() == 0) {
    if (fill) SW_Clear(par, fill);
    return;
  }
  if (!par.distortion) {
    SW_DrawImage(par, -0.4999, -0.4999, map.GetWidth(), map.GetHeight(), map.GetData(),
                 static_cast<long>(map.GetStride()), map.GetWidth(), map.GetHeight(), fill);
    return;
  }
  if (empty(par.view)) return;
  // Pixel i asks for i + 0.5 - offset + 0.5 * scale: divided by the scale, the image position of
  // its middle plus the half pixel of the resampler, which reads source pixel c over [c, c + 1).
  // (i + 1 - offset agrees at zoom 1 only and moves the frame by (scale - 1) / 2 pixels.)
  const RadDistMapper mapper(par);
  TransformImage32(par.view, 0.5 + 0.5 * par.scale_x - par.offset_x,
                   0.5 + 0.5 * par.scale_y - par.offset_y, map, &mapper,
                   par.filter_order > 1 ? eFilterBilinear : eFilterNearest,
                   static_cast<uint32_t>(fill));
}

}  // namespace uic
