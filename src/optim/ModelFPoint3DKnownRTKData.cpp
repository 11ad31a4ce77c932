/*
 * Collects the views of one point, derives a start value for its refinement and tests the refined
 * result. Measurements, cameras and 2-D points are parallel lists in which one index means one
 * view. The widest-baseline pair serves both the triangulation and the parallax test. The model is
 * fed undistorted millimetres, while the acceptance tests compare pixels with the original 2-D
 * points.
 */
#include "optim/ModelFPoint3DKnownRTKData.h"

#include <cmath>

#include "calib/TriangulationDLT.h"
#include "calib/TriangulationDualView.h"
#include "core/FixedMatrix.h"
#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"

ModelFPoint3DKnownRTKData::ModelFPoint3DKnownRTKData()
    : m_init_params(3, 0.0), m_use_dlt(false), m_coord_system_type(FeaturePoint3D::eCartesian) {}

ModelFPoint3DKnownRTKData::~ModelFPoint3DKnownRTKData() {
  m_init_params.clear();
  Reset();
}

void ModelFPoint3DKnownRTKData::Reset() {
  // The three lists are emptied together, because an index must address the same view in each.
  m_measurements.clear();
  m_cameras.clear();
  m_fpoints2d.clear();
}

void ModelFPoint3DKnownRTKData::AddFeatureAndCamera(const SharedPtr<FeaturePoint2D>& point,
                                                    const PerspectiveCamera& camera, bool use_dlt) {
  m_use_dlt = use_dlt;
  CorrElFromCorrespondenceSimple mapper(camera);
  mapper.GetParameter() = CorrElFromCorrespondenceSimple::Parameter(
      CorrElFromCorrespondenceSimple::Parameter::eMillimetre, false, true);
  CorrElement e;
  mapper.MapFeaturePoint2D(point, &e);
  m_measurements.push_back(e);
  m_cameras.push_back(&camera);
  m_fpoints2d.push_back(point);
  // The last linked point decides the type; an unlinked one leaves it as it was.
  if (!point->GetFeaturePoint3D().IsNull())
    m_coord_system_type = point->GetFeaturePoint3D()->GetCoordSystemType();
}

void ModelFPoint3DKnownRTKData::SetInitialParameters(const FeaturePoint3D& point) {
  m_coord_system_type = point.GetCoordSystemType();
  if (m_coord_system_type == FeaturePoint3D::eCartesian) {
    m_init_params = {point[0], point[1], point[2]};
  } else if (m_coord_system_type == FeaturePoint3D::eSpherical) {
    // Two values instead of three, matching GetNumberOfParameters for this type.
    m_init_params = {point[0], point[1]};
  } else {
    logging::Message(logging::Warning,
                     "ModelFPoint3DKnownRTKData::SetInitialParameters: unsupported coordinate "
                     "system %d",
                     static_cast<int>(m_coord_system_type));
  }
}

void ModelFPoint3DKnownRTKData::GetWidestBaselinePair(unsigned* i, unsigned* j) const {
  *i = 0;
  *j = 1;
  const unsigned n = static_cast<unsigned>(m_cameras.size());
  // (0, 1) also comes back for no view or a single one, so callers check for two views before they
  // use the indices.
  if (n <= 2) return;
  double widest = 0.0;
  for (unsigned a = 0; a < n; ++a)
    for (unsigned b = a + 1; b < n; ++b) {
      vm::Vector3 d;
      d.Sub(m_cameras[a]->C(), m_cameras[b]->C());
      const double distance = d.Length();
      // For centres at 0, 3 and 10 on a line the distances are 3, 10 and 7, which selects (0, 2).
      // The strict test keeps the first of equal pairs, and (0, 1) when all centres coincide.
      if (distance > widest) {
        widest = distance;
        *i = a;
        *j = b;
      }
    }
}

