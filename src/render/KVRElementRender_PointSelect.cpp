/*
 * Shifts the view so that the pick position projects to the origin, then lets the tree draw itself
 * into the picker. Each Render override tests its element against the origin and offers a hit with
 * its depth to Check, which keeps a single best. KVRPickObjectUID filters that winner after the
 * walk.
 */
#include "render/KVRElementRender_PointSelect.h"

#include <cmath>

#include "core/RectangleArea.h"
#include "core/UIDManager.h"
#include "render/KVRObject.h"
#include "render/KVRPickGeometry.h"

unsigned KVRElementRender_PointSelect::PickObjectUID(const vm::Matrix34& camera,
                                                     const KVRObject& root, double x, double y) {
  vm::Matrix34 m;
  m_params.SetRenderParameters(m, camera, vm::Vector2(-x, -y), RectangleArea(0, 0, 1, 1));
  // An ordinary element must have a depth above this 0 to win; the first handle part wins at any
  // depth.
  m_bestDepth = 0.0;
  m_bestUID = 0;
  m_bestIsHandle = false;
  RenderObjects(m, root);
  return m_bestUID;
}

void KVRElementRender_PointSelect::Check(unsigned uid, double depth) {
  const UIDBase* object = g_uid_data_base.GetPointer(uid);
  const bool h = object != nullptr && object->GetObjectType() == UIDBase::eHandle;
  // With an ordinary best at depth 0.9, a handle part at 0.2 wins by the last clause. After that
  // an ordinary hit at 0.95 loses, while a handle part at 0.3 wins. Equal depths of the same kind
  // keep the earlier hit.
  if (((h || !m_bestIsHandle) && depth > m_bestDepth) || (h && !m_bestIsHandle)) {
    m_bestUID = uid;
    m_bestDepth = depth;
    m_bestIsHandle = h;
  }
}

void KVRElementRender_PointSelect::RenderMarker(const vm::Vector3& p, KVRMarkerType type,
                                                double size, unsigned /*colour*/, unsigned uid) {
  // The rasteriser draws no marker behind the near plane; projecting one there would clamp it to
  // the near plane and pick what is not shown.
  if (uid == 0 || !(p[2] >= m_params.GetMinZ())) return;
  vm::Vector3 q;
  m_params.Project_3D_2D(q, p);
  const double dx = q[0], dy = q[1];
  // For size 4, e is 5. An offset of (3, 3) then hits the square and the circle (18 < 25), but
  // neither the diamond (6 < 5 fails) nor the cross (3 <= 1.25 fails).
  const double e = size + 1;
  if (!(std::fabs(dx) < e && std::fabs(dy) < e)) return;
  bool hit = false;
  switch (type) {
    case eSquare:
      hit = true;
      break;
    case eDiamond:
      hit = std::fabs(dx) + std::fabs(dy) < e;
      break;
    case eCircle:
      hit = dx * dx + dy * dy < e * e;
      break;
    case eCross:
      // The bounding test above limits the length of the arms; this one limits their half-width to
      // a quarter of e.
      hit = std::fabs(dx) <= e / 4 || std::fabs(dy) <= e / 4;
      break;
  }
  if (hit) Check(uid, q[2]);
}

void KVRElementRender_PointSelect::RenderLine(const vm::Vector3& a, const vm::Vector3& b,
                                              double width, unsigned /*colour*/, unsigned uid) {
  if (uid == 0) return;
  vm::Vector3 p1, p2;
  if (!m_params.ProjectLine(p1, p2, a, b)) return;
  const double dx = p2[0] - p1[0], dy = p2[1] - p1[1];
  const double t = -(dx * p1[0] + dy * p1[1]);
  const double l = dx * dx + dy * dy;
  vm::Vector3 c = p1;
  // Testing t >= l first sends a line projected to a single point, where t = l = 0, to p2, so t /
  // l below never divides by zero.
  if (t >= l)
    c = p2;
  else if (t > 0)
    c = p1 + (p2 - p1) * (t / l);
  const double e = width / 2 + 1;
  // c was interpolated in all three components, so c[2] is the depth at the nearest point of the
  // segment, not at an end.
  if (e * e > c[0] * c[0] + c[1] * c[1]) Check(uid, c[2]);
}

void KVRElementRender_PointSelect::RenderConvexPolygon(const vm::Vector3* points, long n,
                                                       unsigned /*colour*/, unsigned uid, bool cull,
                                                       const vm::Vector3* normal,
                                                       const KVRTexture* /*texture*/,
                                                       const vm::Vector2* /*tex_coords*/) {
  if (uid == 0 || n < 3) return;
  if (cull && pick_faces_away(points, normal)) return;
  vm::Vector3 v[kPickPolygonBuffer];
  const long count = pick_project_polygon(m_params, v, points, n, false);
  double depth;
  if (count != 0 && pick_scan_origin(v, count, depth)) Check(uid, depth);
}

unsigned KVRPickObjectUID(const vm::Matrix34& camera, const KVRObject& root, double x, double y) {
  // The pick frame already moves a whole-pixel position to that pixel's centre, where the
  // rasteriser samples it; adding another half pixel here would test a point half a pixel right of
  // and below what the pixel shows.
  KVRElementRender_PointSelect picker;
  const unsigned u = picker.PickObjectUID(camera, root, x, y);
  if (u == 0) return 0;
  const UIDBase* object = g_uid_data_base.GetPointer(u);
  // Rejecting the winner here, rather than in Check, is what keeps an object behind it from being
  // picked instead.
  if (object == nullptr || object->GetFlag(UIDBase::eUnselectable)) return 0;
  return u;
}
