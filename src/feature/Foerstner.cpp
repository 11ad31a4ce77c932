/*
 * Finds corner points with sub-pixel positions from the grey-level gradients of an image. Set
 * rebuilds two half filters; Compute uses the first for the gradients and the second to sum
 * gradient products over a window around each pixel. From these sums come a weight and a roundness
 * that select window centres, unless a Harris detector supplies them, and then a 2x2 linear system
 * gives the point of each selected window. The filters must match the current parameters, since
 * window area and margins are derived from them as well.
 */
#include "feature/Foerstner.h"

#include <cmath>
#include <sstream>
#include <string>

#include "core/Logging.h"

bool Foerstner::Parameter::operator!=(const Parameter& o) const {
  return gauss_sigma != o.gauss_sigma || factor_integr_sigma != o.factor_integr_sigma ||
         filter_type != o.filter_type || min_roundness != o.min_roundness ||
         max_sigma_fpoint != o.max_sigma_fpoint || local_max_win_size != o.local_max_win_size ||
         sigma_img_noise != o.sigma_img_noise || harris_interest != o.harris_interest ||
         verbose != o.verbose;
}

Foerstner::Foerstner() = default;

Foerstner::~Foerstner() = default;

void Foerstner::Set(const Parameter& p) {
  // An equal record leaves filters and corner list as they are; any differing field, even verbose,
  // rebuilds both filters.
  if (!(p != m_parameter)) return;
  m_parameter = p;
  InitDerivationFilter();
  InitIntegrationFilter();
  m_recompute = true;
}

double Foerstner::GetGaussWeight(int i, double s) {
  double sum = 0.0;
  for (int k = 0; k < 6; ++k) {
    // Six samples 0.2 apart run from i - 0.5 to i + 0.5, covering the pixel edge to edge. The
    // Gaussian's constant factor is left out because NormalizeFilter rescales the weights.
    const double b = i - 0.5 + 0.2 * k;
    sum += std::exp(-b * b / (2.0 * s * s));
  }
  return sum / 6.0;
}

double Foerstner::GetDerivationGaussWeight(int i, double s) {
  double sum = 0.0;
  for (int k = 0; k < 6; ++k) {
    const double b = i - 0.5 + 0.2 * k;
    sum += b / (s * s) * std::exp(-b * b / (2.0 * s * s));
  }
  return sum / 6.0;
}

double Foerstner::GetTotalFilterWeight(const std::vector<double>& filter) {
  if (filter.empty()) {
    logging::Message(logging::Warning, "Foerstner::GetTotalFilterWeight: filter size == 0");
    return 1.0;
  }
  // A half filter stores each off-centre weight once though it acts on both sides, hence the
  // factor 2; the centre counts once.
  double t = std::fabs(filter[0]);
  for (size_t i = 1; i < filter.size(); ++i) t += 2.0 * std::fabs(filter[i]);
  return t;
}

void Foerstner::NormalizeFilter(std::vector<double>& filter, double cut_off) {
  if (filter.empty()) {
    logging::Message(logging::Warning, "Foerstner::NormalizeFilter: filter size == 0");
    return;
  }
  // Dividing by the total can push an outer weight below the cut-off. The tail is then dropped
  // from there and the shorter filter normalised again, until a pass removes nothing. The centre
  // is exempt, so the derivative filter keeps its zero at index 0.
  bool removed = true;
  while (removed) {
    removed = false;
    const double total = GetTotalFilterWeight(filter);
    for (size_t i = 0; i < filter.size(); ++i) {
      filter[i] /= total;
      if (i > 0 && filter[i] < cut_off) {
        filter.resize(i);
        removed = true;
        break;
      }
    }
  }
}

namespace {

std::string coefficients(const std::vector<double>& f) {
  std::ostringstream s;
  for (double c : f) s << c << ' ';
  return s.str();
}

}  // namespace

