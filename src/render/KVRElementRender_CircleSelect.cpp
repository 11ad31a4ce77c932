/*
 * Shifts the view so that the circle's centre projects to the origin, then lets the tree draw
 * itself into the picker. Markers and lines are judged by their distance from the origin, polygons
 * by whether they cover it, and hits gather in the UID set. SelectWithinCircle applies the
 * selection flags once the walk is done.
 */
#include "render/KVRElementRender_CircleSelect.h"

#include "core/RectangleArea.h"
#include "render/KVRObject.h"
#include "render/KVRPickGeometry.h"

void KVRElementRender_CircleSelect::CollectWithinCircle(const vm::Matrix34& camera,
                                                        const KVRObject& root, double x, double y,
                                                        double /*radius*/) {
  vm::Matrix34 m;
  // Check, the line test and pick_scan_origin all measure from (0, 0), so this shift must precede
  // the walk.
  m_params.SetRenderParameters(m, camera, vm::Vector2(-x, -y), RectangleArea(0, 0, 1, 1));
  Clear();
  RenderObjects(m, root);
}

void KVRElementRender_CircleSelect::RenderMarker(const vm::Vector3& p, KVRMarkerType /*type*/,
                                                 double /*size*/, unsigned /*colour*/,
                                                 unsigned uid) {
  // Not drawn behind the near plane, so not collected there either.
  if (uid == 0 || !(p[2] >= m_params.GetMinZ())) return;
  vm::Vector3 q;
  m_params.Project_3D_2D(q, p);
  if (Check(q)) Select(uid);
}

void KVRElementRender_CircleSelect::RenderLine(const vm::Vector3& a, const vm::Vector3& b,
                                               double /*width*/, unsigned /*colour*/,
                                               unsigned uid) {
  if (uid == 0) return;
  vm::Vector3 p1, p2;
  if (!m_params.ProjectLine(p1, p2, a, b)) return;
  const double dx = p2[0] - p1[0], dy = p2[1] - p1[1];
  // t / l is where the perpendicular from the centre meets the line, 0 at p1 and 1 at p2. A line
  // projected to a single point has t = l = 0 and falls through to the end point test.
  const double t = -(p1[0] * dx + p1[1] * dy);
  const double l = dx * dx + dy * dy;
  bool hit;
  if (t > 0 && t < l) {
    // |c| / sqrt(l) is the centre's distance from the line; comparing squares needs no root or
    // division. From (-3, 2) to (5, 2), c = -16 and l = 64, so 256 <= 64 r^2 holds from radius 2
    // upwards.
    const double c = p1[0] * dy - p1[1] * dx;
    hit = c * c <= l * m_radius2;
  } else {
    hit = Check(p1) || Check(p2);
  }
  if (hit) Select(uid);
}

void KVRElementRender_CircleSelect::RenderConvexPolygon(const vm::Vector3* points, long n,
                                                        unsigned /*colour*/, unsigned uid,
                                                        bool cull, const vm::Vector3* normal,
                                                        const KVRTexture* /*texture*/,
                                                        const vm::Vector2* /*tex_coords*/) {
  if (uid == 0 || n < 3) return;
  const bool away = pick_faces_away(points, normal);
  if (away && cull) return;
  vm::Vector3 v[kPickPolygonBuffer];
  const long count = pick_project_polygon(m_params, v, points, n, away);
  double depth;
  // The radius plays no part for polygons, and the depth goes unused because overlapping objects
  // do not compete here.
  if (count != 0 && pick_scan_origin(v, count, depth)) Select(uid);
}

int SelectWithinCircle(const vm::Matrix34& camera, const KVRObject& root, double x, double y,
                       double radius, bool select) {
  KVRElementRender_CircleSelect picker(radius);
  picker.CollectWithinCircle(camera, root, x, y, radius);
  return picker.ApplySelectionFlags(select);
}
