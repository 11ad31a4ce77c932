/*
 * Scores homography hypotheses by forward and backward transfer, with a vector path for runs and a
 * scalar path for the remainder and special cases. The inverse is cached rather than derived on
 * demand, so CalcInverseHMatrix has to follow every write to the matrix and precede scoring.
 * Writing through GetHMatrix does not reset the valid flag, so a stale inverse would be used
 * unnoticed.
 */
#include "robust/ParameterSetHMatrix.h"

#include "core/Logging.h"
#include "image/ImageSimd.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "robust/Avx2Lanes.h"

ParameterSetHMatrix::ParameterSetHMatrix()
    : m_scale_x(0.9374999999970703), m_scale_y(1.0), m_inverse_valid(false) {
  // Gives the inverse a defined value; the false flag still keeps it out of scoring.
  m_H_inverse.Identity();
}

void ParameterSetHMatrix::SetRefCamera(const PerspectiveCamera& camera) {
  m_scale_x = 1.0 / camera.PixelSizeX();
  m_scale_y = 1.0 / camera.PixelSizeY();
}

void ParameterSetHMatrix::CalcInverseHMatrix() {
  m_H_inverse.Invert(m_H.GetMatrix());
  m_inverse_valid = true;
}

SharedPtr<ParameterSet> ParameterSetHMatrix::Clone() const {
  SharedPtr<ParameterSetHMatrix> copy;
  // The copy takes the cached inverse and its flag along, so a clone of a ready hypothesis can
  // score at once.
  copy.AllocNew(*this);
  return SharedPtr<ParameterSet>(copy);
}

double ParameterSetHMatrix::ChiSquareGeometricLeftandRight(const CorrElement& e) const {
  double dx1, dy1, dx2, dy2;
  // On failure the four offsets are unset, so return before using them.
  if (!Offsets(e, dx1, dy1, dx2, dy2)) return 1e38;
  const FeaturePoint2D& p2 = *e.corr->GetSecondFPoint();
  const FeaturePoint2D& p1 = *e.corr->GetFirstFPoint();
  const double c2xx = p2.GetInvCxx(), c2xy = p2.GetInvCxy(), c2yx = p2.GetInvCyx(),
               c2yy = p2.GetInvCyy();
  const double c1xx = p1.GetInvCxx(), c1xy = p1.GetInvCxy(), c1yx = p1.GetInvCyx(),
               c1yy = p1.GetInvCyy();
  // Second-image offsets pair with the second point's weights, first with first. Identity weights
  // reduce this to the plain square distance.
  return 0.25 * ((c2xx * dx2 * dx2 + (c2xy + c2yx) * dx2 * dy2 + c2yy * dy2 * dy2) +
                 (c1xx * dx1 * dx1 + (c1xy + c1yx) * dx1 * dy1 + c1yy * dy1 * dy1));
}

// Called from the inline Offsets, so defining it here keeps the logging header out of the class
// header. It logs once per scored element.
void ParameterSetHMatrix::WarnNoInverse() {
  logging::Message(logging::Warning,
                   "ParameterSetHMatrix::SquareDistanceGeometricLeftandRight: inverse H-Matrix not "
                   "calculated!");
}

void ParameterSetHMatrix::WarnDenominator() {
  logging::Message(logging::Warning,
                   "ParameterSetHMatrix::SquareDistanceGeometricLeftandRight: denominator == 0.0 , "
                   "returning large distance!");
}

