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

// Four points of ModelPTRZ::TransferMany per step, each lane with the scalar transfer's operations
// in its order; returns the points done.
__attribute__((target("avx2"))) std::size_t transfer_many_avx2(
    const Rotation& R, const double* x, const double* y, const double* mx, const double* my,
    std::size_t n, double F, double s, double* residual, vm::Matrix& jacobian) {
  // The products with F alone are the same in every lane, and so is s F.
  const __m256d Xx = set(R.Xx), Xy = set(R.Xy), XzF = set(R.Xz * F);
  const __m256d Yx = set(R.Yx), Yy = set(R.Yy), YzF = set(R.Yz * F);
  const __m256d Zx = set(R.Zx), Zy = set(R.Zy), ZzF = set(R.Zz * F);
  const __m256d aXx = set(R.aXx), aXF = set(R.aXF * F), aYx = set(R.aYx), aYF = set(R.aYF * F);
  const __m256d Zz = set(R.Zz), ZxF = set(R.Zx * F);
  const __m256d bZx = set(R.bZx), bZy = set(R.bZy), bZF = set(R.bZF * F);
  const __m256d sg = set(R.sg), cg = set(R.cg), vF = set(F), sF = set(s * F);
  const __m256d sign = set(-0.0);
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

    // Residuals interleaved per point, gradients transposed into one row per component.
    const __m256d rx = sub(_mm256_loadu_pd(mx + i), xp), ry = sub(_mm256_loadu_pd(my + i), yp);
    const __m256d lo = _mm256_unpacklo_pd(rx, ry), hi = _mm256_unpackhi_pd(rx, ry);
    _mm256_storeu_pd(residual + 2 * i, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(residual + 2 * i + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    for (int c = 0; c < 2; ++c) {
      const __m256d* g = c == 0 ? gx : gy;
      const __m256d t0 = _mm256_unpacklo_pd(g[0], g[1]), t1 = _mm256_unpackhi_pd(g[0], g[1]);
      const __m256d t2 = _mm256_unpacklo_pd(g[2], g[3]), t3 = _mm256_unpackhi_pd(g[2], g[3]);
      const unsigned row = static_cast<unsigned>(2 * i) + c;
      _mm256_storeu_pd(jacobian[row], _mm256_permute2f128_pd(t0, t2, 0x20));
      _mm256_storeu_pd(jacobian[row + 2], _mm256_permute2f128_pd(t1, t3, 0x20));
      _mm256_storeu_pd(jacobian[row + 4], _mm256_permute2f128_pd(t0, t2, 0x31));
      _mm256_storeu_pd(jacobian[row + 6], _mm256_permute2f128_pd(t1, t3, 0x31));
    }
  }
  return i;
}

}  // namespace

void ModelPTRZ::TransferMany(const double* x, const double* y, const double* mx, const double* my,
                             std::size_t n, double F, const double* p, double* residual,
                             vm::Matrix& jacobian) {
  std::size_t i = 0;
  if (image_simd::UseAvx2())
    i = transfer_many_avx2(rotation(p), x, y, mx, my, n, F, p[3], residual, jacobian);
  OutputType__ out;
  for (auto& component : out.m_elements) component.m_gradient.resize(4);
  for (; i < n; ++i) {
    Transfer(x[i], y[i], F, p, &out, kValuesAndGradients, false);
    residual[2 * i] = mx[i] - out[0].m_value;
    residual[2 * i + 1] = my[i] - out[1].m_value;
    for (unsigned c = 0; c < 2; ++c) {
      double* row = jacobian[static_cast<unsigned>(2 * i) + c];
      for (unsigned j = 0; j < 4; ++j) row[j] = out[c].m_gradient[j];
    }
  }
}
