// The viewer's selection tools: what lies under a click, a rectangle, a circle or a lasso.
#include <algorithm>
#include <limits>

#include "core/Logging.h"
#include "core/UIDManager.h"
#include "model/PerspectiveCamera.h"
#include "model/Scene.h"
#include "model/VertexObject.h"
#include "model/VertexObjectPool.h"
#include "render/KVRElementRender_AreaSelect.h"
#include "render/KVRElementRender_PointSelect.h"
#include "render/KVRElementRender_RectSelect.h"
#include "viewer/Controller.h"
#include "viewer/ViewerBase.h"

namespace uic {

namespace {

UIDManager& uids() { return *UIDManager::GetGlobalUIDManager(); }

// The box is the axis-aligned extent of the x and y values; a third coordinate plays no part.
// Corners (2, 3), (12, 3) and (12, 8) give x = 2, y = 3, width 10 and height 5.
void get_mask_bounding_box(double* x, double* y, double* width, double* height,
                           const std::vector<vm::Vector3>& positions) {
  // The limits start inverted and far outside image coordinates, so the first position replaces
  // all four.
  double x0 = 1e16, y0 = 1e16, x1 = -1e16, y1 = -1e16;
  for (const vm::Vector3& p : positions) {
    x0 = std::min(x0, p[0]);
    y0 = std::min(y0, p[1]);
    x1 = std::max(x1, p[0]);
    y1 = std::max(y1, p[1]);
  }
  *x = x0;
  *y = y0;
  *width = x1 - x0;
  *height = y1 - y0;
}

// Needs the rectangle as the user drew it. GetOrderedRectangle widens a zero extent, so a click
// can no longer be recognised in its result.
bool is_click(const ViewerBase::RectangleVB& r) { return r.GetWidth() == 0 && r.GetHeight() == 0; }

}  // namespace

// The tolerance shrinks as the zoom grows, which keeps the catch area about the same size on
// screen: 5 image units at zoom 1, 2.5 at zoom 2, 10 at zoom 0.5. A zoom of zero counts as 1 to
// avoid the division by zero.
double ViewerBase::PickTolerance() const { return 5.0 / (m_zoom == 0.0 ? 1.0 : m_zoom); }

// Returns a copy with x0 <= x1 and y0 <= y1, which the containment tests below rely on; the
// caller's area keeps its first corner for distance tests.
ViewerBase::RectangleVB ViewerBase::GetOrderedRectangle(const RectangleVB& area) const {
  RectangleVB r = area;
  if (r.x0 > r.x1) std::swap(r.x0, r.x1);
  if (r.y0 > r.y1) std::swap(r.y0, r.y1);
  const double t = PickTolerance();
  // Each axis is widened on its own, so a perfectly horizontal drag gains height but keeps its
  // width. A click at (100, 50) with zoom 1 becomes 95..105 by 45..55.
  if (r.x0 == r.x1) {
    r.x0 -= t;
    r.x1 += t;
  }
  if (r.y0 == r.y1) {
    r.y0 -= t;
    r.y1 += t;
  }
  return r;
}

bool ViewerBase::UndistortedDisplay() const {
  return GetViewOptionsParameter().m_drawFlags.GetBitMaskValue(0x100);
}

// Appends to out without clearing it and adds up the counts of the helpers. The vertex helpers
// also append owning objects that they don't count, so out can grow by more than the returned
// number.
long ViewerBase::GetObjectsWithinRectangle(std::vector<const UIDBase*>* out,
                                           const UpdateRect& window,
                                           const RectangleVB& image) const {
  if (out == nullptr) return 0;
  const BitMask flags = GetViewOptionsParameter().m_drawFlags;
  long n = 0;
  if (flags.GetBitMaskValue(0x4200)) n += GetFPoint2DWithinRectangle(out, image);
  if (flags.GetBitMaskValue(0x2000)) n += GetPolygonVerticesWithinRectangle(out, image);
  if (flags.GetBitMaskValue(0x8000)) n += GetReferenceLineVerticesWithinRectangle(out, image);
  if (flags.GetBitMaskValue(0x88)) n += GetSceneObjectsWithinRectangle(out, window);
  // The gizmo search depends on no draw flag, unlike the searches above.
  n += GetFocalGizmoVerticesWithinRectangle(out, image);
  return n;
}

bool ViewerBase::IsSelectedObjectWithinRectangle(const UpdateRect& window,
                                                 const RectangleVB& image) const {
  std::vector<const UIDBase*> found;
  GetObjectsWithinRectangle(&found, window, image);
  // The vertex searches append owners next to their vertices. Owners are passed over here, so a
  // selected mask counts only if one of its hit vertices is itself selected.
  return std::any_of(found.begin(), found.end(), [](const UIDBase* o) {
    return o != nullptr && o->GetObjectType() != UIDBase::eVertexObject && o->GetSelectionState();
  });
}

// With all set, the draw flags are ignored and automatic, manual and anchor points are all
// searched; otherwise only the kinds whose flag is on. A click yields at most one point, a drag
// every hit.
std::vector<const FeaturePoint2D*> ViewerBase::FPoint2DWithinRectangle(const RectangleVB& area,
                                                                       bool all) const {
  std::vector<const FeaturePoint2D*> found;
  const RectangleVB r = GetOrderedRectangle(area);
  const BitMask flags = GetViewOptionsParameter().m_drawFlags;
  auto take = [&](const ListFeaturePoint2D& list, bool automatic, bool manual) {
    for (const SharedPtr<FeaturePoint2D>& p : list) {
      // Each point is tested against the switch for its own kind, so one pass over a mixed list
      // serves both kinds.
      if (p.IsNull() || !(p->IsManual() ? manual : automatic)) continue;
      if (r.IsWithinRectangleHelper((*p)[0], (*p)[1])) found.push_back(p.GetPtr());
    }
  };
  take(m_frame->GetFPointList(), all || flags.GetBitMaskValue(0x200),
       all || flags.GetBitMaskValue(0x400));
  if (all || flags.GetBitMaskValue(0x4000)) take(m_frame->GetAnchor2DList(), true, true);
  // Tested on the original area, and the distances below also run from its corner, which is the
  // clicked position. Squared distances are enough for finding the minimum.
  if (is_click(area) && found.size() > 1) {
    // The nearest wins; the earliest on a tie.
    const FeaturePoint2D* best = found.front();
    double best_d = std::numeric_limits<double>::max();
    for (const FeaturePoint2D* p : found) {
      const double dx = (*p)[0] - area.x0, dy = (*p)[1] - area.y0;
      const double d = dx * dx + dy * dy;
      if (d < best_d) {
        best_d = d;
        best = p;
      }
    }
    found.assign(1, best);
  }
  return found;
}

long ViewerBase::GetFPoint2DWithinRectangle(std::vector<const UIDBase*>* out,
                                            const RectangleVB& area) const {
  // The search dereferences the frame, so the null test has to come first.
  if (out == nullptr || m_frame.IsNull()) return 0;
  const std::vector<const FeaturePoint2D*> found = FPoint2DWithinRectangle(area, true);
  out->insert(out->end(), found.begin(), found.end());
  return static_cast<long>(found.size());
}

// The result has two meanings: without select it is the number of points hit, with select only the
// number newly selected. If three points are hit and one was already selected, the results are 3
// and 2.
long ViewerBase::SelectFPoint2D(const RectangleVB& area, bool select) {
  if (m_frame.IsNull() || m_viewOptions.empty()) return 0;
  const std::vector<const FeaturePoint2D*> found = FPoint2DWithinRectangle(area, false);
  if (!select) return static_cast<long>(found.size());
  long n = 0;
  for (const FeaturePoint2D* p : found) {
    if (p->GetSelectionState()) continue;
    uids().SetSelectionState(p->GetUID(), true);
    ++n;
  }
  return n;
}

// Converts in place from distorted to undistorted image coordinates when the display is
// undistorted, so that a vertex is compared with the mouse where it is drawn. Otherwise the
// position stays as it is.
void ViewerBase::VertexImagePosition(vm::Vector3* p) const {
  if (UndistortedDisplay())
    m_frame->GetCamera().Dist2Undist((*p)[0], (*p)[1], (*p)[0], (*p)[1], false);
}

// Collects vertices of an outline still being drawn. They belong to no object yet, hence the null
// owner, which later steps have to allow for. The rectangle must already be ordered.
void ViewerBase::SelectCurrentVertices(VertexCandidates* candidates,
                                       const std::vector<Vertex>& pending,
                                       const RectangleVB& ordered) const {
  if (candidates == nullptr || m_frame.IsNull()) return;
  for (const Vertex& v : pending) {
    vm::Vector3 p;
    // Pending vertices are read at key 0, whatever the current frame; one without keys has no
    // position to test.
    if (v.GetValue(&p, 0) == qelm::Curve<vm::Vector3>::eNoKeys) continue;
    VertexImagePosition(&p);
    if (ordered.IsWithinRectangleHelper(p[0], p[1])) (*candidates)[v.GetUID()] = {&v, nullptr};
  }
}

// Tests the object's vertices at their positions in the current frame; a vertex without a position
// there is left out. The map is keyed by UID, so a vertex entered twice is held once.
void ViewerBase::SelectVertices(VertexCandidates* candidates, const VertexObject& object,
                                const RectangleVB& ordered) const {
  if (candidates == nullptr || m_frame.IsNull()) return;
  const unsigned long frame = static_cast<unsigned long>(m_frame->GetIndex());
  for (const Vertex& v : object.GetVertexList()) {
    vm::Vector3 p;
    if (!object.GetVertexPosition(&p, v, frame)) continue;
    VertexImagePosition(&p);
    if (ordered.IsWithinRectangleHelper(p[0], p[1])) (*candidates)[v.GetUID()] = {&v, &object};
  }
}

// Keeps the candidate nearest to (x, y). A lone candidate is returned untouched, even if it has no
// owner; among several, only those with an owner and a position in this frame compete.
void ViewerBase::ReduceToSingleSelection(VertexCandidates* candidates, double x, double y) const {
  if (candidates == nullptr || m_frame.IsNull() || candidates->size() == 1) return;
  const unsigned long frame = static_cast<unsigned long>(m_frame->GetIndex());
  const VertexCandidates::value_type* best = nullptr;
  double best_d = std::numeric_limits<double>::max();
  for (const VertexCandidates::value_type& c : *candidates) {
    const VertexObject* owner = c.second.second;
    vm::Vector3 p;
    if (owner == nullptr || owner->GetNumVertices(frame) == 0 ||
        !owner->GetVertexPosition(&p, *c.second.first, frame))
      continue;
    VertexImagePosition(&p);
    const double d = (p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y);
    if (d < best_d) {
      best_d = d;
      best = &c;
    }
  }
  // None of the candidates could be measured, so the result is empty rather than an arbitrary
  // pick.
  if (best == nullptr) {
    candidates->clear();
    return;
  }
  // best points into the map, so the entry has to be copied before clear() destroys it.
  const VertexCandidates::value_type kept = *best;
  candidates->clear();
  candidates->insert(kept);
}

namespace {

// Appends each candidate vertex and then its owner; returns the number of vertices.
long append_candidates(std::vector<const UIDBase*>* out,
                       const ViewerBase::VertexCandidates& candidates) {
  // An owner is appended once per hit vertex: three vertices of one mask give six entries and a
  // return value of 3. Callers must accept repeated owners.
  for (const auto& c : candidates) {
    out->push_back(c.second.first);
    if (c.second.second != nullptr) out->push_back(c.second.second);
  }
  return static_cast<long>(candidates.size());
}

}  // namespace

// Works in three stages: vertices inside the rectangle, reduction to the nearest one on a click,
// and, if nothing was hit, a whole mask. While a mask is being drawn only its pending vertices can
// be found.
long ViewerBase::GetPolygonVerticesWithinRectangle(std::vector<const UIDBase*>* out,
                                                   const RectangleVB& area) const {
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (out == nullptr || m_frame.IsNull() || tracker == nullptr) return 0;
  const VertexObjectPool& pool = tracker->GetVertexObjectPoolRef();
  const RectangleVB r = GetOrderedRectangle(area);
  const bool drawing = m_stateFlags.GetBitMaskValue(eStatePolygonMask);
  VertexCandidates candidates;
  SelectCurrentVertices(&candidates, m_pendingMask, r);
  if (!drawing)
    for (const PolygonMask& mask : pool.GetPolygonMaskList()) SelectVertices(&candidates, mask, r);
  if (is_click(area) && candidates.size() > 1)
    ReduceToSingleSelection(&candidates, area.x0, area.y0);
  if (candidates.empty() && !drawing) {
    // The smallest mask around the first corner, whole.
    const unsigned long frame = static_cast<unsigned long>(m_frame->GetIndex());
    const PolygonMask* best = nullptr;
    double best_area = 0.0;
    for (const PolygonMask& mask : pool.GetPolygonMaskList()) {
      // Uses the first corner as drawn, so a drag that hits no vertex can also pick the mask it
      // started in.
      if (!mask.InsidePolygon(area.x0, area.y0, frame)) continue;
      std::vector<vm::Vector3> positions;
      mask.GetVertexPositions(&positions, frame);
      double x, y, w, h;
      get_mask_bounding_box(&x, &y, &w, &h, positions);
      // Size is compared by bounding box. Of two nested masks with boxes 100 x 80 and 20 x 10, the
      // inner one wins with 200 against 8000, so it stays reachable inside the outer one.
      if (best == nullptr || w * h < best_area) {
        best = &mask;
        best_area = w * h;
      }
    }
    if (best != nullptr)
      for (const Vertex& v : best->GetVertexList()) candidates[v.GetUID()] = {&v, best};
  }
  return append_candidates(out, candidates);
}

// Follows the same stages as the polygon search, but the fallback goes by distance to the line,
// since a line has no inside.
long ViewerBase::GetReferenceLineVerticesWithinRectangle(std::vector<const UIDBase*>* out,
                                                         const RectangleVB& area) const {
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (out == nullptr || m_frame.IsNull() || tracker == nullptr) return 0;
  const VertexObjectPool& pool = tracker->GetVertexObjectPoolRef();
  const RectangleVB r = GetOrderedRectangle(area);
  const bool drawing = m_stateFlags.GetBitMaskValue(eStateReferenceLine);
  VertexCandidates candidates;
  SelectCurrentVertices(&candidates, m_pendingLine, r);
  if (!drawing)
    for (const LineStrip& line : pool.GetLineStripList()) SelectVertices(&candidates, line, r);
  if (is_click(area)) ReduceToSingleSelection(&candidates, area.x0, area.y0);
  if (candidates.empty() && !drawing) {
    // The nearest line within 10 pixels of the first corner, whole.
    const unsigned long frame = static_cast<unsigned long>(m_frame->GetIndex());
    double x = area.x0, y = area.y0;
    // The corner is in display coordinates, while GetDistance works on the stored line. The point
    // is therefore converted back to distorted coordinates, the reverse of VertexImagePosition.
    if (UndistortedDisplay()) m_frame->GetCamera().Undist2Dist(x, y, x, y, false);
    const LineStrip* best = nullptr;
    // The limit doubles as the starting best. The comparison is strict, so a line at exactly 10 is
    // not taken and the earlier line wins a tie.
    double best_d = 10.0;
    for (const LineStrip& line : pool.GetLineStripList()) {
      if (line.GetNumVertices(frame) == 0) continue;
      const double d = line.GetDistance(x, y, frame);
      if (d < best_d) {
        best = &line;
        best_d = d;
      }
    }
    if (best != nullptr)
      for (const Vertex& v : best->GetVertexList()) candidates[v.GetUID()] = {&v, best};
  }
  return append_candidates(out, candidates);
}

// Only vertices can be hit here: there is no pending outline and no fallback to a whole gizmo.
long ViewerBase::GetFocalGizmoVerticesWithinRectangle(std::vector<const UIDBase*>* out,
                                                      const RectangleVB& area) const {
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (out == nullptr || m_frame.IsNull() || tracker == nullptr) return 0;
  const RectangleVB r = GetOrderedRectangle(area);
  VertexCandidates candidates;
  for (const FocalGizmo& gizmo : tracker->GetVertexObjectPoolRef().GetFocalGizmoList())
    SelectVertices(&candidates, gizmo, r);
  if (is_click(area) && !candidates.empty()) ReduceToSingleSelection(&candidates, area.x0, area.y0);
  return append_candidates(out, candidates);
}

// Takes window coordinates, unlike the image rectangles of the other searches, because the scene
// is picked through the render context's projection matrix.
long ViewerBase::GetSceneObjectsWithinRectangle(std::vector<const UIDBase*>* out,
                                                const UpdateRect& window) const {
  if (out == nullptr) return 0;
  long x0 = window.GetX0(0), y0 = window.GetY0(0), x1 = window.GetX1(0), y1 = window.GetY1(0);
  // PickPosition converts a corner in place; the second corner is converted only if the first one
  // succeeded.
  if (PickPosition(&x0, &y0))
    PickPosition(&x1, &y1);
  else
    logging::Message(logging::Warning,
                     "ViewerBase::GetSceneObjectsWithinRectangle: bad view mode %d",
                     static_cast<int>(GetViewOptionsParameter().m_viewingMode));
  const Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::GetSceneObjectsWithinRectangle: scene not set");
    return 0;
  }
  const vm::Matrix34& P = m_renderContext.GetPMat();
  // A rectangle without extent in either direction encloses no area, so it is handled as a pick at
  // the first corner and yields at most one object.
  if (x0 == x1 || y0 == y1) {
    const unsigned uid = KVRPickObjectUID(P, *scene, x0, y0);
    // A UID of 0 means that nothing was hit. A UID the manager doesn't resolve to an object counts
    // as no hit either.
    const UIDBase* object = uid != 0 ? uids().GetPointer(uid) : nullptr;
    if (object == nullptr) return 0;
    out->push_back(object);
    return 1;
  }
  // The leading :: is needed, because the member function of the same name would otherwise hide
  // the global one.
  return ::GetObjectsWithinRectangle(out, P, *scene, x0, y0, x1, y1);
}

