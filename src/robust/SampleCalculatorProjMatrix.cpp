/*
 * Estimates a 3x4 projection matrix from six image points (x2, y2) and their 3-D points.
 * CalcParameter turns the sample into twelve homogeneous equations and takes their null vector as
 * the matrix. It then has lmopt_pmat correct a copy and uses repro_error to choose between the
 * two. The helpers follow the point pointers unchecked, so the null tests in CalcParameter must
 * come first. The list of hypotheses is cleared on entry, so an early return leaves it empty.
 */
#include "robust/SampleCalculatorProjMatrix.h"

#include <cmath>
#include <iostream>

#include "core/Decompositions.h"
#include "core/Logging.h"
#include "core/Matrix.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"

namespace {

constexpr int kSample = 6;

const FeaturePoint3D& point3d(const CorrElement& e) {
  return *e.corr->GetSecondFPoint()->GetFeaturePoint3D();
}

// RMS reprojection error over the sample, pixels.
double repro_error(const vm::Matrix34& P, const CorrElement* const* elements) {
  // The mean is over points, not coordinates: if each of the six is off by 3 in x and 4 in y, sum
  // is 150 and the result 5.
  double sum = 0.0;
  for (int i = 0; i < kSample; ++i) {
    vm::Vector3 h;
    h.MulEx(P, point3d(*elements[i]));
    const double dx = elements[i]->x2 - h[0] / h[2];
    const double dy = elements[i]->y2 - h[1] / h[2];
    sum += dx * dx + dy * dy;
  }
  return std::sqrt(sum / kSample);
}

// One Gauss-Newton step on the twelve entries of P with the diagonal damped by factor.
void lmopt_pmat(vm::Matrix34& P, const CorrElement* const* elements, double factor) {
  // The zeros matter: a u row fills columns 0-3 and 8-11, a v row columns 4-11, and the rest must
  // stay 0.
  double J[2 * kSample][12] = {};
  double r[2 * kSample];
  for (int i = 0; i < kSample; ++i) {
    const FeaturePoint3D& X = point3d(*elements[i]);
    vm::Vector3 h;
    h.MulEx(P, X);
    const double s = 1.0 / h[2];
    const double u = h[0] * s, v = h[1] * s;
    // Residuals are measured minus projected, which is why the step is added to P at the end.
    r[2 * i] = elements[i]->x2 - u;
    r[2 * i + 1] = elements[i]->y2 - v;
    const double w[4] = {X[0] * s, X[1] * s, X[2] * s, s};
    for (int k = 0; k < 4; ++k) {
      J[2 * i][k] = w[k];
      // u is h[0] / h[2], so the third row of P acts through the divisor, giving the factor -u.
      J[2 * i][8 + k] = -u * w[k];
      J[2 * i + 1][4 + k] = w[k];
      J[2 * i + 1][8 + k] = -v * w[k];
    }
  }
  vm::Matrix N(12, 12);
  double g[12];
  for (int a = 0; a < 12; ++a) {
    g[a] = 0.0;
    for (int i = 0; i < 2 * kSample; ++i) g[a] += J[i][a] * r[i];
    for (int b = a; b < 12; ++b) {
      double sum = 0.0;
      for (int i = 0; i < 2 * kSample; ++i) sum += J[i][a] * J[i][b];
      N(a, b) = sum;
      N(b, a) = sum;
    }
    // Scaling P changes no projection, so the undamped normal matrix is singular along P itself.
    // Enlarging the diagonal is what makes it invertible.
    N(a, a) *= factor;
  }
  // A failed inversion leaves a partly swept matrix; the error test of the caller rejects it.
  N.InvertSymmetric(N);
  double* p = P.Data();
  for (int a = 0; a < 12; ++a) {
    double delta = 0.0;
    for (int b = 0; b < 12; ++b) delta += N(a, b) * g[b];
    p[a] += delta;
  }
}

}  // namespace

SampleCalculatorProjMatrix::SampleCalculatorProjMatrix() : BitMask(0) {}

SampleCalculatorProjMatrix::~SampleCalculatorProjMatrix() = default;

bool SampleCalculatorProjMatrix::CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                                          CorrElement* e) const {
  CorrElFromCorrespondenceSimple mapper(m_current_camera);
  mapper.GetParameter() = CorrElFromCorrespondenceSimple::Parameter(
      CorrElFromCorrespondenceSimple::Parameter::ePixel, true, true, false);
  return mapper.MapCorrespondence(c, e);
}

void SampleCalculatorProjMatrix::CalcParameter(const std::vector<const CorrElement*>& sample) {
  m_parameter_sets.clear();
  if (sample.size() != kSample) {
    logging::Message(
        logging::Warning,
        "o_SampleCalculatorProjMatrixMatrix::CalcParameter: parameter list len should be 6");
    return;
  }
  for (const CorrElement* e : sample) {
    if (e->corr.IsNull() || e->corr->GetSecondFPoint().IsNull() ||
        e->corr->GetSecondFPoint()->GetFeaturePoint3D().IsNull()) {
      logging::Message(
          logging::Warning,
          "o_SampleCalculatorProjMatrixMatrix::CalcParameter: at least one 3DFP is NULL");
      return;
    }
  }

  // The rows take pixels and scene units as they are; the refinement step below makes up for the
  // conditioning of the linear solution.
  double a[12 * 12];
  vm::Matrix A(a, 12, 12);
  for (int j = 0; j < kSample; ++j) {
    const CorrElement& e = *sample[j];
    const FeaturePoint3D& X = point3d(e);
    const double x = e.x2, y = e.y2;
    const double W[4] = {X[0], X[1], X[2], 1.0};
    // Point j fills rows j and j + 6, for example rows 2 and 8 for j = 2. Multiplying by the depth
    // makes both equations linear in P. The loop writes all twelve columns, so the array needs no
    // initial values.
    double* r0 = A[static_cast<unsigned>(j)];
    double* r1 = A[static_cast<unsigned>(j + kSample)];
    for (int k = 0; k < 4; ++k) {
      r0[k] = 0.0;
      r0[4 + k] = -W[k];
      r0[8 + k] = y * W[k];
      r1[k] = W[k];
      r1[4 + k] = 0.0;
      r1[8 + k] = -x * W[k];
    }
  }
  // Without a null vector the sample determines nothing; offering what the solver left would
  // only cost the consensus a useless trial.
  vm::Matrix34 linear;
  // Solved into a local, so a failure leaves the matrix of the previous sample in m_parameter_set
  // untouched.
  if (!vm::GetZeroEigenvectorsOfATA(linear.Data(), nullptr, A)) return;
  vm::Matrix34& P = m_parameter_set.GetProjectionMatrix();
  P = linear;

  const double e0 = repro_error(P, sample.data());
  vm::Matrix34 refined = P;
  lmopt_pmat(refined, sample.data(), 1.001);
  const double e1 = repro_error(refined, sample.data());
  // A NaN error of the refined matrix also fails this comparison, so the linear solution stays.
  if (e1 < e0) P = refined;
  m_parameter_sets.push_back(&m_parameter_set);
}

void SampleCalculatorProjMatrix::Print() const {
  std::cout << std::endl << "ProjectionMatrix : " << std::endl;
  std::cout << static_cast<const vm::FixedMatrix<3u, 4u>&>(m_parameter_set.GetProjectionMatrix())
            << std::endl;
}

void SampleCalculatorProjMatrix::OnNewInitCamera() { m_parameter_set.SetRefCamera(m_init_camera); }

void SampleCalculatorProjMatrix::OnNewCurrentCamera() {
  m_parameter_set.SetRefCamera(m_current_camera);
}
