/*
 * Finds corners in the luminance picture and stores them with sub-pixel positions. Compute runs a
 * fixed chain in which each step reads the maps left by the one before: gradients, their products,
 * smoothing, cornerness, selection of local maxima, then a fit around each selected pixel. The
 * maps are members that are reused from picture to picture, so the steps clear whatever they do
 * not overwrite. Selection is either global, where the threshold is adapted and remembered in
 * m_parameter, or per tile. The public helpers read the maps of the last run and are meaningful
 * only after Compute.
 */
#include "feature/Harris.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/Logging.h"

Harris::Parameter::Parameter()
    : corner_count_max(H_CORNER_COUNT_MAX),
      gauss_sigma(H_GAUSS_SIGMA),
      relative_minimum(H_REL_MINIMUM),
      scale_factor(H_SCALE_FACTOR),
      local_max_window_size(H_LOCAL_MAX_WINDOW_SIZE),
      adaptive(H_ADAPTIVE),
      adaptive_window_size(H_ADAPTIVE_WINDOW_SIZE),
      density_thresh(H_DENSITY_THRESH),
      corner_count_low(H_CORNER_COUNT_LOW),
      derivation_gauss(H_DERIVATION_GAUSS),
      derivation_gauss_sigma(H_DERIVATION_GAUSS_SIGMA),
      border(0),
      calculate_covariance(false) {}

// Set relies on this to notice a change: a field added to the record must be compared here too, or
// changing it alone would not trigger a recomputation.
bool Harris::Parameter::operator!=(const Parameter& o) const {
  return corner_count_max != o.corner_count_max || gauss_sigma != o.gauss_sigma ||
         relative_minimum != o.relative_minimum || scale_factor != o.scale_factor ||
         local_max_window_size != o.local_max_window_size || adaptive != o.adaptive ||
         adaptive_window_size != o.adaptive_window_size || density_thresh != o.density_thresh ||
         corner_count_low != o.corner_count_low || derivation_gauss != o.derivation_gauss ||
         derivation_gauss_sigma != o.derivation_gauss_sigma || border != o.border ||
         calculate_covariance != o.calculate_covariance;
}

void Harris::Parameter::Print() const {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::printf("Harris::Parameter:\n");
  std::printf("\t corner count max: \t %u\n", corner_count_max);
  std::printf("\t gauss sigma: \t\t %f\n", gauss_sigma);
  std::printf("\t relative minimum: \t %f\n", relative_minimum);
  std::printf("\t scale factor: \t\t %f\n", scale_factor);
  std::printf("\t local max window size:  %u\n", local_max_window_size);
  std::printf("\t adaptive: \t\t \"%s\"\n", flag(adaptive));
  std::printf("\t adaptive window size: \t %u\n", adaptive_window_size);
  std::printf("\t density_thresh: \t %f\n", density_thresh);
  std::printf("\t corner count low: \t %u\n", corner_count_low);
  std::printf("\t derivation gauss: \t \"%s\"\n", flag(derivation_gauss));
  std::printf("\t derivation gauss sigma: %f\n", derivation_gauss_sigma);
  std::printf("\t border: \t\t%u\n", border);
  std::printf("\t calculate covariance: %s\n", flag(calculate_covariance));
  std::fflush(stdout);
}

Harris::Harris() : m_kernel(FilterKernel::eGauss, H_GAUSS_SIGMA) {}

Harris::Harris(const CPicture<const unsigned char>& picture)
    : MetaDetector(picture), m_kernel(FilterKernel::eGauss, H_GAUSS_SIGMA) {
  // The base's constructor cannot reach this class's OnNewImage.
  OnNewImage();
}

Harris::~Harris() = default;

void Harris::OnNewImage() {
  if (!m_luminance) {
    logging::Message(logging::Warning, "Harris::OnNewImage: luminance image not set !");
    return;
  }
  const unsigned w = m_luminance->GetNx(), h = m_luminance->GetNy();
  logging::Message(logging::Debug, "Harris::OnNewImage: luminance size %ux%u", w, h);
  Prepare();
}

