/*
 * Shifts the view so that the rectangle's smallest corner projects to the origin, stores its
 * extent and lets the tree draw itself into the picker. The Render overrides hand Check to the
 * shared pick helpers as the area test and collect the UIDs that pass. Callers then either apply
 * selection flags to the set or copy its objects out.
 */
#include "render/KVRElementRender_RectSelect.h"

#include <algorithm>
#include <cmath>

#include "core/RectangleArea.h"
#include "core/UIDManager.h"
#include "render/KVRObject.h"
#include "render/KVRPickGeometry.h"

void KVRElementRender_RectSelect::CollectWithinRectangle(const vm::Matrix34& camera,
                                                         const KVRObject& root, double x1,
                                                         double y1, double x2, double y2) {
  // Any two opposite corners will do: (30, 40) and (10, 20) give width 20, height 20 and an offset
  // of (-10, -20), so the view position (10, 20) lands on (0, 0).
  m_width = std::fabs(x2 - x1);
  m_height = std::fabs(y2 - y1);
  vm::Matrix34 m;
  m_params.SetRenderParameters(m, camera, vm::Vector2(-std::min(x1, x2), -std::min(y1, y2)),
                               RectangleArea(0, 0, 1, 1));
  // Drops what an earlier walk collected, so the set holds the result of this rectangle alone.
  Clear();
  RenderObjects(m, root);
}

void KVRElementRender_RectSelect::RenderMarker(const vm::Vector3& p, KVRMarkerType /*type*/,
                                               double /*size*/, unsigned /*colour*/, unsigned uid) {
  if (pick_marker_inside(m_params, p, [this](const vm::Vector3& q) { return Check(q); }))
    Select(uid);
}

void KVRElementRender_RectSelect::RenderLine(const vm::Vector3& a, const vm::Vector3& b,
                                             double /*width*/, unsigned /*colour*/, unsigned uid) {
  if (pick_line_inside(m_params, a, b, [this](const vm::Vector3& q) { return Check(q); }))
    Select(uid);
}

void KVRElementRender_RectSelect::RenderConvexPolygon(const vm::Vector3* points, long n,
                                                      unsigned /*colour*/, unsigned uid, bool cull,
                                                      const vm::Vector3* normal,
                                                      const KVRTexture* /*texture*/,
                                                      const vm::Vector2* /*tex_coords*/) {
  // Facing and culling are left to the helper, which gets `cull` and `normal` unchanged; colour
  // and texture have no effect on a pick.
  if (pick_polygon_inside(m_params, points, n, cull, normal,
                          [this](const vm::Vector3& q) { return Check(q); }))
    Select(uid);
}

int SelectWithinRectangle(const vm::Matrix34& camera, const KVRObject& root, double x1, double y1,
                          double x2, double y2, bool select) {
  KVRElementRender_RectSelect picker;
  picker.CollectWithinRectangle(camera, root, x1, y1, x2, y2);
  // The result counts objects whose state changed, so collected ones already in the wanted state
  // are left out.
  return picker.ApplySelectionFlags(select);
}

int GetObjectsWithinRectangle(std::vector<const UIDBase*>* out, const vm::Matrix34& camera,
                              const KVRObject& root, double x1, double y1, double x2, double y2) {
  // Returns before the walk, so a null list gives 0 even when objects lie inside.
  if (out == nullptr) return 0;
  KVRElementRender_RectSelect picker;
  picker.CollectWithinRectangle(camera, root, x1, y1, x2, y2);
  // Appends in ascending UID order and keeps what the list already holds. Selection flags stay as
  // they are.
  for (const unsigned int uid : picker.GetUIDSet())
    out->push_back(g_uid_data_base.GetConstPointer(uid));
  // Counts the objects of this call, not the list's length: two objects found for a list that held
  // three return 2 and leave it with five.
  return static_cast<int>(picker.GetUIDSet().size());
}