void Foerstner::InitDerivationFilter() {
  // The centre weight of an antisymmetric filter is zero. With sigma 1, offsets 1 to 3 give about
  // 0.54, 0.28 and 0.045 and offset 4 falls below 0.02; dividing by the total of 1.74 leaves 0,
  // 0.31, 0.16, 0.026.
  m_derivation.assign(1, 0.0);
  for (unsigned i = 1; i < F_MAX_FILTER_LENGTH; ++i) {
    const double w = GetDerivationGaussWeight(static_cast<int>(i), m_parameter.gauss_sigma);
    if (std::fabs(w) < F_GAUSS_CUT_OFF) break;
    m_derivation.push_back(w);
  }
  NormalizeFilter(m_derivation, F_GAUSS_CUT_OFF);
  logging::Message(logging::Debug,
                   "Foerstner::InitDerivationFilter: sigma %f, length/2+1 %d\nsym. Gauss "
                   "filter,\n\t\t coeff 0 1 ...: %s",
                   m_parameter.gauss_sigma, static_cast<int>(m_derivation.size()),
                   coefficients(m_derivation).c_str());
}

void Foerstner::InitIntegrationFilter() {
  const float si = GetIntegrationFilterSigma();
  m_integration.clear();
  if (m_parameter.filter_type == 1) {
    // Centre plus the rounded sigma on each side: sigma 2 gives n = 3, a window 5 pixels wide with
    // weights of 1/5.
    unsigned n = static_cast<unsigned>(si + 1.5);
    if (n > F_MAX_FILTER_LENGTH) n = F_MAX_FILTER_LENGTH;
    if (n < 1) n = 1;
    m_integration.assign(n, 1.0 / (2.0 * n - 1.0));
  } else {
    for (unsigned j = 0; j < F_MAX_FILTER_LENGTH; ++j) {
      const double w = GetGaussWeight(static_cast<int>(j), si);
      if (std::fabs(w) < F_GAUSS_CUT_OFF) break;
      m_integration.push_back(w);
    }
    NormalizeFilter(m_integration, F_GAUSS_CUT_OFF);
  }
  logging::Message(logging::Debug,
                   "Foerstner::InitIntegrationFilter: integr. sigma %f, length/2+1 %d\nsym. %s "
                   "filter,\n\t\t coeff 0 1 ...: %s",
                   si, static_cast<int>(m_integration.size()),
                   m_parameter.filter_type == 0 ? "Gauss" : "Box",
                   coefficients(m_integration).c_str());
}

// Area by which Compute turns window means back into sums. A box of 3 coefficients gives 5 * 5 =
// 25, a Gaussian of sigma 2 gives 64. The box case reads the filter length, so the integration
// filter must be built first.
double Foerstner::GetWindowArea() const {
  const double si = GetIntegrationFilterSigma();
  if (m_parameter.filter_type == 1) {
    const double side = 2.0 * m_integration.size() - 1.0;
    return side * side;
  }
  return 16.0 * si * si;
}

double Foerstner::GetMinimumWeight() const {
  const float m2 = m_parameter.max_sigma_fpoint * m_parameter.max_sigma_fpoint;
  return 1.0 / m2;
}

void Foerstner::ComputeGradxGrady() {
  const unsigned w = m_luminance->GetNx(), h = m_luminance->GetNy();
  m_gx.Resize(w, h, 1);
  m_gy.Resize(w, h, 1);
  if (m_derivation.empty()) InitDerivationFilter();
  // Pixels closer to the border than the filter radius are skipped below and keep this zero
  // gradient.
  m_gx.Fill(0.0);
  m_gy.Fill(0.0);
  const std::vector<double>& d = m_derivation;
  if (d.empty()) return;
  const int r = static_cast<int>(d.size()) - 1;
  // Signed sizes make the loops below run zero times when the image is smaller than the filter;
  // the signed stride allows the negative row offsets.
  const int W = static_cast<int>(w), H = static_cast<int>(h);
  const CPicture<unsigned char>& I = *m_luminance;
  const int stride = static_cast<int>(I.GetLineStride());
  for (int y = r; y < H - r; ++y) {
    const unsigned char* row = I.DataLine(y);
    double* gx = m_gx.DataLine(y);
    double* gy = m_gy.DataLine(y);
    for (int x = r; x < W - r; ++x) {
      const unsigned char* c = row + x;
      double sx = d[0] * c[0], sy = d[0] * c[0];
      for (int l = 1; l <= r; ++l) {
        sx += d[l] * (c[l] - c[-l]);
        sy += d[l] * (c[l * stride] - c[-l * stride]);
      }
      gx[x] = sx;
      gy[x] = sy;
    }
  }
}

