#pragma once

#include "core/SharedPtr.h"
#include "feature/CorrElement.h"
#include "model/PerspectiveCamera.h"

class FeaturePoint2D;

// Maps correspondences to coordinate elements with one camera per frame (the first point with
// camera 1, the second with camera 2). The mapper holds private copies of the cameras, so later
// changes of the frames' cameras do not reach it. The const mappings switch the camera in use: one
// mapper serves one thread at a time.
class CorrElFromCorrespondenceSimple {
 public:
  struct Parameter {
    // Unit of the output coordinates; any other value leaves pixels.
    enum CorrElUnit : int {
      eMillimetre = 0,  // pixel offsets times the pixel width and height
      ePixel = 1,
      eFocalNormalised = 2,       // x psx / f, y psy / f (f in mm)
      eWidthFocalNormalised = 3,  // both times 1 / (width in pixels x f in mm)
    };

    Parameter(CorrElUnit unit_ = eMillimetre, bool subtract_principal_point_ = true,
              bool undistort_ = true, bool undistort_about_principal_point_ = false)
        : unit(unit_),
          subtract_principal_point(subtract_principal_point_),
          undistort(undistort_),
          undistort_about_principal_point(undistort_about_principal_point_) {}

    CorrElUnit unit;
    bool subtract_principal_point;
    bool undistort;
    // Off: the distortion is removed about the image centre, not about the principal point.
    bool undistort_about_principal_point;
  };

  // Both frames with copies of camera.
  explicit CorrElFromCorrespondenceSimple(const PerspectiveCamera& camera);
  CorrElFromCorrespondenceSimple(const PerspectiveCamera& camera1,
                                 const PerspectiveCamera& camera2);
  CorrElFromCorrespondenceSimple(const CorrElFromCorrespondenceSimple&) = delete;
  CorrElFromCorrespondenceSimple& operator=(const CorrElFromCorrespondenceSimple&) = delete;

  Parameter& GetParameter() { return m_parameter; }
  const Parameter& GetParameter() const { return m_parameter; }

  // Stores c in e and maps its first point with camera 1 into (x1, y1), its second point with
  // camera 2 into (x2, y2). True, unless c or one of its points is missing (e's coordinates are
  // then not written).
  bool MapCorrespondence(const SharedPtr<FeatureCorrespondence>& c, CorrElement* e) const;
  // Maps p with camera 1 into (x1, y1) and sets x2 = y2 = 0; e's correspondence stays. Always true.
  bool MapFeaturePoint2D(const FeaturePoint2D* p, CorrElement* e) const;
  bool MapFeaturePoint2D(const SharedPtr<FeaturePoint2D>& p, CorrElement* e) const {
    return MapFeaturePoint2D(p.GetPtr(), e);
  }
  // Maps one pixel position (PCS) with the camera in use.
  void calcCorrEl(double x, double y, double& xo, double& yo) const;

  // The mapping of one pixel position with an explicit camera and parameter.
  static void MapCoordinates(double* xo, double* yo, double x, double y,
                             const PerspectiveCamera& camera, Parameter::CorrElUnit unit,
                             bool subtract_principal_point, bool undistort,
                             bool undistort_about_principal_point);

 private:
  PerspectiveCamera m_camera1;
  PerspectiveCamera m_camera2;
  mutable const PerspectiveCamera* m_camera;  // the camera in use: m_camera1 or m_camera2
  Parameter m_parameter;
};
