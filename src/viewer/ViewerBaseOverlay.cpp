// The image view's vector overlays: polygon masks, focal gizmos and reference lines of the current
// frame, and the mask or line the user is drawing.

#include <vector>

#include "core/Logging.h"
#include "core/Preferences.h"
#include "model/VertexObject.h"
#include "model/VertexObjectPool.h"
#include "viewer/Controller.h"
#include "viewer/ViewerBase.h"

namespace uic {

namespace {

// Paints vector overlays for the current frame onto a 2D draw target. The argument-free draw
// methods pass m_draw2D to overloads that take the target, and those read the frame index and
// camera from m_frame and do nothing without a frame. Vertex positions go through one
// OverlayPositions per call and then to the shared face, line and disc helpers, with the discs of
// an object drawn after its lines. Masks and reference lines still being entered follow the stored
// ones and are joined to the mouse position. Colours take two look-ups, role to m_color_index to
// m_palette, so a role must be a valid index of the first table and its entry one of the second.
unsigned long role_colour(int role) {
  const Preferences::Parameter& prefs = *Preferences::GetGlobalParams();
  return prefs.m_palette[prefs.m_color_index[role]];
}

// Image positions as the overlays draw them: undistorted with the distortion display, so that they
// lie on the undistorted image.
class OverlayPositions {
 public:
  // The camera is kept by reference, so this object must not outlive it; the draw methods build it
  // as a local for one call.
  OverlayPositions(const PerspectiveCamera& camera, bool undistort)
      : m_camera(camera), m_undistort(undistort) {}

  vm::Vector2 Map(const vm::Vector3& p) const {
    double x = p.GetX(), y = p.GetY();
    // The same variables serve as input and output, so without undistortion x and y simply keep
    // the stored position.
    if (m_undistort) m_camera.Dist2Undist(x, y, x, y, false);
    return vm::Vector2(x, y);
  }
  // The vertex's value at frame t, mapped; false when it has none.
  bool At(const Vertex& v, long t, vm::Vector2& out, int* status = nullptr) const {
    vm::Vector3 p;
    const int s = v.GetValue(&p, t);
    // The status is handed out before the test, so a caller sees it even when the result is false;
    // out is left untouched in that case.
    if (status != nullptr) *status = s;
    if (s == Vertex::eNoKeys) return false;
    out = Map(p);
    return true;
  }
  // x y pairs of the mapped positions.
  std::vector<double> Flat(const std::vector<vm::Vector3>& points) const {
    // Two doubles go in per point, which is why the polygon helpers pass size() / 2 as the point
    // count: three points give six values.
    std::vector<double> xy;
    xy.reserve(2 * points.size());
    for (const vm::Vector3& p : points) {
      const vm::Vector2 q = Map(p);
      xy.push_back(q.GetX());
      xy.push_back(q.GetY());
    }
    return xy;
  }