bool ModelFPoint3DKnownRTKData::CalculateInitialParams() {
  if (m_coord_system_type != FeaturePoint3D::eCartesian) {
    logging::Message(logging::Warning,
                     "ModelFPoint3DKnownRTKData::CalculateInitialParams: not a cartesian 3D "
                     "feature point");
    return false;
  }
  if (m_cameras.size() < 2) {
    logging::Message(logging::Notice,
                     "ModelFPoint3DKnownRTKData::CalculateInitialParams: m_vecXXX < 2");
    return false;
  }
  unsigned i, j;
  GetWidestBaselinePair(&i, &j);
  const CorrElement& a = m_measurements[i];
  const CorrElement& b = m_measurements[j];
  const PerspectiveCamera* ci = m_cameras[i];
  const PerspectiveCamera* cj = m_cameras[j];
  vm::Vector3 X;
  bool ok;
  // Only the dual-view method needs its measurements shifted: a principal point 10 pixels off the
  // centre at 0.005 mm per pixel takes 0.05 mm off. The DLT gets them as stored.
  if (m_use_dlt) {
    ok = TriangulationDLT().Triangulation(X, ci, cj, a.x1, a.y1, b.x1, b.y1);
  } else {
    // The dual-view rays start at the principal point, the measurements at the image centre.
    ok = TriangulationDualView().Triangulation(
        X, ci, cj, a.x1 - ci->CenterPointX() * ci->PixelSizeX(),
        a.y1 - ci->CenterPointY() * ci->PixelSizeY(), b.x1 - cj->CenterPointX() * cj->PixelSizeX(),
        b.y1 - cj->CenterPointY() * cj->PixelSizeY());
  }
  if (!ok) return false;
  m_init_params = {X[0], X[1], X[2]};
  return true;
}

bool ModelFPoint3DKnownRTKData::CheckMinDisp(double min_disp) const {
  if (m_cameras.size() < 2) {
    logging::Message(logging::Notice, "ModelFPoint3DKnownRTKData::CheckMinDist: m_vecXXX < 2");
    return false;
  }
  unsigned i, j;
  GetWidestBaselinePair(&i, &j);
  const PerspectiveCamera& ci = *m_cameras[i];
  const PerspectiveCamera& cj = *m_cameras[j];
  vm::Matrix3 Mi, Mj, Mi_inverse;
  // The rows H, V and A map a viewing direction to homogeneous pixel coordinates. Mj times the
  // inverse of Mi thus carries a pixel of view i to where view j would see it if the point were
  // infinitely far away.
  for (unsigned c = 0; c < 3; ++c) {
    Mi(0, c) = ci.H()[c], Mi(1, c) = ci.V()[c], Mi(2, c) = ci.A()[c];
    Mj(0, c) = cj.H()[c], Mj(1, c) = cj.V()[c], Mj(2, c) = cj.A()[c];
  }
  // A degenerate camera has no ray to transfer: no parallax can be claimed.
  if (!Mi_inverse.Invert(Mi)) return false;
  const vm::Vector3 h(m_measurements[i].x1 / ci.PixelSizeX(),
                      m_measurements[i].y1 / ci.PixelSizeY(), 1.0);
  vm::Matrix3 H;
  H.Mul(Mj, Mi_inverse);
  vm::Vector3 g;
  g.Mul(H, h);
  // The view-i ray at infinity as seen in view j, against view j's observation.
  const double dx = m_measurements[j].x1 / cj.PixelSizeX() - g[0] / g[2];
  const double dy = m_measurements[j].y1 / cj.PixelSizeY() - g[1] / g[2];
  // Without a baseline, or for a point at infinity, the offset is ideally 0. Offsets of 3 and 4
  // pixels give 5, which does not pass a min_disp of 5.
  return std::sqrt(dx * dx + dy * dy) > min_disp;
}

double ModelFPoint3DKnownRTKData::ReprojectionError(const vm::Vector3& X, unsigned k) const {
  double x, y;
  m_cameras[k]->ProjectPCS(X, x, y);
  const FeaturePoint2D& p = *m_fpoints2d[k];
  // Compares with the 2-D point as observed, not with the undistorted measurement, since the
  // projection includes distortion.
  return std::hypot(x - p[0], y - p[1]);
}

bool ModelFPoint3DKnownRTKData::CheckMeanResult(const vm::Vector3& X, double max_error) const {
  const unsigned n = GetNumberOfMeasurePoints();
  // Also avoids the division by zero below.
  if (n == 0) return true;
  double sum = 0.0;
  for (unsigned k = 0; k < n; ++k) sum += ReprojectionError(X, k);
  // Errors of 0.2 and 1.4 average 0.8 and pass a limit of 1.0 here, while CheckResultStrict
  // rejects them because of the 1.4.
  return sum / n <= max_error;
}

bool ModelFPoint3DKnownRTKData::CheckResultStrict(const vm::Vector3& X, double max_error) const {
  for (unsigned k = 0; k < GetNumberOfMeasurePoints(); ++k)
    if (ReprojectionError(X, k) > max_error) return false;
  return true;
}

void ModelFPoint3DKnownRTKData::GetModelInput(unsigned i, ModelFPoint3DKnownRTKInput* input) const {
  // Passes on the stored pointer, so the input is valid only as long as the frame's camera exists.
  input->m_camera = m_cameras[i];
  input->m_coord_system_type = m_coord_system_type;
  input->m_use_dlt = m_use_dlt;
}