// Working size = the luminance size; the buffers are reallocated only when it changes.
void Harris::Prepare() {
  const unsigned w = m_luminance->GetNx(), h = m_luminance->GetNy();
  // On this early return the maps still hold the previous picture's values, which is why the
  // gradient and product steps clear their own margins or maps.
  if (m_gx.GetNx() == w && m_gx.GetNy() == h && m_width == w && m_height == h) return;
  m_width = w;
  m_height = h;
  logging::Message(logging::Debug, "Harris::OnNewImage: resize %u %u", w, h);
  InitBuffers();
}

namespace {

// Zeroes the outer c columns and rows of band 0.
template <class T>
void clear_margin(CPicture<T>& p, unsigned c) {
  const unsigned w = p.GetNx(), h = p.GetNy();
  for (unsigned y = 0; y < h; ++y) {
    T* row = p.DataLine(y);
    // Written as y + c >= h because h - c would wrap in unsigned arithmetic for a picture lower
    // than the margin.
    if (y < c || y + c >= h) {
      std::fill(row, row + w, T(0));
      continue;
    }
    for (unsigned x = 0; x < c && x < w; ++x) row[x] = T(0);
    // For a picture narrower than c the start falls back to 0 and the whole row is cleared.
    for (unsigned x = w > c ? w - c : 0; x < w; ++x) row[x] = T(0);
  }
}

}  // namespace

// Needs m_width and m_height to be set. The cornerness map is not cleared, because
// ComputeCornerness writes every pixel of it.
void Harris::InitBuffers() {
  logging::Message(logging::Debug, "Harris::InitBuffers:");
  const unsigned w = m_width, h = m_height;
  m_gx.Resize(w, h, 1);
  m_gy.Resize(w, h, 1);
  m_fxx.Resize(w, h, 1);
  m_fxy.Resize(w, h, 1);
  m_fyy.Resize(w, h, 1);
  m_cornerness.Resize(w, h, 1);
  m_maxima.Resize(w, h, 1);
  if (m_parameter.adaptive)
    m_adaptive_map.Resize(w, h, 1);
  else
    m_adaptive_map.Resize(0, 0, 0);
  // The gradient loop leaves at least two pixels on each side, whatever the kernel's length.
  const unsigned c = std::max({2u, m_kernel.GetKernelSize() / 2, m_parameter.border});
  clear_margin(m_gx, c);
  clear_margin(m_gy, c);
  clear_margin(m_fxx, c);
  clear_margin(m_fxy, c);
  clear_margin(m_fyy, c);
  clear_margin(m_maxima, c);
}

// In global mode Compute changes relative_minimum inside m_parameter. Handing in the caller's
// original record again can therefore count as a change, and it replaces the learnt value by the
// caller's.
void Harris::Set(const Parameter& p) {
  if (p != m_parameter) {
    m_parameter.Print();
    m_recompute = true;
  }
  const bool adaptive_changed = p.adaptive != m_parameter.adaptive;
  const bool sigma_changed = p.gauss_sigma != m_parameter.gauss_sigma;
  m_parameter = p;
  bool init = adaptive_changed;
  if (sigma_changed) {
    // The length has to be read before the sigma changes. Only a different length affects the
    // cleared margin, so a new sigma with the same length keeps the buffers.
    const unsigned length = m_kernel.GetKernelSize();
    m_kernel.SetGaussSigma(p.gauss_sigma);
    init = init || m_kernel.GetKernelSize() != length;
  }
  if (init) InitBuffers();
}

