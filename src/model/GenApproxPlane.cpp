/*
 * Fits a plane to the points and builds a rectangle around its own origin from the fitted half
 * extents, then moves it to the fit's centre and turns it into the plane.
 */
#include "model/GenApproxPlane.h"

#include "core/Logging.h"
#include "model/FeaturePoint3D.h"
#include "model/PlaneFromPoints.h"
#include "render/KVRObject_Rect.h"

KVRObject_Rect* gen_approx_plane(long colour, const std::vector<const FeaturePoint3D*>& points) {
  logging::Message(logging::Debug, "Scene: gen_approx_plane: from %d points",
                   static_cast<int>(points.size()));
  if (points.size() < 2) {
    logging::Message(logging::Warning, "Scene: %s: less than 2 points", __PRETTY_FUNCTION__);
    return nullptr;
  }
  vm::Vector3 centre;
  vm::Matrix3 R;
  vm::Vector2 e;
  if (PlaneFromPoints(centre, R, e, points, 0) < 0) return nullptr;
  // The extents are half sizes: e = (2, 1) gives corners (-2, -1) and (2, 1), a 4 by 2 rectangle.
  auto* rect = new KVRObject_Rect(static_cast<float>(-e[0]), static_cast<float>(-e[1]),
                                  static_cast<float>(e[0]), static_cast<float>(e[1]),
                                  static_cast<unsigned>(colour), KVROrientation::eAxisZ);
  rect->SetPosition(centre);
  rect->SetTransform(R);
  return rect;
}
