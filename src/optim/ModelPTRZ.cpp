#include "optim/ModelPTRZ.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "image/ImageSimd.h"

namespace {

// The rotation of the last parameters seen on this thread, with the products the derivatives take
// from it: an optimiser evaluates every point with the same parameters, and the six sines and
// cosines and these products cost more than the rest of the transfer. Keyed by the exact bits of
// the three angles (so -0.0 and +0.0 stay apart) and per thread, since models are shared freely.
// Every entry is the expression the transfer used per point, so the results keep their bits.
struct Rotation {
  uint64_t key[3] = {~0ull, ~0ull, ~0ull};
  double Xx = 0, Xy = 0, Xz = 0, Yx = 0, Yy = 0, Yz = 0, Zx = 0, Zy = 0, Zz = 0;  // rows of R
  // d/dpan of the X and Y rows: x and F factors; the Z row's are Zz and Zx.
  double aXx = 0, aXF = 0, aYx = 0, aYF = 0;
  // d/dtilt of the Z row: x, y and F factors.
  double bZx = 0, bZy = 0, bZF = 0;
  double sg = 0, cg = 0;
};

const Rotation& rotation(const double* p) {
  thread_local Rotation r;
  const uint64_t k0 = std::bit_cast<uint64_t>(p[0]), k1 = std::bit_cast<uint64_t>(p[1]),
                 k2 = std::bit_cast<uint64_t>(p[2]);
  if (k0 != r.key[0] || k1 != r.key[1] || k2 != r.key[2]) {
    const double ca = std::cos(p[0]), sa = std::sin(p[0]);
    const double cb = std::cos(p[1]), sb = std::sin(p[1]);
    const double cg = std::cos(p[2]), sg = std::sin(p[2]);
    r.Xx = ca * cg + sa * sb * sg;
    r.Xy = cb * sg;
    r.Xz = ca * sb * sg - sa * cg;
    r.Yx = sa * sb * cg - ca * sg;
    r.Yy = cb * cg;
    r.Yz = sa * sg + ca * sb * cg;
    r.Zx = sa * cb;
    r.Zy = -sb;
    r.Zz = ca * cb;
    r.aXx = ca * sb * sg - sa * cg;
    r.aXF = sa * sb * sg + ca * cg;
    r.aYx = ca * sb * cg + sa * sg;
    r.aYF = ca * sg - sa * sb * cg;
    r.bZx = -sa * sb;
    r.bZy = cb;
    r.bZF = ca * sb;
    r.sg = sg;
    r.cg = cg;
    r.key[0] = k0;
    r.key[1] = k1;
    r.key[2] = k2;
  }
  return r;
}

}  // namespace

bool ModelPTRZ::ComputeWithGradient(const ModelPTRZInput& input, const std::vector<double>& params,
                                    OutputType__* out, FlagsType what) const {
  Transfer(input.m_point[0], input.m_point[1], input.m_focal, params.data(), out, what, false);
  return true;
}

void ModelPTRZ::Transfer(double x, double y, double F, const double* p, OutputType__* out,
                         FlagsType what, bool focal_gradient) {
  const Rotation& R = rotation(p);
  const double s = p[3];

  const double X = R.Xx * x + R.Xy * y + R.Xz * F;
  const double Y = R.Yx * x + R.Yy * y + R.Yz * F;
  const double Z = R.Zx * x + R.Zy * y + R.Zz * F;
  const double u = X / Z, v = Y / Z;
  const double xp = s * F * u, yp = s * F * v;
  if (what != kGradients) {
    (*out)[0].m_value = xp;
    (*out)[1].m_value = yp;
  }
  if (what == kValues) return;

  // Derivatives of the rotated ray; the pan terms have no y part, and the tilt derivatives of the
  // X and Y rows are sin and cos of the roll times the Z row.
  const double dXa = R.aXx * x - R.aXF * F;
  const double dYa = R.aYx * x + R.aYF * F;
  const double dZa = R.Zz * x - R.Zx * F;
  const double dZb = R.bZx * x - R.bZy * y - R.bZF * F;
  const double dXb = R.sg * Z, dYb = R.cg * Z;
  const double k = s * F / Z;

  double* gx = (*out)[0].m_gradient.data();
  double* gy = (*out)[1].m_gradient.data();
  gx[0] = k * (dXa - u * dZa);
  gy[0] = k * (dYa - v * dZa);
  gx[1] = k * (dXb - u * dZb);
  gy[1] = k * (dYb - v * dZb);
  gx[2] = yp;  // the roll turns the image plane about the principal point
  gy[2] = -xp;
  gx[3] = F * u;
  gy[3] = F * v;
  if (focal_gradient) {
    gx[4] = s * ((X + F * R.Xz) / Z - F * u * R.Zz / Z);
    gy[4] = s * ((Y + F * R.Yz) / Z - F * v * R.Zz / Z);
  }
}

