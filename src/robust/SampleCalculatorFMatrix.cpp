#include "robust/SampleCalculatorFMatrix.h"

#include <cmath>
#include <iostream>

#include "core/Decompositions.h"
#include "core/Logging.h"
#include "core/PolynomialRoots.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "robust/FMatrix.h"

namespace {

using Column = long double[3];

// Determinant of the 3 x 3 matrix with the given columns.
long double det3(const Column& a, const Column& b, const Column& c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
         c[0] * (a[1] * b[2] - a[2] * b[1]);
}

}  // namespace

SampleCalculatorFMatrix::SampleCalculatorFMatrix() : BitMask(0) {}

SampleCalculatorFMatrix::~SampleCalculatorFMatrix() = default;

bool SampleCalculatorFMatrix::CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                                       CorrElement* e) const {
  CorrElFromCorrespondenceSimple mapper(m_current_camera);
  mapper.GetParameter() = CorrElFromCorrespondenceSimple::Parameter(
      CorrElFromCorrespondenceSimple::Parameter::eMillimetre, true, true, false);
  return mapper.MapCorrespondence(c, e);
}

void SampleCalculatorFMatrix::CalcParameter(const std::vector<const CorrElement*>& sample) {
  m_parameter_sets.clear();
  if (sample.size() != 7) {
    logging::Message(logging::Warning,
                     "SampleCalculatorFMatrix::CalcParameter:bad no. of parameters: %d (expect 7)",
                     static_cast<int>(sample.size()));
    return;
  }

  // Rows of the epipolar constraint, F read row by row; then M = A^T A, all on the stack.
  double A[7][9];
  for (int i = 0; i < 7; ++i) {
    epipolar_constraint_row(*sample[i], A[i]);
  }
  double M[9 * 9];
  for (int j = 0; j < 9; ++j) {
    for (int k = j; k < 9; ++k) {
      double s = 0.0;
      for (int i = 0; i < 7; ++i) s += A[i][j] * A[i][k];
      M[j * 9 + k] = s;
      M[k * 9 + j] = s;
    }
  }
  double values[9];
  double off_diagonal[9];
  tred2(M, 9, 9, values, off_diagonal);
  tqli(values, off_diagonal, M, 9, 9);  // eigenvectors in the columns of M

  // The two eigenvalues of smallest magnitude; strict comparisons rank the lower index first.
  double m1 = 1e10, m2 = 1e10;
  int i1 = -1, i2 = -1;
  for (int j = 0; j < 9; ++j) {
    const double a = std::fabs(values[j]);
    if (a < m1) {
      m2 = m1;
      i2 = i1;
      m1 = a;
      i1 = j;
    } else if (a < m2) {
      m2 = a;
      i2 = j;
    }
  }
  // Without two bounded eigenvalues (non-finite input) the sample determines nothing.
  if (i1 < 0 || i2 < 0) return;

  // F = lambda D + F2 with D = F1 - F2; det F = 0 is the cubic in lambda, formed by columns.
  double D[9], F2[9];
  for (int k = 0; k < 9; ++k) {
    F2[k] = M[k * 9 + i2];
    D[k] = M[k * 9 + i1] - F2[k];
  }
  Column d[3], f[3];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      d[c][r] = D[r * 3 + c];
      f[c][r] = F2[r * 3 + c];
    }
  const long double a3 = det3(d[0], d[1], d[2]);
  const long double a2 = det3(f[0], d[1], d[2]) + det3(d[0], f[1], d[2]) + det3(d[0], d[1], f[2]);
  const long double a1 = det3(d[0], f[1], f[2]) + det3(f[0], d[1], f[2]) + det3(f[0], f[1], d[2]);
  const long double a0 = det3(f[0], f[1], f[2]);
  double roots[3];
  const int n = real_poly3_zeros(roots, a3, a2, a1, a0, false);
  for (int j = 0; j < n && j < 3; ++j) {
    vm::Matrix3& F = m_slots[j].GetFMatrix();
    double* out = F.Data();
    for (int k = 0; k < 9; ++k) out[k] = roots[j] * D[k] + F2[k];
    m_parameter_sets.push_back(&m_slots[j]);
  }
}

void SampleCalculatorFMatrix::Print() const {
  std::cout << "\no_SampleCalculatorFMatrix:" << std::endl;
  for (int j = 0; j < 3; ++j) {
    std::cout << "F-matrix " << j << " : " << std::endl;
    std::cout << static_cast<const vm::Matrix3&>(m_slots[j].GetFMatrix()) << std::endl;
  }
}

void SampleCalculatorFMatrix::OnNewInitCamera() {
  for (auto& slot : m_slots) slot.SetRefCamera(m_init_camera);
}

void SampleCalculatorFMatrix::OnNewCurrentCamera() {
  for (auto& slot : m_slots) slot.SetRefCamera(m_current_camera);
}