namespace {

// Selects every entry of the list (hit vertices and their owners).
void select_all(const std::vector<const UIDBase*>& list) {
  for (const UIDBase* o : list)
    if (o != nullptr) uids().SetSelectionState(o->GetUID(), true);
}

}  // namespace

// Returns the number of vertices hit whether or not select is set. With select, the owning masks
// are selected along with their vertices.
long ViewerBase::SelectPolygonVertices(const RectangleVB& area, bool select) {
  std::vector<const UIDBase*> found;
  const long n = GetPolygonVerticesWithinRectangle(&found, area);
  if (n > 0 && select) select_all(found);
  return n;
}

long ViewerBase::SelectReferenceLine(const RectangleVB& area, bool select) {
  std::vector<const UIDBase*> found;
  const long n = GetReferenceLineVerticesWithinRectangle(&found, area);
  if (n > 0 && select) select_all(found);
  return n;
}

long ViewerBase::SelectFocalGizmo(const RectangleVB& area, bool select) {
  std::vector<const UIDBase*> found;
  const long n = GetFocalGizmoVerticesWithinRectangle(&found, area);
  if (n > 0 && select) select_all(found);
  return n;
}

// The lasso takes automatic points only, and only while they are displayed. With select, points
// that were already selected are counted too.
long ViewerBase::SelectFPoint2DInArea(const std::vector<vm::Vector2>& polygon, bool select) {
  if (m_frame.IsNull() || m_viewOptions.empty()) return 0;
  if (!GetViewOptionsParameter().m_drawFlags.GetBitMaskValue(0x200)) return 0;
  long n = 0;
  for (const SharedPtr<FeaturePoint2D>& p : m_frame->GetFPointList()) {
    if (p.IsNull() || p->IsManual()) continue;
    // The polygon is relative to the overlay's origin, so image positions are first mapped to the
    // window and then shifted by that origin.
    const double x = GetWindowCoordX((*p)[0]) - m_overlayOriginX;
    const double y = GetWindowCoordY((*p)[1]) - m_overlayOriginY;
    if (!inside_polygon(x, y, polygon)) continue;
    if (select) uids().SetSelectionState(p->GetUID(), true);
    ++n;
  }
  return n;
}

