/*
 * Turns a pair of matched image points into coordinates that can be compared across two cameras.
 * Each point passes through its own camera: pcs2ics, shift to the principal point, scaling by
 * pixel size, then a radial correction factor. The element's coordinates are written last, so an
 * early false return leaves them as they were.
 */
#include "feature/CorrElFromCorrespondenceIcsCp.h"

#include "core/Logging.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"

CorrElFromCorrespondenceIcsCp::CorrElFromCorrespondenceIcsCp(const PerspectiveCamera& camera)
    : CorrElFromCorrespondenceIcsCp(camera, camera) {}

CorrElFromCorrespondenceIcsCp::CorrElFromCorrespondenceIcsCp(const PerspectiveCamera& camera1,
                                                             const PerspectiveCamera& camera2)
    : m_mapper(camera1) {
  m_camera1.SetCamera(camera1, false);
  m_camera2.SetCamera(camera2, false);
}

bool CorrElFromCorrespondenceIcsCp::MapCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                                      CorrElement* e) const {
  // Stored before the checks, so the element refers to its correspondence even when false is
  // returned.
  e->corr = c;
  if (c.IsNull() || c->GetFirstFPoint().IsNull() || c->GetSecondFPoint().IsNull()) return false;
  const FeaturePoint2D& a = *c->GetFirstFPoint();
  const FeaturePoint2D& b = *c->GetSecondFPoint();
  const SharedPtr<FeaturePoint3D>& p3d = a.GetFeaturePoint3D();
  // The measured position stands unless a 3-D point exists, whose projection then overwrites it.
  double px = a[0];
  double py = a[1];
  if (!p3d.IsNull()) {
    bool ok;
    switch (p3d->GetCoordSystemType()) {
      case FeaturePoint3D::eSpherical:
        ok = m_mapper.MapFromSphere(*p3d, &px, &py, true);
        break;
      case FeaturePoint3D::eCartesian:
        ok = m_mapper.MapCartesian(*p3d, &px, &py, true);
        break;
      default:
        // The type may come from outside (a project file): refuse the element, not the process.
        logging::Message(logging::Warning,
                         "CorrElFromCorrespondenceIcsCp::operator():type of coordinate system "
                         "unknown: (%d) !",
                         static_cast<int>(p3d->GetCoordSystemType()));
        return false;
    }
    if (!ok) return false;
  }

  double x1, y1, x2, y2;
  m_camera1.pcs2ics(px, py, x1, y1);
  m_camera2.pcs2ics(b[0], b[1], x2, y2);
  const double psx1 = m_camera1.PixelSizeX(), psy1 = m_camera1.PixelSizeY();
  const double psx2 = m_camera2.PixelSizeX(), psy2 = m_camera2.PixelSizeY();
  // With a centre at 640 and a pixel size of 0.01, x1 = 940 becomes 3 mm.
  x1 = (x1 - m_camera1.CenterPointX()) * psx1;
  y1 = (y1 - m_camera1.CenterPointY()) * psy1;
  x2 = (x2 - m_camera2.CenterPointX()) * psx2;
  y2 = (y2 - m_camera2.CenterPointY()) * psy2;

  double r1, r2;
  // The factor takes a squared radius in the unit of the distortion coefficients. Unless that is
  // millimetres, dividing by the pixel size returns to pixels: 3 mm and 4 mm at 0.01 give 300² +
  // 400² = 250000, against 25 in millimetres.
  if (m_camera1.RdDim() != PerspectiveCamera::RD_DIM_MM) {
    r1 = (x1 / psx1) * (x1 / psx1) + (y1 / psy1) * (y1 / psy1);
    r2 = (x2 / psx2) * (x2 / psx2) + (y2 / psy2) * (y2 / psy2);
  } else {
    r1 = x1 * x1 + y1 * y1;
    r2 = x2 * x2 + y2 * y2;
  }
  // A reprojected position is free of distortion already.
  if (p3d.IsNull()) {
    const double s1 = m_camera1.RD_Dist2Undist_Factor(r1);
    x1 *= s1;
    y1 *= s1;
  }
  // The second point is a measurement in either case, so its distortion is removed
  // unconditionally.
  const double s2 = m_camera2.RD_Dist2Undist_Factor(r2);
  e->x1 = x1;
  e->y1 = y1;
  e->x2 = x2 * s2;
  e->y2 = y2 * s2;
  return true;
}
