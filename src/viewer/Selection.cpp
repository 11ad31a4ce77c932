/*
 * Acts on the objects that the global identifier manager holds as selected: moves and scales
 * vertices, carries selected 2-D points over to another frame and gathers 3-D points. Operations
 * that need the selected objects fetch a new list by type, so nothing is cached between calls. For
 * vertices the current tracker's pool then gives the owner, through which positions are read and
 * written at the controller's current frame. Moving or scaling vertices sends no signal, while
 * changing the selection can.
 */
#include "viewer/Selection.h"

#include "core/Logging.h"
#include "core/SharedPtr.h"
#include "core/UIDManager.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/Scene.h"
#include "model/Vertex.h"
#include "model/VertexObjectPool.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"

namespace uic {

namespace {

// The caller gets its own list, so it may change the selection while looping over it. The pointers
// do not own the objects.
std::vector<UIDBase*> selected(UIDBase::ObjectType type) {
  std::vector<UIDBase*> list;
  UIDManager::GetGlobalUIDManager()->GetSelectionList(list, type);
  return list;
}

// The current tracker's vertex objects, or null without a tracker.
VertexObjectPool* vertex_pool() {
  MetaCTracker* tracker = Controller::GetInstance()->GetGlobal().GetCTracker();
  return tracker ? &tracker->GetVertexObjectPoolRef() : nullptr;
}

unsigned long current_frame() {
  return static_cast<unsigned long>(Controller::GetInstance()->GetCurrentFrame());
}

// A selected vertex with its owner and its position at a frame.
struct PlacedVertex {
  Vertex* vertex;
  VertexObject* owner;
  vm::Vector3 position;
};

// Those of the selected vertices that have an owner and a position at the frame, in id order.
std::vector<PlacedVertex> placed_vertices(const std::vector<UIDBase*>& vertices,
                                          VertexObjectPool& pool, unsigned long frame) {
  std::vector<PlacedVertex> placed;
  for (UIDBase* object : vertices) {
    auto* v = dynamic_cast<Vertex*>(object);
    if (v == nullptr) continue;
    VertexObject* owner = pool.GetVertexObject(*v);
    vm::Vector3 p;
    // A vertex without a position is dropped rather than entered with a made-up one, which would
    // shift the centroid in ZoomVertices.
    if (owner != nullptr && owner->GetVertexPosition(&p, *v, frame))
      placed.push_back({v, owner, p});
  }
  return placed;
}

}  // namespace

Selection::~Selection() = default;

bool Selection::AreVerticesSelected() const { return !selected(UIDBase::eVertex).empty(); }

bool Selection::Deselect(bool quiet) {
  // The scene's selected object is not an identifier-manager selection: left selected, it keeps
  // its handle, and the next drag in empty space moves the handle instead of opening a box.
  if (Scene* scene = Controller::GetInstance()->GetGlobal().GetScene()) scene->SetSelected(0);
  UIDManager::GetGlobalUIDManager()->SetSelectionStateForAll(false, UIDBase::eFeaturePoint2D,
                                                             static_cast<UIDBase::ObjectType>(40));
  if (!quiet) m_selectionSignal.Emit();
  return true;
}

void Selection::MoveVertices(double dx, double dy) {
  const std::vector<UIDBase*> vertices = selected(UIDBase::eVertex);
  if (vertices.empty()) return;
  VertexObjectPool* pool = vertex_pool();
  if (pool == nullptr) return;
  const unsigned long frame = current_frame();
  for (PlacedVertex& v : placed_vertices(vertices, *pool, frame)) {
    // The third component stays as read.
    v.position[0] += dx;
    v.position[1] += dy;
    v.owner->SetVertexPosition(v.vertex, v.position, frame);
  }
}

void Selection::ZoomVertices(double factor) {
  const std::vector<UIDBase*> vertices = selected(UIDBase::eVertex);
  if (vertices.empty()) return;
  VertexObjectPool* pool = vertex_pool();
  if (pool == nullptr) {
    logging::Message(logging::Warning, "Selection::ZoomVertices: tracking manager not set!");
    return;
  }
  const unsigned long frame = current_frame();
  // All positions are read before the first one is written, so every vertex is scaled about the
  // same centroid.
  std::vector<PlacedVertex> placed = placed_vertices(vertices, *pool, frame);
  // Keeps the division by the number of vertices below from dividing by zero.
  if (placed.empty()) return;
  vm::Vector3 centroid(0.0, 0.0, 0.0);
  for (const PlacedVertex& v : placed)
    for (int k = 0; k < 3; ++k) centroid[k] += v.position[k];
  for (int k = 0; k < 3; ++k) centroid[k] *= 1.0 / static_cast<double>(placed.size());
  for (PlacedVertex& v : placed) {
    // With factor 2, x values 10 and 20 have the centroid 15 and become 5 and 25. Factor 1 changes
    // nothing, 0 puts all vertices on the centroid, and a single vertex stays where it is, being
    // its own centroid.
    for (int k = 0; k < 3; ++k)
      v.position[k] = (v.position[k] - centroid[k]) * factor + centroid[k];
    v.owner->SetVertexPosition(v.vertex, v.position, frame);
  }
}

VertexObject* Selection::GetSelectedVertexObject() const {
  VertexObjectPool* pool = vertex_pool();
  if (pool == nullptr) {
    logging::Message(logging::Warning, "Selection::GetSelectedVertexObject: can't get vertex pool");
    return nullptr;
  }
  const std::vector<UIDBase*> vertices = selected(UIDBase::eVertex);
  if (!vertices.empty()) {
    auto* v = dynamic_cast<Vertex*>(vertices.front());
    // A selected vertex decides the result alone: if it has no owner, null is returned without
    // trying the selected vertex objects.
    return v ? pool->GetVertexObject(*v) : nullptr;
  }
  const std::vector<UIDBase*> objects = selected(UIDBase::eVertexObject);
  if (!objects.empty()) return dynamic_cast<VertexObject*>(objects.front());
  logging::Message(logging::Warning, "Selection::GetSelectedVertexObject: can't vertex object");
  return nullptr;
}

void Selection::UpdateCurrentFrame(unsigned long frame) {
  bool changed = false;
  // The loop runs over a list taken beforehand, so points selected below are not visited
  // themselves.
  for (UIDBase* object : selected(UIDBase::eFeaturePoint2D)) {
    auto* raw = dynamic_cast<FeaturePoint2D*>(object);
    if (raw == nullptr) continue;
    const FeatureImage* image = raw->GetFeatureImage();
    // Ends the whole loop, not just this point's turn. With points 5 and 9 selected and 9 in this
    // frame, the counterpart of 5 has already been added; with 5 in this frame, 9 is not followed.
    if (image != nullptr && image->GetIndex() == static_cast<long>(frame)) break;
    // Empty for a point that is not a shared object: it cannot be part of a track.
    const SharedPtr<FeaturePoint2D> q =
        FeaturePoint2D::GetCorrespondingFPoint2D(SharedPtr<FeaturePoint2D>(raw), frame);
    if (q.IsNull()) continue;
    UIDManager::GetGlobalUIDManager()->SetSelectionState(q->GetUID(), true);
    changed = true;
  }
  if (changed) m_selectionSignal.Emit();
}

unsigned long Selection::GetMarkerList(std::vector<const FeaturePoint3D*>& markers) const {
  markers.clear();
  const std::vector<UIDBase*> points2d = selected(UIDBase::eFeaturePoint2D);
  // Selected 2-D points take precedence: even if none of them leads to a usable 3-D point, the
  // selected 3-D points are not consulted and the list stays empty.
  if (!points2d.empty()) {
    for (UIDBase* object : points2d) {
      const auto* p = dynamic_cast<const FeaturePoint2D*>(object);
      if (p == nullptr) continue;
      const SharedPtr<FeaturePoint3D>& p3d = p->GetFeaturePoint3D();
      // The list receives plain pointers, which do not keep the 3-D points alive; the caller must
      // not hold them longer than the points exist.
      if (!p3d.IsNull() && !p3d->GetBitMaskValue(2)) markers.push_back(p3d.GetPtr());
    }
  } else {
    for (UIDBase* object : selected(UIDBase::eFeaturePoint3D)) {
      const auto* p = dynamic_cast<const FeaturePoint3D*>(object);
      if (p != nullptr && !p->GetBitMaskValue(2)) markers.push_back(p);
    }
  }
  return markers.size();
}

}  // namespace uic