void Harris::ComputeGradxGrady() {
  const int w = static_cast<int>(m_gx.GetNx()), h = static_cast<int>(m_gx.GetNy());
  // The derivative reaches two pixels to each side, so the margin cannot be smaller than 2 even
  // with border 0. Sizes are signed here so that h - b goes negative for a tiny picture and the
  // loop simply does not run.
  const int b = std::max(2, static_cast<int>(m_parameter.border));
  // A border raised by Set since the buffers were prepared would keep gradients of an earlier
  // picture in the band between the old and the new margin.
  clear_margin(m_gx, static_cast<unsigned>(b));
  clear_margin(m_gy, static_cast<unsigned>(b));
  const CPicture<unsigned char>& I = *m_luminance;
  for (int y = b; y < h - b; ++y) {
    const unsigned char* r = I.DataLine(y);
    const unsigned char* rm1 = I.DataLine(y - 1);
    const unsigned char* rm2 = I.DataLine(y - 2);
    const unsigned char* rp1 = I.DataLine(y + 1);
    const unsigned char* rp2 = I.DataLine(y + 2);
    int* gx = m_gx.DataLine(y);
    int* gy = m_gy.DataLine(y);
    for (int x = b; x < w - b; ++x) {
      // Outer neighbours count twice. A ramp rising by 1 per pixel gives 2 * 4 + 2 = 10, and the
      // largest magnitude for 8-bit input is 2 * 255 + 255 = 765.
      gx[x] = 2 * (r[x + 2] - r[x - 2]) + r[x + 1] - r[x - 1];
      gy[x] = 2 * (rp2[x] - rm2[x]) + rp1[x] - rm1[x];
    }
  }
}

void Harris::ComputeFxxFxyFyy() {
  const int w = static_cast<int>(m_width), h = static_cast<int>(m_height);
  // Smoothing in place spreads into the margins: start every picture from zero margins, so that
  // the result never depends on the previous picture.
  m_fxx.Fill(0.0f);
  m_fxy.Fill(0.0f);
  m_fyy.Fill(0.0f);
  if (m_parameter.derivation_gauss) {
    for (int y = 0; y < h; ++y) {
      const int* gx = m_gx.DataLine(y);
      const int* gy = m_gy.DataLine(y);
      float* fxx = m_fxx.DataLine(y);
      float* fxy = m_fxy.DataLine(y);
      float* fyy = m_fyy.DataLine(y);
      for (int x = 0; x < w; ++x) {
        fxx[x] = static_cast<float>(gx[x] * gx[x]);
        fxy[x] = static_cast<float>(gx[x] * gy[x]);
        fyy[x] = static_cast<float>(gy[x] * gy[x]);
      }
    }
    return;
  }
  for (int y = 2; y < h - 2; ++y) {
    const int* gx[5];
    for (int k = 0; k < 5; ++k) gx[k] = m_gx.DataLine(y - 2 + k);
    const int* gy = m_gy.DataLine(y);
    float* fxx = m_fxx.DataLine(y);
    float* fxy = m_fxy.DataLine(y);
    float* fyy = m_fyy.DataLine(y);
    for (int x = 2; x < w - 2; ++x) {
      // gx is summed down five rows and gy along five columns, each at right angles to its own
      // derivative, which damps noise without blurring the derivative itself. A sum is at most 5 *
      // 765 = 3825, whose square 14630625 is below 2^24, so the float products are exact.
      const int sxi = gx[0][x] + gx[1][x] + gx[2][x] + gx[3][x] + gx[4][x];
      const int syi = gy[x - 2] + gy[x - 1] + gy[x] + gy[x + 1] + gy[x + 2];
      const float sx = static_cast<float>(sxi), sy = static_cast<float>(syi);
      fxx[x] = sx * sx;
      fxy[x] = sx * sy;
      fyy[x] = sy * sy;
    }
  }
}