// Smooths the map in place with the symmetric filter, rows first and then columns. A margin of the
// filter radius ends up zero on all sides.
void Foerstner::Convolve(CPicture<double>& map) {
  if (m_integration.empty()) InitIntegrationFilter();
  const std::vector<double>& f = m_integration;
  const int W = static_cast<int>(map.GetNx()), H = static_cast<int>(map.GetNy());
  if (f.empty()) return;
  const int r = static_cast<int>(f.size()) - 1;
  CPicture<double> t(map.GetNx(), map.GetNy(), 1);
  t.Fill(0.0);
  // The row pass covers every y, margins included, because the column pass reads up to r rows
  // above and below its own.
  for (int y = 0; y < H; ++y) {
    const double* p = map.DataLine(y);
    double* o = t.DataLine(y);
    for (int x = r; x < W - r; ++x) {
      double s = f[0] * p[x];
      for (int l = 1; l <= r; ++l) s += f[l] * (p[x + l] + p[x - l]);
      o[x] = s;
    }
  }
  map.Fill(0.0);
  for (int y = r; y < H - r; ++y) {
    double* o = map.DataLine(y);
    const double* c = t.DataLine(y);
    for (int x = r; x < W - r; ++x) {
      double s = f[0] * c[x];
      for (int l = 1; l <= r; ++l) s += f[l] * (t.DataLine(y + l)[x] + t.DataLine(y - l)[x]);
      o[x] = s;
    }
  }
}

unsigned Foerstner::FindCornerMaxima(const CPicture<double>& w, const CPicture<double>& q,
                                     CPicture<unsigned char>& mask) const {
  const double wmin = GetMinimumWeight();
  const unsigned ws = m_parameter.local_max_win_size;
  // Half width of the search window: 7 gives 3, an even 8 also gives 3, and 0 or 1 compares a
  // pixel with itself alone.
  const int h = ws == 0 ? 0 : static_cast<int>((ws - 1) / 2);
  const int W = static_cast<int>(w.GetNx()), H = static_cast<int>(w.GetNy());
  mask.Fill(0);
  unsigned n = 0;
  for (int y = h; y <= H - h - 1; ++y) {
    for (int x = h; x <= W - h - 1; ++x) {
      const double v = w.DataLine(y)[x];
      if (!(v > wmin)) continue;
      bool ok = true;
      for (int j = -h; j <= h && ok; ++j) {
        const double* wr = w.DataLine(y + j);
        const unsigned char* mr = mask.DataLine(y + j);
        for (int i = -h; i <= h; ++i)
          if (wr[x + i] > v || mr[x + i] != 0) {
            ok = false;
            break;
          }
      }
      // Roundness is tested last, so a stronger but elongated neighbour still suppresses this
      // pixel. Among equal weights the first accepted in scan order wins, since its mark blocks
      // the later ones in its window.
      if (!ok || !(q.DataLine(y)[x] > m_parameter.min_roundness)) continue;
      mask.DataLine(y)[x] = 255;
      ++n;
    }
  }
  return n;
}

