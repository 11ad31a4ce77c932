/*
 * Owns the three lists of drawings and creates, finds, edits and deletes their contents. Lookups
 * and deletions compare addresses, so a copy of a vertex or object is not found. New objects are
 * built in place at the end of their list, which makes the returned pointer the address of the
 * pooled object itself. Deleting vertices can delete the object that held them, so pointers to
 * either must be dropped afterwards.
 */
#include "model/VertexObjectPool.h"

#include <algorithm>
#include <iterator>

#include "core/Logging.h"

namespace {

// Adds to object the given vertices that have a position, read at frame 0 and keyed at frame.
void add_vertices(VertexObject& object, const std::vector<Vertex>& vertices, long frame) {
  for (const Vertex& v : vertices)
    if (v.HasPosition())
      object.AddVertex(v.GetValue(0, nullptr), static_cast<unsigned long>(frame));
}

template <class T>
VertexObject* find_holder(std::list<T>& list, const Vertex* v) {
  for (T& object : list)
    for (const Vertex& w : object.GetVertexList())
      if (&w == v) return &object;
  return nullptr;
}

template <class T>
bool erase_object(std::list<T>& list, const VertexObject* o) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (static_cast<const VertexObject*>(&*it) == o) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

void VertexObjectPool::DeleteAllVertexObjects() {
  m_polygon_masks.clear();
  m_line_strips.clear();
  m_focal_gizmos.clear();
}

VertexObject* VertexObjectPool::AddPolygonMask(unsigned long number_of_frames,
                                               const std::vector<Vertex>& vertices, long frame) {
  if (vertices.size() <= 2) {
    logging::Message(logging::Warning,
                     "VertexObjectPool::AddPolygonMask: less than 3 polygon vertices");
    return nullptr;
  }
  m_polygon_masks.emplace_back();
  PolygonMask& mask = m_polygon_masks.back();
  add_vertices(mask, vertices, frame);
  // The last index is one less than the count, so 100 frames give 0 to 99. A count of 0 gives the
  // end -1, which the setter refuses, and the mask then keeps its initial range 0 to 0.
  mask.SetImageIndexRange(0, static_cast<long>(number_of_frames) - 1);
  return &mask;
}

VertexObject* VertexObjectPool::AddLineStrip(const std::vector<Vertex>& vertices, long frame,
                                             long start, long end) {
  if (vertices.size() <= 1) {
    logging::Message(logging::Warning, "VertexObjectPool::AddLineStrip: less than 2  vertices");
    return nullptr;
  }
  m_line_strips.emplace_back();
  LineStrip& strip = m_line_strips.back();
  add_vertices(strip, vertices, frame);
  // Each negative bound is replaced on its own: frame 12 with start -1 and end 20 gives 12 to 20.
  strip.SetImageIndexRange(start < 0 ? frame : start, end < 0 ? frame : end);
  return &strip;
}

int VertexObjectPool::InsertMaskVertex(const vm::Vector3& p, unsigned long frame) {
  const long t = static_cast<long>(frame);
  PolygonMask* mask = nullptr;
  std::list<Vertex>::iterator nearest;
  double best = 1e16;
  for (PolygonMask& m : m_polygon_masks) {
    std::list<Vertex>& list = m.GetVertexList();
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (!it->HasPosition()) continue;
      // Squared lengths are enough for ranking, and the strict comparison keeps the earlier vertex
      // on a tie.
      const double d = (p - it->GetValue(t, nullptr)).SquaredLength();
      if (d < best) {
        best = d;
        mask = &m;
        nearest = it;
      }
    }
  }
  if (mask == nullptr) {
    logging::Message(logging::Warning, "VertexObjectPool::InsertMaskVertex: no vertex list found");
    return -1;
  }
  std::list<Vertex>& list = mask->GetVertexList();
  const bool is_last = std::next(nearest) == list.end();
  const bool is_first = nearest == list.begin();
  const auto next = is_last ? list.begin() : std::next(nearest);
  const auto previous = is_first ? std::prev(list.end()) : std::prev(nearest);
  const vm::Vector3 n = nearest->GetValue(t, nullptr);
  const vm::Vector3 v = p - n;
  const vm::Vector3 e_next = next->GetValue(t, nullptr) - n;
  const vm::Vector3 e_prev = previous->GetValue(t, nullptr) - n;