void Harris::ComputeCornerness() {
  const float k = m_parameter.scale_factor;
  // Starting from 0 keeps the maximum from going negative, so thresholds derived from it with a
  // non-negative relative minimum are not negative either.
  float max = 0.0f;
  for (unsigned y = 0; y < m_height; ++y) {
    const float* a = m_fxx.DataLine(y);
    const float* b = m_fxy.DataLine(y);
    const float* c = m_fyy.DataLine(y);
    float* r = m_cornerness.DataLine(y);
    for (unsigned x = 0; x < m_width; ++x) {
      const float trace = a[x] + c[x];
      // Positive where both directions vary, negative along an edge. With k = 0.04, a = c = 10 and
      // b = 0 give 100 - 16 = 84, while a = 20 and b = c = 0 give -16.
      r[x] = a[x] * c[x] - b[x] * b[x] - k * trace * trace;
      if (r[x] > max) max = r[x];
    }
  }
  m_max_cornerness = max;
}

void Harris::ComputeWindowMax() {
  const unsigned ws = m_parameter.local_max_window_size;
  // An even side is reduced to the next smaller odd one, since the window is centred on a pixel: 9
  // gives hw = 4, and 8 gives hw = 3, a window 7 wide. FindCornerMaxima must use the same formula,
  // or it would read pixels that were not filled here.
  const int hw = ws == 0 ? 0 : static_cast<int>((ws - 1) / 2);
  const int w = static_cast<int>(m_cornerness.GetNx()), h = static_cast<int>(m_cornerness.GetNy());
  m_row_max.Resize(m_cornerness.GetNx(), m_cornerness.GetNy(), 1);
  m_window_max.Resize(m_cornerness.GetNx(), m_cornerness.GetNy(), 1);
  // Separable: the largest of each row segment, then the largest of those down the column.
  for (int y = 0; y < h; ++y) {
    const float* r = m_cornerness.DataLine(y);
    float* o = m_row_max.DataLine(y);
    // Every row is processed, including the top and bottom hw rows, because the column pass reads
    // them. The outer hw columns are left unset and are not read later.
    for (int x = hw; x < w - hw; ++x) {
      float m = r[x - hw];
      for (int i = -hw + 1; i <= hw; ++i) m = std::max(m, r[x + i]);
      o[x] = m;
    }
  }
  for (int y = hw; y < h - hw; ++y) {
    float* o = m_window_max.DataLine(y);
    for (int x = hw; x < w - hw; ++x) {
      float m = m_row_max.DataLine(y - hw)[x];
      for (int j = -hw + 1; j <= hw; ++j) m = std::max(m, m_row_max.DataLine(y + j)[x]);
      o[x] = m;
    }
  }
  m_window_max_valid = true;
}

unsigned Harris::FindCornerMaxima(float t) {
  if (!m_window_max_valid || m_window_max.GetNx() != m_cornerness.GetNx() ||
      m_window_max.GetNy() != m_cornerness.GetNy())
    ComputeWindowMax();
  const unsigned ws = m_parameter.local_max_window_size;
  const int hw = ws == 0 ? 0 : static_cast<int>((ws - 1) / 2);
  const int w = static_cast<int>(m_cornerness.GetNx()), h = static_cast<int>(m_cornerness.GetNy());
  // Each count starts afresh, so calls with falling or rising thresholds do not add up.
  m_maxima.Fill(false);
  unsigned n = 0;
  for (int y = hw; y < h - hw; ++y) {
    const float* r = m_cornerness.DataLine(y);
    const float* wm = m_window_max.DataLine(y);
    bool* m = m_maxima.DataLine(y);
    for (int x = hw; x < w - hw; ++x) {
      // No larger value in the window: the window's largest is the pixel's own.
      if (r[x] > t && !(wm[x] > r[x])) {
        m[x] = true;
        ++n;
      }
    }
  }
  return n;
}