 private:
  const PerspectiveCamera& m_camera;
  bool m_undistort;
};

void draw_polygon_face(const Draw2D& d, const std::vector<double>& xy, unsigned long colour) {
  // Four values are two points; an empty list or a single point is skipped.
  if (xy.size() >= 4) d.FillPoly(xy.data(), static_cast<long>(xy.size() / 2), colour);
}

void draw_polygon_lines(const Draw2D& d, const std::vector<double>& xy, unsigned long colour,
                        bool closed) {
  if (xy.size() >= 4)
    d.DrawLines(xy.data(), static_cast<long>(xy.size() / 2), closed, 1.5, colour, true);
}

// The discs of an object's vertices at frame t: interpolated or held positions half transparent,
// selected vertices larger in the selection colour.
void draw_vertex_discs(const Draw2D& d, const OverlayPositions& map, const VertexObject& object,
                       long t) {
  for (const Vertex& v : object.GetVertexList()) {
    vm::Vector2 p;
    int status = 0;
    if (!map.At(v, t, p, &status)) continue;
    const bool selected = v.GetSelectionState();
    unsigned long colour = role_colour(selected ? 11 : 10);
    // The mask clears the lower seven alpha bits and leaves the colour bits alone, so an opaque
    // 0xFF112233 becomes 0x80112233. An alpha below 0x80 would drop to zero.
    if (status == Vertex::eInterpolated || status == Vertex::eClamped) colour &= 0x80FFFFFF;
    d.FillCircle(p.GetX(), p.GetY(), selected ? 4.0 * 1.2 : 4.0, colour);
  }
}

}  // namespace

void ViewerBase::DrawPolygonMasks() const {
  // The overload returns silently without a manager, so the warning is given here, before
  // forwarding.
  if (m_controller->GetCTracker() == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::DrawPolygonMasks: tracking manager not set!");
    return;
  }
  DrawPolygonMasks(m_draw2D);
}

void ViewerBase::DrawPolygonMasks(const Draw2D& d) const {
  const MetaCTracker* manager = m_controller->GetCTracker();
  if (manager == nullptr || m_frame.IsNull()) return;
  const long t = m_frame->GetIndex();
  const OverlayPositions map(m_frame->GetCamera(), LensMappedOverlays());
  std::vector<vm::Vector3> positions;
  for (const PolygonMask& mask : manager->GetVertexObjectPool().GetPolygonMaskList()) {
    if (mask.GetNumVertices(static_cast<unsigned long>(t)) == 0) continue;
    unsigned long outline = role_colour(9);
    unsigned long face = outline & 0x80FFFFFF;
    if (mask.GetBitMaskValue(1)) {
      // With flag 1 set, the mask's own colour replaces the role colour. The face keeps its alpha
      // while the outline is forced opaque: 0x40112233 fills the face and 0xFF112233 draws the
      // outline.
      face = mask.GetFaceColor().ToLongColorARGB();
      outline = face | 0xFF000000;
    }
    if (mask.GetVertexPositions(&positions, static_cast<unsigned long>(t)) == 0) continue;
    const std::vector<double> xy = map.Flat(positions);
    draw_polygon_face(d, xy, face);
    draw_polygon_lines(d, xy, outline, true);
    draw_vertex_discs(d, map, mask, t);
  }

  std::vector<double> pending;
  vm::Vector2 p;
  for (const Vertex& v : m_pendingMask) {
    // Vertices without a value at this frame are left out, so the line joins their neighbours
    // directly.
    if (!map.At(v, t, p)) continue;
    pending.push_back(p.GetX());
    pending.push_back(p.GetY());
  }
  draw_polygon_lines(d, pending, role_colour(9), false);
  // A non-empty pending list implies that m_pendingMask has a last element, so back() is valid.
  // That vertex may still lack a value at this frame, hence the second check before the line to
  // the mouse is drawn.
  if (!pending.empty() && map.At(m_pendingMask.back(), t, p))
    d.DrawLine(p.GetX(), p.GetY(), GetImageCoordX(m_mouseX), GetImageCoordY(m_mouseY), 1.5,
               role_colour(9));
  // A second pass over the vertices puts the discs after both the open outline and the line to the
  // mouse.
  for (const Vertex& v : m_pendingMask) {
    if (!map.At(v, t, p)) continue;
    const bool selected = v.GetSelectionState();
    unsigned long colour = role_colour(10);
    if (selected) colour &= 0x80FFFFFF;
    d.FillCircle(p.GetX(), p.GetY(), selected ? 4.0 * 1.2 : 4.0, colour);
  }
}

void ViewerBase::DrawFocalGizmo() { DrawFocalGizmo(m_draw2D); }

void ViewerBase::DrawFocalGizmo(const Draw2D& draw) const {
  if (m_frame.IsNull()) return;
  const CameraTrackingManager* manager = m_frame->GetCTrackMgr();
  if (manager == nullptr) return;
  const long t = m_frame->GetIndex();
  const OverlayPositions map(m_frame->GetCamera(), LensMappedOverlays());
  // The four numbers index the gizmo's position list. a-b and c-d are two opposite edges of a
  // quad, so a pairs with c and b with d.
  struct Group {
    int a, b, c, d;
    unsigned long line, face, middle;
  };
  static const Group kGroups[3] = {
      {0, 1, 2, 3, 0xFFFF0000, 0x22FF0000, 0x55FF0000},
      {8, 9, 11, 10, 0xFF00FF00, 0x2200FF00, 0x5500FF00},
      {4, 5, 6, 7, 0xFF0000FF, 0x220000FF, 0x550000FF},
  };
  std::vector<vm::Vector3> positions;
  for (const FocalGizmo& gizmo : manager->GetVertexObjectPool().GetFocalGizmoList()) {
    // The groups address twelve fixed positions: a gizmo that misses any at this frame has no
    // defined shape, so it is left out rather than read beyond its list.
    if (gizmo.GetVertexPositions(&positions, static_cast<unsigned long>(t)) < 12) continue;
    std::vector<vm::Vector2> P;
    // Mapping keeps the order of the list, so the group indices apply to P as they do to
    // positions. The highest index used is 11, which the count check above covers.
    for (const vm::Vector3& q : positions) P.push_back(map.Map(q));
    // Halfway between two mapped points: x values 10 and 20 give 15.
    const auto mid = [](const vm::Vector2& p, const vm::Vector2& q) {
      return vm::Vector2(p.GetX() + (q.GetX() - p.GetX()) / 2.0,
                         p.GetY() + (q.GetY() - p.GetY()) / 2.0);
    };
    const auto flat = [](std::initializer_list<vm::Vector2> points) {
      std::vector<double> xy;
      for (const vm::Vector2& q : points) {
        xy.push_back(q.GetX());
        xy.push_back(q.GetY());
      }
      return xy;
    };
    for (const Group& g : kGroups) {
      const vm::Vector2 &a = P[g.a], &b = P[g.b], &c = P[g.c], &d = P[g.d];
      // The corners go in as a, b, d, c to walk round the quad; a, b, c, d would cross over
      // itself. The second group lists 11 before 10, so its walk is 8, 9, 10, 11.
      draw_polygon_face(draw, flat({a, b, d, c}), g.face);
      draw_polygon_lines(draw, flat({a, b}), g.line, true);
      draw_polygon_lines(draw, flat({c, d}), g.line, true);
      // The middle line joins the midpoints of a-c and b-d, and so runs between the two edges just
      // drawn.
      const vm::Vector2 m0 = mid(a, c), m1 = mid(b, d);
      draw.DrawLine(m0.GetX(), m0.GetY(), m1.GetX(), m1.GetY(), 1.0, g.middle);
    }
    draw_vertex_discs(draw, map, gizmo, t);
  }
}

void ViewerBase::DrawReferenceLines() const { DrawReferenceLines(m_draw2D); }

void ViewerBase::DrawReferenceLines(const Draw2D& d) const {
  if (m_frame.IsNull()) return;
  const CameraTrackingManager* manager = m_frame->GetCTrackMgr();
  if (manager == nullptr) return;
  const long t = m_frame->GetIndex();
  const OverlayPositions map(m_frame->GetCamera(), LensMappedOverlays());
  std::vector<vm::Vector3> positions;
  for (const LineStrip& strip : manager->GetVertexObjectPool().GetLineStripList()) {
    unsigned long colour = role_colour(13);
    // A strip with flag 1 set uses its own colour, alpha included; the others keep role 13.
    if (strip.GetBitMaskValue(1)) colour = strip.GetLineColor().ToLongColorARGB();
    if (strip.GetVertexPositions(&positions, static_cast<unsigned long>(t)) == 0) continue;
    draw_polygon_lines(d, map.Flat(positions), colour, true);
    draw_vertex_discs(d, map, strip, t);
  }

  const unsigned long colour = role_colour(13);
  const size_t n = m_pendingLine.size();
  vm::Vector2 p, q;
  // Pending vertices come in pairs, one segment each.
  for (size_t i = 1; i < n; i += 2)
    if (map.At(m_pendingLine[i - 1], t, p) && map.At(m_pendingLine[i], t, q))
      d.DrawLine(p.GetX(), p.GetY(), q.GetX(), q.GetY(), 1.0, colour);
  // An odd count means the last segment has only its start, so it is drawn to the mouse. With five
  // vertices the loop draws 0-1 and 2-3, and vertex 4 is joined to the mouse here.
  if (n % 2 == 1 && map.At(m_pendingLine.back(), t, p))
    d.DrawLine(p.GetX(), p.GetY(), GetImageCoordX(m_mouseX), GetImageCoordY(m_mouseY), 1.5, colour);
  // No status is requested here, so interpolated or held positions are not dimmed as they are in
  // draw_vertex_discs.
  for (const Vertex& v : m_pendingLine) {
    if (!map.At(v, t, p)) continue;
    const bool selected = v.GetSelectionState();
    d.FillCircle(p.GetX(), p.GetY(), selected ? 4.0 * 1.2 : 4.0, role_colour(selected ? 11 : 10));
  }
}

}  // namespace uic