// Works as a brush: it selects the displayed points inside the circle, or deselects them while
// Shift is held, and returns how many changed state.
long ViewerBase::CircleSelectFPoint2D(double x, double y, double radius) {
  if (m_frame.IsNull() || m_viewOptions.empty()) return 0;
  const BitMask flags = GetViewOptionsParameter().m_drawFlags;
  const bool erase = ShiftKeyPressed();
  const double r2 = radius * radius;
  long changed = 0;
  auto brush = [&](const ListFeaturePoint2D& list, bool automatic, bool manual) {
    for (const SharedPtr<FeaturePoint2D>& p : list) {
      if (p.IsNull() || !(p->IsManual() ? manual : automatic)) continue;
      const double dx = (*p)[0] - x, dy = (*p)[1] - y;
      // Points on the circle itself are outside. Points already in the wanted state are skipped,
      // so repeated strokes over the same place report no change.
      if (dx * dx + dy * dy >= r2 || p->GetSelectionState() == !erase) continue;
      uids().SetSelectionState(p->GetUID(), !erase);
      ++changed;
    }
  };
  brush(m_frame->GetFPointList(), flags.GetBitMaskValue(0x200), flags.GetBitMaskValue(0x400));
  if (flags.GetBitMaskValue(0x4000)) brush(m_frame->GetAnchor2DList(), true, true);
  // One notification covers the whole stroke and is sent after the last change; a stroke that
  // changes nothing sends none.
  if (changed > 0) m_controller->GetSelection().NotifySelectionChange();
  return changed;
}

}  // namespace uic
