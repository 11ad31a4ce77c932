/*
 * Classifies correspondences by predicting each second point from the known relative camera pose
 * and comparing it with the measured one. The current camera must be set before the
 * correspondences, since it maps them to elements, and the preset camera before the run.
 * Successive runs form a chain, each measuring its motion from the preset camera of the run
 * before.
 */
#include "robust/OutlierDetectorKnownCam.h"

#include <cmath>

#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"

OutlierDetectorKnownCam::OutlierDetectorKnownCam() { SetDefault(); }

OutlierDetectorKnownCam::~OutlierDetectorKnownCam() = default;

void OutlierDetectorKnownCam::SetCorrespondences(
    const std::vector<SharedPtr<FeatureCorrespondence>>& c) {
  m_vecCorr.clear();
  m_vecCorr.reserve(c.size());
  const CorrElFromCorrespondenceSimple mapper(m_current_camera);
  CorrElement e;
  for (const auto& corr : c)
    if (mapper.MapCorrespondence(corr, &e)) m_vecCorr.push_back(e);
}

void OutlierDetectorKnownCam::SetCorrespondences(const ListFeaturePoint2D& points, bool previous) {
  m_vecCorr.clear();
  m_vecCorr.reserve(points.size());
  const CorrElFromCorrespondenceSimple mapper(m_current_camera);
  CorrElement e;
  for (const auto& p : points) {
    const SharedPtr<FeatureCorrespondence>& corr = p->GetCorrespondence(previous);
    // Points without a link in the chosen direction contribute no element.
    if (corr.IsNull()) continue;
    if (mapper.MapCorrespondence(corr, &e)) m_vecCorr.push_back(e);
  }
}

void OutlierDetectorKnownCam::Run(long support_bits) {
  // Without elements the counts and the reference camera keep their earlier values.
  if (m_vecCorr.empty()) return;
  // The first ray belongs to the reference camera: its own focal length, the preset's as zoom.
  const double f_reference = m_reference_camera.FocalLength();
  // A preset focal length of 20 against a reference of 10 gives zoom 2.
  const double zoom = m_preset_camera.FocalLength() / f_reference;
  const vm::Vector3 t = m_reference_camera.RelativePosition(m_preset_camera.C());
  double pan, tilt, roll;
  CameraOperations::GetPTRFromCamera(m_preset_camera, &pan, &tilt, &roll, &m_reference_camera);
  logging::Message(logging::Debug, "OutlierDetectorKnownCam::Run:");
  const double psx = m_preset_camera.PixelSizeX();
  const double psy = m_preset_camera.PixelSizeY();
  const int bits = static_cast<int>(support_bits);
  int inliers = 0;
  for (const CorrElement& e : m_vecCorr) {
    const double xp =
        m_triangulation.GetXp(pan, tilt, roll, zoom, t, f_reference, e.x1, e.y1, e.x2, e.y2);
    const double yp =
        m_triangulation.GetYp(pan, tilt, roll, zoom, t, f_reference, e.x1, e.y1, e.x2, e.y2);
    const double dx = (xp - e.x2) / psx;
    const double dy = (yp - e.y2) / psy;
    // At the default 0.8, offsets of 0.6 and 0.3 pixels (0.67) pass, 0.6 and 0.6 (0.85) fail. A
    // NaN distance compares false and counts as an outlier.
    const bool inlier = std::sqrt(dx * dx + dy * dy) < m_parameter.max_distance;
    e.SetSupport(bits, inlier);
    inliers += inlier ? 1 : 0;
  }
  m_num_inliers = inliers;
  m_num_outliers = static_cast<int>(m_vecCorr.size()) - inliers;
  // Must come last: pose, zoom and focal length above are all taken from the old reference.
  m_reference_camera = m_preset_camera;
}