namespace {

__attribute__((target("avx2"))) inline __m256d set(double v) { return _mm256_set1_pd(v); }
__attribute__((target("avx2"))) inline __m256d mul(__m256d a, __m256d b) {
  return _mm256_mul_pd(a, b);
}
__attribute__((target("avx2"))) inline __m256d add(__m256d a, __m256d b) {
  return _mm256_add_pd(a, b);
}
__attribute__((target("avx2"))) inline __m256d sub(__m256d a, __m256d b) {
  return _mm256_sub_pd(a, b);
}

// Lane j of v in every lane.
template <int j>
__attribute__((target("avx2"))) inline __m256d lane(__m256d v) {
  return _mm256_permute4x64_pd(v, j * 0x55);
}

// The sums of ModelPTRZ::NormalEquations while they run: J^T J as the sums of its x rows (e) and
// of its y rows (o), J^T r (b).
struct NormalSums {
  double e[4][4] = {}, o[4][4] = {}, b[4] = {};
};

// Four points of ModelPTRZ::NormalEquations per step, each lane with the scalar transfer's
// operations in its order; returns the points done.
__attribute__((target("avx2"))) std::size_t normal_equations_avx2(
    const Rotation& R, const double* x, const double* y, const double* mx, const double* my,
    std::size_t n, double F, double s, double* residual, NormalSums& sums) {
  // The products with F alone are the same in every lane, and so is s F.
  const __m256d Xx = set(R.Xx), Xy = set(R.Xy), XzF = set(R.Xz * F);
  const __m256d Yx = set(R.Yx), Yy = set(R.Yy), YzF = set(R.Yz * F);
  const __m256d Zx = set(R.Zx), Zy = set(R.Zy), ZzF = set(R.Zz * F);
  const __m256d aXx = set(R.aXx), aXF = set(R.aXF * F), aYx = set(R.aYx), aYF = set(R.aYF * F);
  const __m256d Zz = set(R.Zz), ZxF = set(R.Zx * F);
  const __m256d bZx = set(R.bZx), bZy = set(R.bZy), bZF = set(R.bZF * F);
  const __m256d sg = set(R.sg), cg = set(R.cg), vF = set(F), sF = set(s * F);
  const __m256d sign = set(-0.0);
  __m256d e[4], o[4], b = _mm256_setzero_pd();
  for (int a = 0; a < 4; ++a) e[a] = o[a] = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d px = _mm256_loadu_pd(x + i), py = _mm256_loadu_pd(y + i);
    const __m256d X = add(add(mul(Xx, px), mul(Xy, py)), XzF);
    const __m256d Y = add(add(mul(Yx, px), mul(Yy, py)), YzF);
    const __m256d Z = add(add(mul(Zx, px), mul(Zy, py)), ZzF);
    const __m256d u = _mm256_div_pd(X, Z), v = _mm256_div_pd(Y, Z);
    const __m256d xp = mul(sF, u), yp = mul(sF, v);
    const __m256d dXa = sub(mul(aXx, px), aXF);
    const __m256d dYa = add(mul(aYx, px), aYF);
    const __m256d dZa = sub(mul(Zz, px), ZxF);
    const __m256d dZb = sub(sub(mul(bZx, px), mul(bZy, py)), bZF);
    const __m256d dXb = mul(sg, Z), dYb = mul(cg, Z);
    const __m256d k = _mm256_div_pd(sF, Z);
    const __m256d gx[4] = {mul(k, sub(dXa, mul(u, dZa))), mul(k, sub(dXb, mul(u, dZb))), yp,
                           mul(vF, u)};
    const __m256d gy[4] = {mul(k, sub(dYa, mul(v, dZa))), mul(k, sub(dYb, mul(v, dZb))),
                           _mm256_xor_pd(xp, sign), mul(vF, v)};

    // Residuals interleaved per point.
    const __m256d rx = sub(_mm256_loadu_pd(mx + i), xp), ry = sub(_mm256_loadu_pd(my + i), yp);
    const __m256d lo = _mm256_unpacklo_pd(rx, ry), hi = _mm256_unpackhi_pd(rx, ry);
    _mm256_storeu_pd(residual + 2 * i, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(residual + 2 * i + 4, _mm256_permute2f128_pd(lo, hi, 0x31));

    // The gradients as rows, one per point and component (the Jacobian's rows), lanes over the
    // parameters.
    __m256d row[2][4];
    for (int c = 0; c < 2; ++c) {
      const __m256d* g = c == 0 ? gx : gy;
      const __m256d t0 = _mm256_unpacklo_pd(g[0], g[1]), t1 = _mm256_unpackhi_pd(g[0], g[1]);
      const __m256d t2 = _mm256_unpacklo_pd(g[2], g[3]), t3 = _mm256_unpackhi_pd(g[2], g[3]);
      row[c][0] = _mm256_permute2f128_pd(t0, t2, 0x20);
      row[c][1] = _mm256_permute2f128_pd(t1, t3, 0x20);
      row[c][2] = _mm256_permute2f128_pd(t0, t2, 0x31);
      row[c][3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    // Two points per addition to the sums of J^T J, one per addition to J^T r.
    for (int a = 0; a < 4; ++a) {
      e[a] = add(e[a], add(mul(lane<0>(gx[a]), row[0][0]), mul(lane<1>(gx[a]), row[0][1])));
      o[a] = add(o[a], add(mul(lane<0>(gy[a]), row[1][0]), mul(lane<1>(gy[a]), row[1][1])));
      e[a] = add(e[a], add(mul(lane<2>(gx[a]), row[0][2]), mul(lane<3>(gx[a]), row[0][3])));
      o[a] = add(o[a], add(mul(lane<2>(gy[a]), row[1][2]), mul(lane<3>(gy[a]), row[1][3])));
    }
    b = add(b, add(mul(lane<0>(rx), row[0][0]), mul(lane<0>(ry), row[1][0])));
    b = add(b, add(mul(lane<1>(rx), row[0][1]), mul(lane<1>(ry), row[1][1])));
    b = add(b, add(mul(lane<2>(rx), row[0][2]), mul(lane<2>(ry), row[1][2])));
    b = add(b, add(mul(lane<3>(rx), row[0][3]), mul(lane<3>(ry), row[1][3])));
  }
  for (int a = 0; a < 4; ++a) {
    _mm256_storeu_pd(sums.e[a], e[a]);
    _mm256_storeu_pd(sums.o[a], o[a]);
  }
  _mm256_storeu_pd(sums.b, b);
  return i;
}

}  // namespace

void ModelPTRZ::NormalEquations(const double* x, const double* y, const double* mx,
                                const double* my, std::size_t n, double F, const double* p,
                                double* residual, vm::Matrix& alpha, vm::Vector& beta) {
  NormalSums sums;
  std::size_t i = 0;
  if (image_simd::UseAvx2())
    i = normal_equations_avx2(rotation(p), x, y, mx, my, n, F, p[3], residual, sums);
  // The points after the last four, two per addition as above, and a last one alone.
  OutputType__ out[2];
  for (OutputType__& o : out)
    for (auto& component : o.m_elements) component.m_gradient.resize(4);
  for (; i < n; i += 2) {
    const unsigned m = i + 1 < n ? 2 : 1;
    for (unsigned j = 0; j < m; ++j) {
      Transfer(x[i + j], y[i + j], F, p, &out[j], kValuesAndGradients, false);
      residual[2 * (i + j)] = mx[i + j] - out[j][0].m_value;
      residual[2 * (i + j) + 1] = my[i + j] - out[j][1].m_value;
    }
    for (unsigned c = 0; c < 2; ++c) {
      double(&sum)[4][4] = c == 0 ? sums.e : sums.o;
      const double* g0 = out[0][c].m_gradient.data();
      const double* g1 = out[1][c].m_gradient.data();
      for (unsigned a = 0; a < 4; ++a)
        for (unsigned b = 0; b < 4; ++b)
          sum[a][b] =
              m == 2 ? sum[a][b] + (g0[a] * g0[b] + g1[a] * g1[b]) : sum[a][b] + g0[a] * g0[b];
    }
    for (unsigned j = 0; j < m; ++j)
      for (unsigned b = 0; b < 4; ++b)
        sums.b[b] = sums.b[b] + (residual[2 * (i + j)] * out[j][0].m_gradient[b] +
                                 residual[2 * (i + j) + 1] * out[j][1].m_gradient[b]);
  }
  alpha.Resize(4, 4);
  beta.Resize(4);
  for (unsigned a = 0; a < 4; ++a) {
    for (unsigned b = 0; b < 4; ++b) alpha[a][b] = (sums.e[a][b] + sums.o[a][b]) + 0.0;
    beta[a] = sums.b[a];
  }
}
