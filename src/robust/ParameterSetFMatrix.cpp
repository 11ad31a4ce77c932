/*
 * Scores fundamental-matrix hypotheses, singly with covariance weights or in runs of unweighted
 * distances. A run goes through a four-lane loop where AVX2 is usable, and the scalar formula
 * finishes the rest. Both forms must change together, because callers rely on identical values
 * from either.
 */
#include "robust/ParameterSetFMatrix.h"

#include "image/ImageSimd.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "robust/Avx2Lanes.h"

ParameterSetFMatrix::ParameterSetFMatrix()
    : BitMask(0), m_scale_x(0.9374999999970703), m_scale_y(1.0) {}

void ParameterSetFMatrix::SetRefCamera(const PerspectiveCamera& camera) {
  // Turns millimetres per pixel into pixels per millimetre: 0.01 becomes 100.
  m_scale_x = 1.0 / camera.PixelSizeX();
  m_scale_y = 1.0 / camera.PixelSizeY();
}

SharedPtr<ParameterSet> ParameterSetFMatrix::Clone() const {
  SharedPtr<ParameterSetFMatrix> copy;
  copy.AllocNew(*this);
  return SharedPtr<ParameterSet>(copy);
}

double ParameterSetFMatrix::SymmetricEpipolarChiSquare(const CorrElement& e) const {
  double dx1, dy1, dx2, dy2;
  Offsets(e.x1, e.y1, e.x2, e.y2, dx1, dy1, dx2, dy2);
  // Each offset is weighted by the covariance of its own image's point; e.corr is dereferenced
  // unchecked.
  const vm::Matrix2 W2 = e.corr->GetSecondFPoint()->GetInvCoVarianceMatrix();
  const vm::Matrix2 W1 = e.corr->GetFirstFPoint()->GetInvCoVarianceMatrix();
  // Summing both off-diagonal entries avoids assuming symmetry. With W2 = diag(4, 1), (dx2, dy2) =
  // (2, 1) and no first offset: 0.25 * (16 + 1) = 4.25.
  return 0.25 * ((W2(0, 0) * dx2 * dx2 + (W2(0, 1) + W2(1, 0)) * dx2 * dy2 + W2(1, 1) * dy2 * dy2) +
                 (W1(0, 0) * dx1 * dx1 + (W1(0, 1) + W1(1, 0)) * dx1 * dy1 + W1(1, 1) * dy1 * dy1));
}

namespace {

using avx2_lanes::lin;
using avx2_lanes::set;
using avx2_lanes::sq;

// Four elements at a time with the operations of ParameterSetFMatrix::Offsets in the same order
// (no fused multiply-add), so every lane equals the scalar result. Returns the elements done.
__attribute__((target("avx2"))) std::size_t square_distances_avx2(const vm::Matrix3& F, double sx,
                                                                  double sy,
                                                                  const CorrElementColumns& run,
                                                                  double* out) {
  const __m256d f00 = set(F(0, 0)), f01 = set(F(0, 1)), f02 = set(F(0, 2)), f10 = set(F(1, 0)),
                f11 = set(F(1, 1)), f12 = set(F(1, 2)), f20 = set(F(2, 0)), f21 = set(F(2, 1)),
                f22 = set(F(2, 2));
  const __m256d vsx = set(sx), vsy = set(sy), quarter = set(0.25);
  std::size_t i = 0;
  // Written as i + 4 <= n because n - 4 would wrap for short runs. For n = 10 it handles 0 to 7
  // and returns 8.
  for (; i + 4 <= run.n; i += 4) {
    const __m256d x1 = _mm256_loadu_pd(run.x1 + i), y1 = _mm256_loadu_pd(run.y1 + i);
    const __m256d x2 = _mm256_loadu_pd(run.x2 + i), y2 = _mm256_loadu_pd(run.y2 + i);
    const __m256d a2 = lin(f00, x1, f01, y1, f02), b2 = lin(f10, x1, f11, y1, f12),
                  c2 = lin(f20, x1, f21, y1, f22);
    // Residual over squared normal length, so t2 * (a2, b2) is the perpendicular offset: normal
    // (3, 4) and residual 10 give 0.4 and (1.2, 1.6), length 2. A zero normal yields a non-finite
    // lane without a branch.
    const __m256d t2 = _mm256_div_pd(lin(a2, x2, b2, y2, c2), _mm256_add_pd(sq(a2), sq(b2)));
    // F is read transposed here, giving the second point's line in the first image.
    const __m256d a1 = lin(f00, x2, f10, y2, f20), b1 = lin(f01, x2, f11, y2, f21),
                  c1 = lin(f02, x2, f12, y2, f22);
    const __m256d t1 = _mm256_div_pd(lin(a1, x1, b1, y1, c1), _mm256_add_pd(sq(a1), sq(b1)));
    const __m256d dx2 = _mm256_mul_pd(_mm256_mul_pd(t2, a2), vsx);
    const __m256d dy2 = _mm256_mul_pd(_mm256_mul_pd(t2, b2), vsy);
    const __m256d dx1 = _mm256_mul_pd(_mm256_mul_pd(t1, a1), vsx);
    const __m256d dy1 = _mm256_mul_pd(_mm256_mul_pd(t1, b1), vsy);
    // Keep this order of additions; floating-point sums depend on it.
    const __m256d sum =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(sq(dx2), sq(dy2)), sq(dx1)), sq(dy1));
    _mm256_storeu_pd(out + i, _mm256_mul_pd(quarter, sum));
  }
  return i;
}

}  // namespace

void ParameterSetFMatrix::SquareDistances(const CorrElementColumns& run, double* out) const {
  std::size_t i =
      image_simd::UseAvx2() ? square_distances_avx2(m_F, m_scale_x, m_scale_y, run, out) : 0;
  // Takes the last zero to three elements, or the whole run when i starts at 0.
  for (; i < run.n; ++i) out[i] = SquareDistance(run.x1[i], run.y1[i], run.x2[i], run.y2[i]);
}
