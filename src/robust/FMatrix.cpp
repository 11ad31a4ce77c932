/*
 * Scores a fundamental matrix by the distances of point pairs from their epipolar lines, and
 * extracts epipoles. SetCorrespondences stores the mapped pairs and a pixel size, which the error
 * methods combine with the current base matrix. Changing the matrix keeps the pairs, so several
 * candidates can be scored against one list.
 */
#include "robust/FMatrix.h"

#include <cmath>

#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "model/PerspectiveCamera.h"

FMatrix::FMatrix() : m_pixel_width(1.0), m_pixel_height(1.0) { Identity(); }

void FMatrix::SetCorrespondences(
    const std::vector<SharedPtr<FeatureCorrespondence>>& correspondences,
    const PerspectiveCamera& first, const PerspectiveCamera& second) {
  m_vecCorr.clear();
  CorrElFromCorrespondenceSimple mapper(first, second);
  mapper.GetParameter() = CorrElFromCorrespondenceSimple::Parameter(
      CorrElFromCorrespondenceSimple::Parameter::eMillimetre, true, true, false);
  m_vecCorr.reserve(correspondences.size());
  for (const auto& c : correspondences) {
    CorrElement e;
    if (mapper.MapCorrespondence(c, &e)) m_vecCorr.push_back(e);
  }
  // The first camera's pixel size scales the residuals of both images.
  m_pixel_width = first.PixelSizeX();
  m_pixel_height = first.PixelSizeY();
}

double FMatrix::GetMSESymmetricEpipolarDistance() const {
  if (m_vecCorr.empty()) {
    logging::Message(logging::Warning,
                     "FMatrix::GetMSESymmetricEpipolarDistance: no correspondences set");
    return 1e32;
  }
  const vm::Matrix3& F = *this;
  const double px = m_pixel_width;
  const double py = m_pixel_height;
  double sum = 0.0;
  for (const CorrElement& e : m_vecCorr) {
    // (l0, l1, l2) = F p1 is the epipolar line in the second image. The offset from it is r (l0,
    // l1) / q: for l0 = 3, l1 = 4 and r = 5 it is (0.6, 0.8), a distance of 1.
    const double l0 = F(0, 0) * e.x1 + F(0, 1) * e.y1 + F(0, 2);
    const double l1 = F(1, 0) * e.x1 + F(1, 1) * e.y1 + F(1, 2);
    const double l2 = F(2, 0) * e.x1 + F(2, 1) * e.y1 + F(2, 2);
    const double q = l0 * l0 + l1 * l1;
    // One such element ends the whole measurement, as the divisions by q below would not give a
    // finite distance.
    if (q == 0.0) return 1e34;
    const double r = e.x2 * l0 + e.y2 * l1 + l2;
    const double dx2 = r * l0 / (q * px);
    const double dy2 = r * l1 / (q * py);
    sum += dx2 * dx2 + dy2 * dy2;

    // The same distance in the first image, with F transposed: the line is F^T p2.
    const double m0 = F(0, 0) * e.x2 + F(1, 0) * e.y2 + F(2, 0);
    const double m1 = F(0, 1) * e.x2 + F(1, 1) * e.y2 + F(2, 1);
    const double m2 = F(0, 2) * e.x2 + F(1, 2) * e.y2 + F(2, 2);
    const double q1 = m0 * m0 + m1 * m1;
    if (q1 == 0.0) return 1e36;
    const double r1 = e.x1 * m0 + e.y1 * m1 + m2;
    const double dx1 = r1 * m0 / (q1 * px);
    const double dy1 = r1 * m1 / (q1 * py);
    sum += dx1 * dx1 + dy1 * dy1;
  }
  return sum / (4.0 * static_cast<double>(m_vecCorr.size()));
}

double FMatrix::GetRMSESymmetricEpipolarDistance() const {
  return std::sqrt(GetMSESymmetricEpipolarDistance());
}

// Works on the argument M, not on this object's matrix.
bool FMatrix::GetEpipoles(const vm::Matrix3& M, vm::Vector3& e1, vm::Vector3& e2) const {
  vm::Matrix3 U;
  vm::Matrix3 V;
  vm::Vector3 w;
  U.SVDcmp(w, V, M);
  e1 = V.GetColumn(2);
  e2 = U.GetColumn(2);
  return true;
}