// Finds a threshold for roughly the N strongest maxima without sorting them. Fourth roots of the
// cornerness go into 200 bins relative to the root of the maximum, which spreads the many weak
// responses over more bins. With a maximum of 16, r is 2, and a corner with R = 1 lands in bin 99
// (199 * 1 / 2 = 99.5). The caller has to make sure that the maximum is positive;
// ComputeNonAdaptive does so by calling only when maxima were found.
float Harris::ComputeCornerMin() const {
  const float r = static_cast<float>(std::pow(m_max_cornerness, 0.25));
  const unsigned N = m_parameter.corner_count_max;
  unsigned histogram[200] = {};
  const int w = static_cast<int>(m_width), h = static_cast<int>(m_height);
  for (int y = 2; y < h - 2; ++y) {
    const bool* m = m_maxima.DataLine(y);
    const float* R = m_cornerness.DataLine(y);
    for (int x = 2; x < w - 2; ++x) {
      if (!m[x]) continue;
      const float q = R[x] > 0.0f ? static_cast<float>(std::pow(R[x], 0.25)) : 0.0f;
      const float bin = 199.0f * q / r;
      histogram[bin >= 199.0f ? 199 : bin > 0.0f ? static_cast<int>(bin) : 0]++;
    }
  }
  int j = 199;
  unsigned sum = 0;
  while (sum < N && j > 0) {
    sum += histogram[j];
    --j;
  }
  // The loop has already stepped past the bin that reached N, so that bin is j + 1 and j + 2 is
  // the lower edge of the one above. If bin 150 reaches N, j is 149 and the threshold is (151 /
  // 199 * r)^4, which leaves bin 150 out.
  return static_cast<float>(std::pow((j + 2) / 199.0 * r, 4.0));
}

// Brings the count towards corner_count_max from either side. With N = 900 the threshold is halved
// while fewer than 810 maxima are found, at most ten times, so by a factor of 1024 at the most. If
// there are then too many, the threshold is raised once from the histogram. The final relative
// minimum stays in m_parameter as the start for the next picture.
void Harris::ComputeNonAdaptive(float& t) {
  const unsigned N = m_parameter.corner_count_max;
  unsigned n = FindCornerMaxima(t);
  for (int round = 0; round < 10 && 0.9 * static_cast<double>(static_cast<float>(N)) > n; ++round) {
    m_parameter.relative_minimum *= 0.5f;
    t = m_parameter.relative_minimum * m_max_cornerness;
    n = FindCornerMaxima(t);
  }
  if (n > N) {
    // The maxima map is not recounted for the raised threshold; Compute compares R with t again
    // and drops the surplus.
    t = ComputeCornerMin();
    if (m_max_cornerness > 0.0f) m_parameter.relative_minimum = t / m_max_cornerness;
  }
}

