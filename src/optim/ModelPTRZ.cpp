#include "optim/ModelPTRZ.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Sines and cosines of the last angles seen on this thread: an optimiser evaluates every point
// with the same parameters, and the six calls cost more than the rest of the transfer. Keyed by
// the exact bits (so -0.0 and +0.0 stay apart) and per thread, since models are shared freely.
struct AngleCache {
  uint64_t key[3] = {~0ull, ~0ull, ~0ull};
  double ca = 0.0, sa = 0.0, cb = 0.0, sb = 0.0, cg = 0.0, sg = 0.0;
};

const AngleCache& angles(const double* p) {
  thread_local AngleCache cache;
  const uint64_t k0 = std::bit_cast<uint64_t>(p[0]), k1 = std::bit_cast<uint64_t>(p[1]),
                 k2 = std::bit_cast<uint64_t>(p[2]);
  if (k0 != cache.key[0] || k1 != cache.key[1] || k2 != cache.key[2]) {
    cache.ca = std::cos(p[0]);
    cache.sa = std::sin(p[0]);
    cache.cb = std::cos(p[1]);
    cache.sb = std::sin(p[1]);
    cache.cg = std::cos(p[2]);
    cache.sg = std::sin(p[2]);
    cache.key[0] = k0;
    cache.key[1] = k1;
    cache.key[2] = k2;
  }
  return cache;
}

}  // namespace

bool ModelPTRZ::ComputeWithGradient(const ModelPTRZInput& input, const std::vector<double>& params,
                                    OutputType__* out, FlagsType what) const {
  Transfer(input.m_point[0], input.m_point[1], input.m_focal, params.data(), out, what, false);
  return true;
}

void ModelPTRZ::Transfer(double x, double y, double F, const double* p, OutputType__* out,
                         FlagsType what, bool focal_gradient) {
  const AngleCache& t = angles(p);
  const double ca = t.ca, sa = t.sa, cb = t.cb, sb = t.sb, cg = t.cg, sg = t.sg;
  const double s = p[3];

  // The rows of R.
  const double Xx = ca * cg + sa * sb * sg, Xy = cb * sg, Xz = ca * sb * sg - sa * cg;
  const double Yx = sa * sb * cg - ca * sg, Yy = cb * cg, Yz = sa * sg + ca * sb * cg;
  const double Zx = sa * cb, Zy = -sb, Zz = ca * cb;
  const double X = Xx * x + Xy * y + Xz * F;
  const double Y = Yx * x + Yy * y + Yz * F;
  const double Z = Zx * x + Zy * y + Zz * F;
  const double u = X / Z, v = Y / Z;
  const double xp = s * F * u, yp = s * F * v;
  if (what != kGradients) {
    (*out)[0].m_value = xp;
    (*out)[1].m_value = yp;
  }
  if (what == kValues) return;

  // Derivatives of the rotated ray; the pan terms have no y part, and the tilt derivatives of the
  // X and Y rows are sin and cos of the roll times the Z row.
  const double dXa = (ca * sb * sg - sa * cg) * x - (sa * sb * sg + ca * cg) * F;
  const double dYa = (ca * sb * cg + sa * sg) * x + (ca * sg - sa * sb * cg) * F;
  const double dZa = ca * cb * x - sa * cb * F;
  const double dZb = -sa * sb * x - cb * y - ca * sb * F;
  const double dXb = sg * Z, dYb = cg * Z;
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
    gx[4] = s * ((X + F * Xz) / Z - F * u * Zz / Z);
    gy[4] = s * ((Y + F * Yz) / Z - F * v * Zz / Z);
  }
}