unsigned Foerstner::Compute() {
  // Without an image the previous corner list and the recompute flag stay untouched.
  if (!m_luminance) {
    logging::Message(logging::Warning, " Foerstner::Compute: luminance image not set !");
    return 0;
  }
  const Parameter& P = m_parameter;
  logging::Message(logging::Debug,
                   " Foerstner::Compute: parameter: gs %f, fis %f, ft %s, mr %f, msfp %f, lmws %d",
                   P.gauss_sigma, P.factor_integr_sigma, P.filter_type == 0 ? "Gauss" : "Box",
                   P.min_roundness, P.max_sigma_fpoint, static_cast<int>(P.local_max_win_size));
  logging::Message(logging::Debug, " Foerstner::Compute: parameter: sin %f, hi %s, v %s",
                   P.sigma_img_noise, P.harris_interest ? "true" : "false",
                   P.verbose ? "true" : "false");
  if (m_integration.empty()) InitIntegrationFilter();
  ComputeGradxGrady();
  const unsigned W = m_gx.GetNx(), H = m_gx.GetNy();
  // Smoothed, n11, n12 and n22 form the matrix N of the window; m1 + m2 and m3 + m4 form the
  // right-hand side, the products of gradient and absolute pixel position.
  CPicture<double> n11(W, H, 1), n12(W, H, 1), n22(W, H, 1), m1(W, H, 1), m2(W, H, 1), m3(W, H, 1),
      m4(W, H, 1);
  for (unsigned y = 0; y < H; ++y) {
    const double* gx = m_gx.DataLine(y);
    const double* gy = m_gy.DataLine(y);
    for (unsigned x = 0; x < W; ++x) {
      const double a = gx[x] * gx[x], b = gx[x] * gy[x], c = gy[x] * gy[x];
      n11.DataLine(y)[x] = a;
      n12.DataLine(y)[x] = b;
      n22.DataLine(y)[x] = c;
      m1.DataLine(y)[x] = a * x;
      m2.DataLine(y)[x] = b * y;
      m3.DataLine(y)[x] = b * x;
      m4.DataLine(y)[x] = c * y;
    }
  }
  for (CPicture<double>* m : {&n11, &n12, &n22, &m1, &m2, &m3, &m4}) Convolve(*m);

  const float sin2 = P.sigma_img_noise * P.sigma_img_noise;
  // With the defaults this is 64 / 4 = 16. A window with a = c = 1 and b = 0 then weighs 16 * 1 /
  // 2 = 8, above the minimum of 1 / 0.5^2 = 4.
  const double f = GetWindowArea() / sin2;
  CPicture<double> det(W, H, 1), q(W, H, 1), wgt(W, H, 1);
  for (unsigned y = 0; y < H; ++y)
    for (unsigned x = 0; x < W; ++x) {
      const double a = n11.DataLine(y)[x], b = n12.DataLine(y)[x], c = n22.DataLine(y)[x];
      const double d = a * c - b * b, tr = a + c;
      det.DataLine(y)[x] = d;
      // Lies between 0 for a single straight edge direction and 1 for equal strength in both
      // directions. A zero trace means no gradient in the window, and the guard avoids dividing by
      // it.
      q.DataLine(y)[x] = tr == 0.0 ? 0.0 : 4.0 * d / (tr * tr);
      wgt.DataLine(y)[x] = tr == 0.0 ? 0.0 : f * d / tr;
    }

  CPicture<unsigned char> mask(W, H, 1);
  if (!P.harris_interest) {
    FindCornerMaxima(wgt, q, mask);
  } else {
    logging::Message(logging::Debug, "Foerstner::Compute: using Harris as interest");
    mask.Fill(0);
    // Harris corners replace the weight and roundness tests; they only choose the windows, and the
    // positions are still solved for below.
    Harris harris(*m_luminance);
    harris.Set(m_harris_parameter);
    for (const auto& c : harris.GetCornerList()) {
      // Rounds to the nearest pixel; corners that fall on the same pixel yield one point.
      const unsigned x = static_cast<unsigned>((*c)[0] + 0.5);
      const unsigned y = static_cast<unsigned>((*c)[1] + 0.5);
      if (x < W && y < H) mask.DataLine(y)[x] = 255;
    }
  }

  m_corners.clear();
  for (unsigned y = 0; y < H; ++y)
    for (unsigned x = 0; x < W; ++x) {
      const double d = det.DataLine(y)[x];
      // A zero determinant has no unique solution, so such a window gives no point even if it was
      // marked.
      if (mask.DataLine(y)[x] == 0 || d == 0.0) continue;
      const double b1 = m1.DataLine(y)[x] + m2.DataLine(y)[x];
      const double b2 = m3.DataLine(y)[x] + m4.DataLine(y)[x];
      const double a = n11.DataLine(y)[x], b = n12.DataLine(y)[x], c = n22.DataLine(y)[x];
      SharedPtr<FeaturePoint2D> p;
      // Solves N * p = (b1, b2) by Cramer's rule. Gradient (2, 0) at (5, 9) and (0, 2) at (8, 3)
      // with unit weights give a = c = 4, b = 0, b1 = 20, b2 = 12, d = 16, hence (5, 3), where the
      // vertical and the horizontal edge cross. The filter's scale cancels out here.
      p.AllocNew(static_cast<const FeatureImage*>(nullptr), (c * b1 - b * b2) / d,
                 (a * b2 - b * b1) / d);
      m_corners.push_back(p);
    }
  m_recompute = false;
  return static_cast<unsigned>(m_corners.size());
}
