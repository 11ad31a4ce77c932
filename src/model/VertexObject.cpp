/*
 * Stores a drawing's vertices in a list and answers questions about them at a frame. Position
 * edits go to the vertices' own curves, and membership is decided by comparing addresses.
 * GetVertexPositions tests the frame range before it gathers positions with GetPositionsAnyFrame;
 * the polygon and distance tests call that gatherer directly, so the range does not limit them.
 */
#include "model/VertexObject.h"

#include <cmath>

#include "core/Logging.h"
#include "core/UIDManager.h"

VertexObject::VertexObject()
    : UIDBase(eVertexObject), m_head_tail(eHeadTail0), m_start_index(0), m_end_index(0) {}

VertexObject::~VertexObject() { VertexObject::Clear(); }

void VertexObject::Clear() {
  m_vertex_list.clear();
  m_name.clear();
}

unsigned long VertexObject::AddVertex(const vm::Vector3& position, unsigned long frame) {
  m_vertex_list.emplace_back();
  m_vertex_list.back().SetValue(static_cast<long>(frame), position);
  return m_vertex_list.size();
}

unsigned long VertexObject::AddVertex(Vertex vertex) {
  m_vertex_list.push_back(vertex);  // the list's copy registers its own identifier
  return m_vertex_list.size();
}

// The new start is checked against the current end, so the order of calls matters: on a fresh
// object with range 0 to 0, a start of 10 is refused until the end has been raised to at least 10.
void VertexObject::SetStartImageIndex(long start) {
  if (start > m_end_index) {
    logging::Message(logging::Warning, "VertexObject::SetStartIndex: start > end (%ld < %ld)",
                     start, m_end_index);
    return;
  }
  m_start_index = start;
}

void VertexObject::SetEndImageIndex(long end) {
  if (end < m_start_index) {
    logging::Message(logging::Warning, "VertexObject::SetEndIndex: end < start (%ld < %ld)", end,
                     m_start_index);
    return;
  }
  m_end_index = end;
}

void VertexObject::SetImageIndexRange(long start, long end) {
  if (end < start) {
    logging::Message(logging::Warning, "VertexObject::SetIndexRange: start > end (%ld < %ld)",
                     start, end);
    return;
  }
  m_start_index = start;
  m_end_index = end;
}

void VertexObject::SetName(const char* name) {
  if (name != nullptr) m_name = name;
}

unsigned long VertexObject::GetNumVertices(unsigned long frame) const {
  return InRange(frame) ? m_vertex_list.size() : 0;
}

const Vertex* VertexObject::Find(const Vertex* v) const {
  for (const Vertex& w : m_vertex_list)
    if (&w == v) return &w;
  return nullptr;
}

void VertexObject::SetVertexPosition(Vertex* v, const vm::Vector3& position, unsigned long frame) {
  if (v == nullptr || Find(v) == nullptr) {
    logging::Message(logging::Warning,
                     "VertexObject::SetVertexPosition: bad vertex, null or not part of object.");
    return;
  }
  v->SetValue(static_cast<long>(frame), position);
}

unsigned long VertexObject::RemoveVertexPositions(unsigned long frame) {
  unsigned long n = 0;
  for (Vertex& v : m_vertex_list) n += v.RemoveValue(static_cast<long>(frame)) ? 1 : 0;
  return n;
}

std::vector<vm::Vector3> VertexObject::GetPositionsAnyFrame(unsigned long frame) const {
  std::vector<vm::Vector3> positions;
  positions.reserve(m_vertex_list.size());
  vm::Vector3 p;
  // Vertices without keys are left out, so an index into the result need not match the place in
  // the vertex list.
  for (const Vertex& v : m_vertex_list)
    if (v.GetValue(&p, static_cast<long>(frame)) != qelm::Curve<vm::Vector3>::eNoKeys)
      positions.push_back(p);
  return positions;
}

unsigned long VertexObject::GetVertexPositions(std::vector<vm::Vector3>* out,
                                               unsigned long frame) const {
  if (out == nullptr) return 0;
  out->clear();
  if (InRange(frame)) *out = GetPositionsAnyFrame(frame);
  return out->size();
}

bool VertexObject::GetVertexPosition(vm::Vector3* out, const Vertex& v, unsigned long frame) const {
  if (out == nullptr || Find(&v) == nullptr || !InRange(frame) || !v.HasPosition()) return false;
  v.GetValue(out, static_cast<long>(frame));
  return true;
}

bool VertexObject::DeleteVertex(const Vertex* v) {
  for (auto it = m_vertex_list.begin(); it != m_vertex_list.end(); ++it) {
    if (&*it == v) {
      m_vertex_list.erase(it);
      return true;
    }
  }
  return false;
}

void VertexObject::SetDeselect() const {
  UIDManager* manager = UIDManager::GetGlobalUIDManager();
  for (const Vertex& v : m_vertex_list) manager->SetSelectionState(v.GetUID(), false);
  manager->SetSelectionState(GetUID(), false);
}

bool PolygonMask::InsidePolygon(double x, double y, unsigned long frame) const {
  const std::vector<vm::Vector3> p = GetPositionsAnyFrame(frame);
  const size_t n = p.size();
  if (n < 3) return false;
  bool inside = false;
  // j trails i and starts at the last vertex, which closes the polygon. Each edge crossed to the
  // left of the point flips the result: for the square (0,0), (4,0), (4,4), (0,4) and the point
  // (2,2) only the edge at x = 0 counts, so the single flip leaves it inside.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = p[i].GetX(), yi = p[i].GetY();
    const double xj = p[j].GetX(), yj = p[j].GetY();
    bool count = false;
    // Products replace a division by yi - yj: for an edge from (0,0) to (4,4) and the point (3,1),
    // 3 * 4 > 4 * 1, so the edge, at x = 1 on that row, lies to the left. The falling branch swaps
    // the two sides because yi - yj is negative there.
    if (yj <= y && y < yi) {  // rising edge
      if (xj < x && xi < x)
        count = true;
      else if (xj < x || xi < x)
        count = (x - xj) * (yi - yj) > (xi - xj) * (y - yj);
    } else if (yi <= y && y < yj) {  // falling edge
      if (xj < x && xi < x)
        count = true;
      else if (xj < x || xi < x)
        count = (xi - xj) * (y - yj) > (x - xj) * (yi - yj);
    }
    if (count) inside = !inside;
  }
  return inside;
}

double LineStrip::GetDistance(double x, double y, unsigned long frame) const {
  double best = 1e16;
  const std::vector<vm::Vector3> q = GetPositionsAnyFrame(frame);
  if (q.size() < 2) return best;
  const vm::Vector3 p(x, y, 0.0);
  for (size_t i = 0; i + 1 < q.size(); ++i) {
    const vm::Vector3 d = q[i + 1] - q[i];
    const vm::Vector3 back = q[i] - q[i + 1];
    // Skips the segment when the foot of the perpendicular falls beyond either end. For the
    // segment (0,0) to (10,0), the point (12,3) gives -20 in the second product; the distance to
    // the end point is not used instead.
    if (d * (p - q[i]) < 0.0 || back * (p - q[i + 1]) < 0.0) continue;
    vm::Vector3 u = d;
    if (!u.Normalize()) continue;  // a repeated vertex has no direction, and no distance to give
    vm::Vector3 c;
    // With u of unit length, the length of the cross product is the perpendicular distance: 3 for
    // the point (4,3) and the segment above. A vertex's z enters it too, as the point is placed at
    // z = 0.
    c.CrossProduct(q[i] - p, u);
    const double dist = c.Length();
    if (dist < best) best = dist;
  }
  return best;
}
