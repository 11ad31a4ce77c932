/*
 * Fits a homography to point pairs seen by one camera and tells whether a candidate pair agrees
 * with it. SetCorrespondences turns pairs into elements and replaces the earlier ones,
 * ReEstimateHMatrix solves for the matrix from those elements, and IntoSearchRegion measures a
 * candidate against the resulting hypothesis, refusing it while there is none. Fit and test both
 * map points through m_current_camera, so their coordinates are comparable only while the camera
 * stays the same between the calls.
 */
#include "feature/GuidedMatchingHMatrix.h"

#include <cmath>

#include "core/Logging.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "robust/ParameterSetHMatrix.h"

// The mapper's defaults are the coordinates of the fit: millimetres from the principal point,
// undistorted about the image centre.

void GuidedMatchingHMatrix::SetCorrespondences(FeatureCorrespondenceIterator it) {
  m_vecCorr.clear();
  const CorrElFromCorrespondenceSimple mapper(m_current_camera);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); !c.IsNull(); c = it.Next()) {
    CorrElement e;
    // A pair the mapper rejects is dropped, so there can be fewer elements than pairs handed in.
    if (mapper.MapCorrespondence(c, &e)) m_vecCorr.push_back(e);
  }
}

void GuidedMatchingHMatrix::SetCorrespondences(
    const std::vector<SharedPtr<FeatureCorrespondence>>& list) {
  m_vecCorr.clear();
  const CorrElFromCorrespondenceSimple mapper(m_current_camera);
  for (const SharedPtr<FeatureCorrespondence>& c : list) {
    CorrElement e;
    if (mapper.MapCorrespondence(c, &e)) m_vecCorr.push_back(e);
  }
}

bool GuidedMatchingHMatrix::ReEstimateHMatrix() {
  const unsigned n = static_cast<unsigned>(m_vecCorr.size());
  // Eight unknowns need eight equations and each element gives two, hence four; mapped elements
  // count here, not the pairs given.
  if (n < 4) {
    logging::Message(logging::Warning,
                     "GuidedMatchingHMatrix::ReEstimateHMatrix: correspondence size less than 4");
    logging::Message(logging::Warning,
                     "              missing call of GuidedMatchingHMatrix::SetCorrespondences !");
    return false;
  }
  // h0..h7 of H = (h0 h1 h2; h3 h4 h5; h6 h7 1) by least squares: two rows per element.
  vm::Matrix A(2 * n, 8);
  vm::Vector b(2 * n);
  for (unsigned i = 0; i < n; ++i) {
    const CorrElement& e = m_vecCorr[i];
    double* rx = A[2 * i];
    double* ry = A[2 * i + 1];
    // From x2 * (h6 x1 + h7 y1 + 1) = h0 x1 + h1 y1 + h2, rearranged to be linear in h. For (x1,
    // y1) = (2, 3) and x2 = 5 the row is 2 3 1 0 0 0 -10 -15 with right side 5.
    const double row_x[8] = {e.x1, e.y1, 1.0, 0.0, 0.0, 0.0, -e.x2 * e.x1, -e.x2 * e.y1};
    const double row_y[8] = {0.0, 0.0, 0.0, e.x1, e.y1, 1.0, -e.y2 * e.x1, -e.y2 * e.y1};
    for (int j = 0; j < 8; ++j) {
      rx[j] = row_x[j];
      ry[j] = row_y[j];
    }
    b[2 * i] = e.x2;
    b[2 * i + 1] = e.y2;
  }
  // Normal equations N h = r with N = A^T A and r = A^T b: the 2n rows shrink to a fixed 8 x 8
  // system.
  vm::Matrix N(8, 8);
  vm::Vector r(8);
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned k = 0; k < 8; ++k) {
      double s = 0.0;
      for (unsigned i = 0; i < 2 * n; ++i) s += A[i][j] * A[i][k];
      N[j][k] = s;
    }
    double s = 0.0;
    for (unsigned i = 0; i < 2 * n; ++i) s += A[i][j] * b[i];
    r[j] = s;
  }
  vm::Vector h(8);
  // Singular normal equations (collinear or coincident points) leave h unset: keep the previous
  // hypothesis rather than install garbage.
  bool finite = h.Solve(N, r);
  for (unsigned j = 0; finite && j < 8; ++j) finite = std::isfinite(h[j]);
  if (!finite) {
    logging::Message(logging::Warning,
                     "GuidedMatchingHMatrix::ReEstimateHMatrix: degenerate correspondences, "
                     "homography not estimated");
    return false;
  }

  SharedPtr<ParameterSetHMatrix> hypothesis;
  hypothesis.AllocNew();
  hypothesis->SetRefCamera(m_current_camera);
  vm::Matrix3& H = hypothesis->GetHMatrix().GetMatrix();
  H = vm::Matrix3(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0);
  // Has to follow the assignment through H, since the inverse is derived from the matrix just
  // written.
  hypothesis->CalcInverseHMatrix();
  logging::Message(logging::Debug,
                   "GuidedMatchingHMatrix::EstimateHMatrix:\n\t%e %e  %e\n\t%e %e  %e\n\t%e %e  %e",
                   H(0, 0), H(0, 1), H(0, 2), H(1, 0), H(1, 1), H(1, 2), H(2, 0), H(2, 1), H(2, 2));
  // Installed only at the end, so the early returns leave the previous hypothesis untouched.
  m_hypothesis = hypothesis;
  return true;
}

bool GuidedMatchingHMatrix::IntoSearchRegion(const SharedPtr<FeaturePoint2D>& first,
                                             const SharedPtr<FeaturePoint2D>& second,
                                             double radius) const {
  if (m_hypothesis.IsNull()) {
    logging::Message(logging::Warning,
                     "GuidedMatchingHMatrix::IntoSearchRegion:  parameter set not set !");
    return false;
  }
  SharedPtr<FeatureCorrespondence> c;
  c.AllocNew(first, second);
  const CorrElFromCorrespondenceSimple mapper(m_current_camera);
  CorrElement e;
  if (!mapper.MapCorrespondence(c, &e)) {
    logging::Message(logging::Debug,
                     "GuidedMatchingHMatrix::IntoSearchRegion feature points could not be mapped");
    return false;
  }
  // Both sides are squared, which saves the root; radius is therefore in the mapper's units, not
  // in pixels.
  return m_hypothesis->SquareDistance(e) < radius * radius;
}
