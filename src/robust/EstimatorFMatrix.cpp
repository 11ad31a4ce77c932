/*
 * Estimates a fundamental matrix linearly from at least eight point pairs. SetCorrespondences
 * fills the element list, and NormalizedEightPointAlgorithm turns each element into one row of a
 * homogeneous system, takes the null vector as the matrix and cuts its rank to 2. The list has to
 * be filled first, by either setter.
 */
#include "robust/EstimatorFMatrix.h"

#include "core/Decompositions.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/Logging.h"
#include "core/Matrix.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "model/PerspectiveCamera.h"
#include "robust/FMatrix.h"

void EstimatorFMatrix::SetCorrespondences(
    const std::vector<SharedPtr<FeatureCorrespondence>>& correspondences,
    const PerspectiveCamera& camera1, const PerspectiveCamera& camera2) {
  CorrElFromCorrespondenceSimple mapper(camera1, camera2);
  mapper.GetParameter() = CorrElFromCorrespondenceSimple::Parameter(
      CorrElFromCorrespondenceSimple::Parameter::eMillimetre, true, true, false);
  m_vecCorr.clear();
  m_vecCorr.reserve(correspondences.size());
  for (const auto& c : correspondences) {
    CorrElement e;
    // Pairs the mapper refuses are dropped, so the list can end up shorter than the input and
    // below the eight needed.
    if (mapper.MapCorrespondence(c, &e)) m_vecCorr.push_back(e);
  }
}

bool EstimatorFMatrix::NormalizedEightPointAlgorithm(FMatrix& f) const {
  const int n = static_cast<int>(m_vecCorr.size());
  logging::Message(logging::Info,
                   "EstimatorFMatrix::NormalizedEightPointAlgorithm:  m_vecCorr.size = %d", n);
  if (n < 8) {
    logging::Message(
        logging::Warning,
        "EstimatorFMatrix::NormalizedEightPointAlgorithm: correspondence size less than 8");
    logging::Message(logging::Warning,
                     "              missing call of EstimatorFMatrix::SetCorrespondences");
    return false;
  }

  // The coordinates enter unnormalised: the callers' millimetres from the principal point are
  // already of order one, and the result is expected in exactly these coordinates.
  vm::Matrix A(static_cast<unsigned>(n), 9);
  for (int i = 0; i < n; ++i) {
    epipolar_constraint_row(m_vecCorr[i], A[static_cast<unsigned>(i)]);
  }
  vm::Matrix3 F0;
  // A failed solver leaves nothing usable: keep the caller's matrix (the sampled one) instead.
  if (!vm::GetZeroEigenvectorsOfATA(F0.Data(), nullptr, A)) return false;

  vm::Matrix3 U, V;
  vm::Vector3 w;
  U.SVDcmp(w, V, F0);
  // The smallest singular value is searched for, so no order of w is assumed: w = (0.7, 0.01,
  // 0.71) becomes (0.7, 0, 0.71).
  int smallest = 0;
  for (int k = 1; k < 3; ++k)
    if (w[k] < w[smallest]) smallest = k;
  w[smallest] = 0.0;

  vm::Matrix3 UW;
  // Scaling column j of U by w[j] forms U diag(w); multiplying by V^T then rebuilds the matrix
  // with rank 2.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) UW(i, j) = U(i, j) * w[j];
  vm::Matrix3 Fr;
  Fr.MulABT(UW, V);
  f.SetMatrix(Fr);
  return true;
}
