#include "optim/ModelPTRZ.h"

#include <bit>
#include <cmath>
#include <cstdint>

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