namespace {

using avx2_lanes::lin;
using avx2_lanes::set;
using avx2_lanes::sq;

// Four elements at a time with the operations of ParameterSetHMatrix::Offsets in the same order
// (no fused multiply-add), so every lane equals the scalar result. A group with a zero
// denominator goes through h's scalar form, which warns. Returns the elements done.
__attribute__((target("avx2"))) std::size_t transfer_distances_avx2(const ParameterSetHMatrix& h,
                                                                    double sx, double sy,
                                                                    const CorrElementColumns& run,
                                                                    double* out) {
  const vm::Matrix3& H = h.GetHMatrix().GetMatrix();
  // Read without checking the flag; the caller does that before choosing this path.
  const vm::Matrix3& G = h.GetInverse();
  const __m256d h00 = set(H(0, 0)), h01 = set(H(0, 1)), h02 = set(H(0, 2)), h10 = set(H(1, 0)),
                h11 = set(H(1, 1)), h12 = set(H(1, 2)), h20 = set(H(2, 0)), h21 = set(H(2, 1)),
                h22 = set(H(2, 2));
  const __m256d g00 = set(G(0, 0)), g01 = set(G(0, 1)), g02 = set(G(0, 2)), g10 = set(G(1, 0)),
                g11 = set(G(1, 1)), g12 = set(G(1, 2)), g20 = set(G(2, 0)), g21 = set(G(2, 1)),
                g22 = set(G(2, 2));
  const __m256d vsx = set(sx), vsy = set(sy), quarter = set(0.25), zero = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= run.n; i += 4) {
    const __m256d x1 = _mm256_loadu_pd(run.x1 + i), y1 = _mm256_loadu_pd(run.y1 + i);
    const __m256d x2 = _mm256_loadu_pd(run.x2 + i), y2 = _mm256_loadu_pd(run.y2 + i);
    const __m256d w = lin(h20, x1, h21, y1, h22), wb = lin(g20, x2, g21, y2, g22);
    // The ordered comparison matches the scalar == 0.0: negative zero counts as zero, while NaN
    // does not and flows on into the result.
    const __m256d zero_w =
        _mm256_or_pd(_mm256_cmp_pd(w, zero, _CMP_EQ_OQ), _mm256_cmp_pd(wb, zero, _CMP_EQ_OQ));
    // One zero lane sends all four elements to the scalar form. If only element 5 of group 4 to 7
    // has w = 0, out[5] becomes 1e38 and the other three get their usual values.
    if (_mm256_movemask_pd(zero_w) != 0) {
      for (std::size_t k = i; k < i + 4; ++k) out[k] = h.SquareDistance(run.elements[k]);
      continue;
    }
    // No lane divides by zero here, since such groups have already left the loop body.
    const __m256d dx2 =
        _mm256_mul_pd(_mm256_sub_pd(x2, _mm256_div_pd(lin(h00, x1, h01, y1, h02), w)), vsx);
    const __m256d dy2 =
        _mm256_mul_pd(_mm256_sub_pd(y2, _mm256_div_pd(lin(h10, x1, h11, y1, h12), w)), vsy);
    const __m256d dx1 =
        _mm256_mul_pd(_mm256_sub_pd(x1, _mm256_div_pd(lin(g00, x2, g01, y2, g02), wb)), vsx);
    const __m256d dy1 =
        _mm256_mul_pd(_mm256_sub_pd(y1, _mm256_div_pd(lin(g10, x2, g11, y2, g12), wb)), vsy);
    // Same order of additions as the scalar sum, which the equality of both paths depends on.
    const __m256d sum =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(sq(dx2), sq(dy2)), sq(dx1)), sq(dy1));
    _mm256_storeu_pd(out + i, _mm256_mul_pd(quarter, sum));
  }
  return i;
}

}  // namespace

void ParameterSetHMatrix::SquareDistances(const CorrElementColumns& run, double* out) const {
  std::size_t i = 0;
  // Without a valid inverse everything stays scalar, so each element gets its warning and 1e38.
  if (m_inverse_valid && image_simd::UseAvx2())
    i = transfer_distances_avx2(*this, m_scale_x, m_scale_y, run, out);
  // With n = 6 the vector path covers 0 to 3 and this loop 4 and 5. It reads the elements, not the
  // columns, so both must hold the same coordinates.
  for (; i < run.n; ++i) out[i] = SquareDistance(run.elements[i]);
}