void Harris::ComputeAdaptive() {
  logging::Message(logging::Debug, "Harris::ComputeAdaptive: ...");
  const float t0 = m_parameter.relative_minimum * m_max_cornerness;
  const unsigned n = FindCornerMaxima(t0);
  logging::Message(logging::Debug, "Harris::ComputeAdaptive: %d corners with response above %e",
                   static_cast<int>(n), t0);
  const int W = static_cast<int>(m_parameter.adaptive_window_size);
  const int xmax = static_cast<int>(m_width) - 1, ymax = static_cast<int>(m_height) - 1;
  m_tile_columns = m_tile_rows = m_corners_per_tile = 0;
  m_adaptive_map.Resize(m_width, m_height, 1);
  m_adaptive_map.Fill(false);
  if (W <= 0 || xmax <= 0 || ymax <= 0) {
    // No tile fits (a picture one pixel wide or high, or no tile size): nothing is selected.
    m_maxima.Fill(false);
    return;
  }
  // A 640 x 480 picture with W = 32 gives ceil(639 / 32) = 20 columns and ceil(479 / 32) = 15
  // rows; N = 900 then leaves 3 corners per tile.
  m_tile_columns = static_cast<unsigned>(std::ceil(xmax / static_cast<double>(W)));
  m_tile_rows = static_cast<unsigned>(std::ceil(ymax / static_cast<double>(W)));
  const unsigned N = m_parameter.corner_count_max;
  m_corners_per_tile = N == 0 ? m_parameter.corner_count_low : N / (m_tile_columns * m_tile_rows);
  logging::Message(logging::Debug, "Harris::ComputeAdaptive: Tiles %d x %d, no. per tile %d",
                   static_cast<int>(m_tile_columns), static_cast<int>(m_tile_rows),
                   static_cast<int>(m_corners_per_tile));
  std::vector<float> values;
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass shifts the grid by half a tile, so corners near a tile border of the first
    // pass also compete in a tile around them. Either pass can select a corner; the results are
    // united in m_adaptive_map.
    const int o = pass * W / 2;
    logging::Message(logging::Debug, "Harris::ComputeAdaptive: pass %d", pass);
    for (unsigned j = 0; j < m_tile_rows; ++j) {
      const int y0 = static_cast<int>(j) * W + o, y1 = std::min(y0 + W, ymax);
      if (y1 <= y0) continue;
      for (unsigned i = 0; i < m_tile_columns; ++i) {
        const int x0 = static_cast<int>(i) * W + o, x1 = std::min(x0 + W, xmax);
        if (x1 <= x0) continue;
        values.clear();
        for (int y = y0; y < y1; ++y) {
          const bool* m = m_maxima.DataLine(y);
          const float* R = m_cornerness.DataLine(y);
          for (int x = x0; x < x1; ++x)
            if (m[x]) values.push_back(R[x]);
        }
        if (values.empty()) continue;
        // Clipped tiles get a share by area. In the 640-wide example the last shifted tile spans
        // columns 624 to 638, so 15 x 32 pixels of 1024 turn a quota of 3 into 1.4, cut to 1.
        const unsigned quota = static_cast<unsigned>(
            m_corners_per_tile * ((y1 - y0) * (x1 - x0) / static_cast<double>(W * W)));
        float v = 0.0f;
        if (values.size() > quota) {
          std::sort(values.begin(), values.end());
          // Ascending order makes this the value with exactly quota entries after it. Since the
          // test below is R >= v, it is kept as well: of 10 values with quota 3, v is values[6]
          // and four or more pass. A quota of 0 still keeps the strongest.
          v = values[values.size() - 1 - quota];
        }
        for (int y = y0; y < y1; ++y) {
          const bool* m = m_maxima.DataLine(y);
          const float* R = m_cornerness.DataLine(y);
          bool* s = m_adaptive_map.DataLine(y);
          for (int x = x0; x < x1; ++x)
            if (m[x] && R[x] >= v) s[x] = true;
        }
      }
    }
  }
  // Copied only after both passes, because the second one must still see all the maxima and not
  // just those the first one chose.
  m_maxima.Copy(m_adaptive_map);
}

// Fits a quadratic surface to the 3 x 3 neighbourhood by least squares and solves for the point
// where its gradient vanishes. With dxy = 0 and column sums 1, 7, 4, dx is 0.5 and dxx is -3, so
// the offset is 0.17 towards the larger right side.
bool Harris::ComputeSubPixelMax(unsigned x, unsigned y, double& fx, double& fy) const {
  double p[3][3];  // [row j + 1][column i + 1]
  for (int j = -1; j <= 1; ++j) {
    const float* r = m_cornerness.DataLine(y + j);
    for (int i = -1; i <= 1; ++i) p[j + 1][i + 1] = r[x + i];
  }
  auto col = [&](int i) { return p[0][i] + p[1][i] + p[2][i]; };
  auto row = [&](int j) { return p[j][0] + p[j][1] + p[j][2]; };
  const double dx = (col(2) - col(0)) / 6.0;
  const double dy = (row(2) - row(0)) / 6.0;
  const double dxx = (col(0) + col(2) - 2.0 * col(1)) / 3.0;
  const double dyy = (row(0) + row(2) - 2.0 * row(1)) / 3.0;
  const double dxy = (p[0][0] - p[2][0] - p[0][2] + p[2][2]) / 4.0;
  const double det = dxx * dyy - dxy * dxy;
  // A determinant of zero or below means a ridge, a flat patch or a saddle; the negated form also
  // rejects NaN. A minimum would pass, so the caller has to supply a maximum.
  if (!(det > 0.0)) return false;
  const double ox = (dy * dxy - dx * dyy) / det;
  const double oy = (dx * dxy - dy * dxx) / det;
  if (std::fabs(ox) > 1.0 || std::fabs(oy) > 1.0) return false;
  fx = x + ox;
  fy = y + oy;
  return true;
}

