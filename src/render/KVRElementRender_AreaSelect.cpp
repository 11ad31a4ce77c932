/*
 * Collects objects by letting the tree draw itself into the picker: the traversal calls the Render
 * overrides, which test each element's projection against the lasso and pass the UID of a hit to
 * Select. SelectWithinArea runs that walk first and then applies the selection flags to the
 * collected set.
 */
#include "render/KVRElementRender_AreaSelect.h"

#include "core/RectangleArea.h"
#include "render/KVRObject.h"
#include "render/KVRPickGeometry.h"

void KVRElementRender_AreaSelect::CollectWithinArea(const vm::Matrix34& camera,
                                                    const KVRObject& root) {
  vm::Matrix34 m;
  // Fills m, which the walk below starts from. The offset is zero because the lasso points are
  // already relative to the principal point.
  m_params.SetRenderParameters(m, camera, vm::Vector2(0, 0), RectangleArea(0, 0, 1, 1));
  Clear();
  RenderObjects(m, root);
}

bool KVRElementRender_AreaSelect::Check(const vm::Vector3& p) const {
  return inside_polygon(p[0], p[1], m_area);
}

void KVRElementRender_AreaSelect::RenderMarker(const vm::Vector3& p, KVRMarkerType /*type*/,
                                               double /*size*/, unsigned /*colour*/, unsigned uid) {
  if (pick_marker_inside(m_params, p, [this](const vm::Vector3& q) { return Check(q); }))
    Select(uid);
}

void KVRElementRender_AreaSelect::RenderLine(const vm::Vector3& a, const vm::Vector3& b,
                                             double /*width*/, unsigned /*colour*/, unsigned uid) {
  if (pick_line_inside(m_params, a, b, [this](const vm::Vector3& q) { return Check(q); }))
    Select(uid);
}

void KVRElementRender_AreaSelect::RenderConvexPolygon(const vm::Vector3* points, long n,
                                                      unsigned /*colour*/, unsigned uid, bool cull,
                                                      const vm::Vector3* normal,
                                                      const KVRTexture* /*texture*/,
                                                      const vm::Vector2* /*tex_coords*/) {
  if (pick_polygon_inside(m_params, points, n, cull, normal,
                          [this](const vm::Vector3& q) { return Check(q); }))
    Select(uid);
}

int SelectWithinArea(const vm::Matrix34& camera, const KVRObject& root,
                     std::vector<vm::Vector2> area, bool select) {
  KVRElementRender_AreaSelect picker(std::move(area));
  picker.CollectWithinArea(camera, root);
  return picker.ApplySelectionFlags(select);
}

bool inside_polygon(double x, double y, const std::vector<vm::Vector2>& polygon) {
  const size_t n = polygon.size();
  if (n < 3) return false;
  bool inside = false;
  for (size_t i = 0; i < n; ++i) {
    // Edge i runs from the previous point to point i; i = 0 closes the outline from the last point
    // to the first.
    const vm::Vector2& p = polygon[i == 0 ? n - 1 : i - 1];
    const vm::Vector2& q = polygon[i];
    const bool p_left = p[0] < x, q_left = q[0] < x;
    bool counts = false;
    // An upward edge crosses at p.x + (q.x - p.x)(y - p.y) / (q.y - p.y); multiplying by the
    // positive q.y - p.y avoids the division. For p = (0, 0), q = (4, 4) and the point (3, 2), 12
    // > 8 holds, as the crossing at x = 2 lies to the left.
    if (p[1] <= y && y < q[1]) {
      counts = (p_left && q_left) ||
               (p_left != q_left && (x - p[0]) * (q[1] - p[1]) > (q[0] - p[0]) * (y - p[1]));
    } else if (q[1] <= y && y < p[1]) {
      // Here q.y - p.y is negative, so the two sides of the comparison swap. The same edge
      // reversed, from (4, 4) to (0, 0), gives 8 > 4 for (3, 2) and counts too.
      counts = (p_left && q_left) ||
               (p_left != q_left && (q[0] - p[0]) * (y - p[1]) > (x - p[0]) * (q[1] - p[1]));
    }
    if (counts) inside = !inside;
  }
  return inside;
}
