/*
 * Turns matched pixel positions into the coordinates an estimator works in. The mapping functions
 * choose a camera for each point and pass it through m_camera to calcCorrEl, which hands the
 * stored parameters to the static MapCoordinates. There a position goes from pixel to image
 * coordinates, then loses its distortion, then its principal point, and is scaled to the unit
 * last.
 */
#include "feature/CorrElFromCorrespondenceSimple.h"

#include "model/FeaturePoint2D.h"

CorrElFromCorrespondenceSimple::CorrElFromCorrespondenceSimple(const PerspectiveCamera& camera)
    : CorrElFromCorrespondenceSimple(camera, camera) {}

// m_camera points into the object itself, at the private copy of camera1, so a memberwise copy
// would point into the other object.
CorrElFromCorrespondenceSimple::CorrElFromCorrespondenceSimple(const PerspectiveCamera& camera1,
                                                               const PerspectiveCamera& camera2)
    : m_camera(&m_camera1) {
  m_camera1.SetCamera(camera1, false);
  m_camera2.SetCamera(camera2, false);
}

bool CorrElFromCorrespondenceSimple::MapCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                                       CorrElement* e) const {
  // Stored before the check, so a refused correspondence still replaces the one e held.
  e->corr = c;
  // A link always has both points; anything else is refused rather than dereferenced.
  if (c.IsNull() || c->GetFirstFPoint().IsNull() || c->GetSecondFPoint().IsNull()) return false;
  const FeaturePoint2D& first = *c->GetFirstFPoint();
  const FeaturePoint2D& second = *c->GetSecondFPoint();
  m_camera = &m_camera1;
  calcCorrEl(first[0], first[1], e->x1, e->y1);
  m_camera = &m_camera2;
  calcCorrEl(second[0], second[1], e->x2, e->y2);
  // Camera 1 is the resting state: a direct calcCorrEl call after a mapping uses it.
  m_camera = &m_camera1;
  return true;
}

bool CorrElFromCorrespondenceSimple::MapFeaturePoint2D(const FeaturePoint2D* p,
                                                       CorrElement* e) const {
  m_camera = &m_camera1;
  calcCorrEl((*p)[0], (*p)[1], e->x1, e->y1);
  e->x2 = 0.0;
  e->y2 = 0.0;
  return true;
}

void CorrElFromCorrespondenceSimple::calcCorrEl(double x, double y, double& xo, double& yo) const {
  MapCoordinates(&xo, &yo, x, y, *m_camera, m_parameter.unit, m_parameter.subtract_principal_point,
                 m_parameter.undistort, m_parameter.undistort_about_principal_point);
}

void CorrElFromCorrespondenceSimple::MapCoordinates(double* xo, double* yo, double x, double y,
                                                    const PerspectiveCamera& camera,
                                                    Parameter::CorrElUnit unit,
                                                    bool subtract_principal_point, bool undistort,
                                                    bool undistort_about_principal_point) {
  camera.pcs2ics(x, y, x, y);
  const double cx = camera.CenterPointX();
  const double cy = camera.CenterPointY();
  const double psx = camera.PixelSizeX();
  const double psy = camera.PixelSizeY();
  if (undistort) {
    if (undistort_about_principal_point) {
      x -= cx;
      y -= cy;
    }
    // Only the polynomial terms count here: further coefficients alone leave the point as it is.
    if (camera.RadialDistortionK5() != 0.0 || camera.RadialDistortionK3() != 0.0) {
      double r2;
      // The radius must be in the unit the coefficients were made for. With 0.01 mm pixels, the
      // offset (300, 400) gives 3 x 3 + 4 x 4 = 25 in mm, but 250000 in pixels.
      if (camera.RdDim() == PerspectiveCamera::RD_DIM_MM) {
        const double xm = x * psx;
        const double ym = y * psy;
        r2 = xm * xm + ym * ym;
      } else {
        r2 = x * x + y * y;
      }
      const double s = camera.RD_Dist2Undist_Factor(r2);
      x *= s;
      y *= s;
    }
    // Undoes the shift, so that subtracting the principal point stays a separate choice below.
    if (undistort_about_principal_point) {
      x += cx;
      y += cy;
    }
  }
  if (subtract_principal_point) {
    x -= cx;
    y -= cy;
  }
  switch (unit) {
    case Parameter::eMillimetre:
      x *= psx;
      y *= psy;
      break;
    // With x = 500, psx = 0.01 and f = 10 the result is 0.5.
    case Parameter::eFocalNormalised: {
      const double f = camera.FocalLength();
      x *= psx / f;
      y *= psy / f;
      break;
    }
    case Parameter::eWidthFocalNormalised: {
      const double s = 1.0 / (static_cast<double>(camera.Width()) * camera.FocalLength());
      x *= s;
      y *= s;
      break;
    }
    default:  // pixels
      break;
  }
  *xo = x;
  *yo = y;
}