void Harris::GetCoVarianceMatrix(double fx, double fy, float& cxx, float& cxy, float& cyy) const {
  // Adding 0.5 and truncating rounds to the nearest pixel for non-negative positions. A fitted
  // offset is at most one pixel from an inner pixel, so corners from Compute stay inside the map.
  const unsigned x = static_cast<unsigned>(fx + 0.5), y = static_cast<unsigned>(fy + 0.5);
  const float a = m_fxx.GetElementQ(x, y), b = m_fxy.GetElementQ(x, y), e = m_fyy.GetElementQ(x, y);
  const float det = a * e - b * b;
  if (det == 0.0f) {
    cxx = 1.0f, cxy = 0.0f, cyy = 1.0f;
    return;
  }
  const float m = static_cast<float>(1.0 / det);
  // Inverse of (a b; b e). For a = 4, b = 0, e = 2 it gives cxx = 0.25 and cyy = 0.5: the stronger
  // gradient along x means the smaller spread in x.
  cxx = e * m;
  cxy = -b * m;
  cyy = a * m;
}

unsigned Harris::Compute() {
  if (!m_luminance) {
    logging::Message(logging::Warning, "Harris::Compute: luminance image not set !");
    return 0;
  }
  // A picture taken through Init alone has not been prepared for yet.
  Prepare();
  m_corners.clear();
  if (m_width > 0 && m_height > 0) {
    ComputeGradxGrady();
    ComputeFxxFxyFyy();
    // A picture smaller than the kernel in either direction is left unsmoothed.
    const bool smooth = m_kernel.GetKernelSize() <= m_width && m_kernel.GetKernelSize() <= m_height;
    if (smooth) {
      m_filter.Convolve(m_fxx, m_kernel, m_kernel, &m_fxx);
      m_filter.Convolve(m_fxy, m_kernel, m_kernel, &m_fxy);
      m_filter.Convolve(m_fyy, m_kernel, m_kernel, &m_fyy);
    }
    ComputeCornerness();
    // The cornerness has just been rewritten; without this reset FindCornerMaxima would compare it
    // with the window maxima of the previous run.
    m_window_max_valid = false;
    float t = 0.0f;
    if (m_parameter.adaptive) {
      ComputeAdaptive();
    } else {
      t = m_parameter.relative_minimum * m_max_cornerness;
      ComputeNonAdaptive(t);
    }
    // The 3 x 3 fit needs all eight neighbours, whatever the window size.
    for (unsigned y = 1; y + 1 < m_height; ++y) {
      const bool* m = m_maxima.DataLine(y);
      const float* R = m_cornerness.DataLine(y);
      for (unsigned x = 1; x + 1 < m_width; ++x) {
        // In global mode t may have risen after the last count, so the map alone is not enough. In
        // adaptive mode t is 0 and the tiles have already chosen.
        if (!m[x] || !(R[x] > t)) continue;
        double fx, fy;
        if (!ComputeSubPixelMax(x, y, fx, fy)) continue;
        SharedPtr<FeaturePoint2D> p;
        p.AllocNew(static_cast<const FeatureImage*>(nullptr), fx, fy);
        if (m_parameter.calculate_covariance) {
          float cxx, cxy, cyy;
          GetCoVarianceMatrix(fx, fy, cxx, cxy, cyy);
          p->SetCoVariance(cxx, cxy, cyy);
        }
        m_corners.push_back(p);
      }
    }
  }
  logging::Message(logging::Debug, "Harris::Compute: Found %u corners",
                   static_cast<unsigned>(m_corners.size()));
  // From here on GetCornerList returns the stored list, until a new picture or a changed record
  // asks for another run.
  m_recompute = false;
  return static_cast<unsigned>(m_corners.size());
}