  // The new vertex goes before `follower`; the edge from the last to the first vertex appends.
  const bool after_nearest = v.Angle(e_prev) > v.Angle(e_next);
  // Of the two edges at the nearest vertex, the one making the smaller angle with the direction to
  // p is split. In the square A(0,0), B(10,0), C(10,10), D(0,10), the point (3,-1) is nearest to A
  // and leans towards B, so it goes before B. The point (-1,3) leans towards D, the edge that
  // closes the polygon, so it is appended after D and A stays first.
  const auto follower = after_nearest ? next : nearest;
  const bool wraps = after_nearest ? is_last : is_first;
  const auto source = wraps ? list.begin() : follower;
  if (!source->HasPosition()) return 0;

  Vertex copy(*source);  // whole curve, new identifier
  // The whole copied curve is shifted by one offset, so the new vertex passes through p at this
  // frame and moves in parallel with its source. If the source has keys (10,0) at frame 0 and
  // (20,0) at frame 10, inserting (15,2) at frame 0 gives an offset of (5,2) and the keys (15,2)
  // and (25,2).
  const vm::Vector3 offset = p - source->GetValue(t, nullptr);
  for (unsigned long i = 0; i < copy.GetNumTimeDataValues(); ++i) {
    long time;
    vm::Vector3 value;
    copy.GetTimeDataValue(&time, &value, i);
    copy.SetValue(time, value + offset);
  }
  list.insert(wraps ? list.end() : follower, copy);
  return 0;
}

VertexObject* VertexObjectPool::GetPolygonMask(const Vertex& v) {
  return find_holder(m_polygon_masks, &v);
}
VertexObject* VertexObjectPool::GetLineStrip(const Vertex& v) {
  return find_holder(m_line_strips, &v);
}
VertexObject* VertexObjectPool::GetFocalGizmo(const Vertex& v) {
  return find_holder(m_focal_gizmos, &v);
}

VertexObject* VertexObjectPool::GetVertexObject(const Vertex& v) {
  if (VertexObject* o = GetPolygonMask(v)) return o;
  if (VertexObject* o = GetLineStrip(v)) return o;
  return GetFocalGizmo(v);
}

bool VertexObjectPool::DeleteVertexObject(const VertexObject& o) {
  return erase_object(m_polygon_masks, &o) || erase_object(m_line_strips, &o) ||
         erase_object(m_focal_gizmos, &o);
}

bool VertexObjectPool::DeleteObjects(const std::vector<UIDBase*>& objects) {
  // Every entry is resolved before anything is deleted: deleting a mask deletes its other vertices,
  // which later entries may name.
  struct Entry {
    VertexObject* object;
    const Vertex* vertex;
    bool is_mask;
  };
  std::vector<Entry> entries;
  bool foreign = false;
  for (UIDBase* o : objects) {
    if (o == nullptr) continue;
    const unsigned type = o->GetObjectType();
    if (type >= UIDBase::eVertexObject && type <= 28) continue;
    if (type != UIDBase::eVertex) {
      // Only the gathering stops here; the entries collected so far are still deleted below.
      foreign = true;
      break;
    }
    const Vertex* v = dynamic_cast<const Vertex*>(o);
    if (v == nullptr) continue;
    if (VertexObject* mask = GetPolygonMask(*v))
      entries.push_back({mask, v, true});
    else if (VertexObject* strip = GetLineStrip(*v))
      entries.push_back({strip, v, false});
    // Gizmo vertices and vertices of no object stay.
  }

  std::vector<const VertexObject*> deleted;
  for (const Entry& e : entries) {
    // This test has to come before e.object is used: once an object is deleted, its address may
    // still be compared but no longer followed.
    if (std::find(deleted.begin(), deleted.end(), e.object) != deleted.end()) continue;
    if (!e.object->DeleteVertex(e.vertex)) continue;  // named twice
    const unsigned long left = e.object->GetVertexList().size();
    // The count is checked after each removal. A mask of 4 vertices with 3 of them selected keeps
    // 3 after the first, drops to 2 after the second and is deleted whole; the third entry is then
    // skipped by the test above.
    if (left < (e.is_mask ? 3u : 2u)) {
      DeleteVertexObject(*e.object);
      deleted.push_back(e.object);
    }
  }
  return !foreign;
}

void VertexObjectPool::SetDeselect() const {
  for (const auto& o : m_polygon_masks) o.SetDeselect();
  for (const auto& o : m_line_strips) o.SetDeselect();
  for (const auto& o : m_focal_gizmos) o.SetDeselect();
}
