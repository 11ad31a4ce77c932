#include "feature/GuidedMatchingFMatrix.h"

#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "robust/EstimatorFMatrix.h"
#include "robust/ParameterSetFMatrix.h"

namespace {

// Millimetres from the principal point, undistorted about the image centre: the coordinates of the
// eight-point fit. Set explicitly, though they are the mapper's defaults.
void configure(CorrElFromCorrespondenceSimple& mapper) {
  CorrElFromCorrespondenceSimple::Parameter& p = mapper.GetParameter();
  p.unit = CorrElFromCorrespondenceSimple::Parameter::eMillimetre;
  p.subtract_principal_point = true;
  p.undistort = true;
  p.undistort_about_principal_point = false;
}

}  // namespace

void GuidedMatchingFMatrix::SetCorrespondences(FeatureCorrespondenceIterator it) {
  m_vecCorr.clear();
  it.Init();
  CorrElFromCorrespondenceSimple mapper(m_current_camera);
  configure(mapper);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); !c.IsNull(); c = it.Next()) {
    CorrElement e;
    if (mapper.MapCorrespondence(c, &e)) m_vecCorr.push_back(e);
  }
}

bool GuidedMatchingFMatrix::ReEstimateFMatrix() {
  logging::Message(logging::Info, "GuidedMatchingFMatrix::ReEstimateFMatrix:  m_vecCorr.size = %d",
                   static_cast<int>(m_vecCorr.size()));
  if (m_vecCorr.size() < 8) {
    logging::Message(logging::Warning,
                     "GuidedMatchingFMatrix::ReEstimateFMatrix: correspondence size less than 8");
    logging::Message(logging::Warning,
                     "              missing call of GuidedMatchingFMatrix::SetCorrespondences");
    return false;
  }
  SharedPtr<ParameterSetFMatrix> hypothesis;
  hypothesis.AllocNew();
  // Distances in pixels of the current camera, like the homography matcher's: the search radius
  // is in pixels.
  hypothesis->SetRefCamera(m_current_camera);
  EstimatorFMatrix estimator;
  estimator.SetCorrespondenceElementList(m_vecCorr);
  // A degenerate configuration leaves the identity in the new set: keep the previous hypothesis
  // rather than judge candidates by a matrix that was never fitted.
  if (!estimator.NormalizedEightPointAlgorithm(hypothesis->GetFMatrix())) {
    logging::Message(logging::Warning,
                     "GuidedMatchingFMatrix::ReEstimateFMatrix: degenerate correspondences, "
                     "fundamental matrix not estimated");
    return false;
  }
  m_hypothesis = hypothesis;
  return true;
}

bool GuidedMatchingFMatrix::IntoSearchRegion(const SharedPtr<FeaturePoint2D>& first,
                                             const SharedPtr<FeaturePoint2D>& second,
                                             double radius) const {
  if (m_hypothesis.IsNull()) {
    logging::Message(logging::Warning,
                     "GuidedMatchingFMatrix::IntoSearchRegion:  parameter set not set !");
    return false;
  }
  SharedPtr<FeatureCorrespondence> c;
  c.AllocNew(first, second);
  CorrElFromCorrespondenceSimple mapper(m_current_camera);
  configure(mapper);
  CorrElement e;
  if (!mapper.MapCorrespondence(c, &e)) {
    logging::Message(logging::Debug,
                     "GuidedMatchingFMatrix::IntoSearchRegion feature points could not be mapped");
    return false;
  }
  return m_hypothesis->SquareDistance(e) < radius * radius;
}
