#pragma once

#include <list>
#include <vector>

#include "core/FixedVector.h"
#include "core/UIDBase.h"
#include "model/Vertex.h"
#include "model/VertexObject.h"

// All vertex objects of a project: polygon masks, line strips and focal gizmos, each list by value.
// Objects and their vertices keep their addresses while they are in the pool, so callers may hold
// plain pointers to them until they are deleted. Copies copy every object (with new identifiers);
// the undo commands snapshot and restore the pool that way. No lock of its own.
class VertexObjectPool {
 public:
  VertexObjectPool() = default;
  VertexObjectPool(const VertexObjectPool& other) = default;
  VertexObjectPool& operator=(const VertexObjectPool& other) = default;

  void DeleteAllVertexObjects();

  const std::list<PolygonMask>& GetPolygonMaskList() const { return m_polygon_masks; }
  const std::list<LineStrip>& GetLineStripList() const { return m_line_strips; }
  const std::list<FocalGizmo>& GetFocalGizmoList() const { return m_focal_gizmos; }
  unsigned long GetNumPolygonMasks() const { return m_polygon_masks.size(); }
  unsigned long GetNumLineStrips() const { return m_line_strips.size(); }

  // Append copies (the project reader's way in).
  void AppendPolyMask(const PolygonMask& mask) { m_polygon_masks.push_back(mask); }
  void AppendLineStrip(const LineStrip& strip) { m_line_strips.push_back(strip); }
  void AppendFocalGizmo(const FocalGizmo& gizmo) { m_focal_gizmos.push_back(gizmo); }

  // A new mask over the frames 0 .. number_of_frames - 1 whose vertices are the given ones that
  // have a position, each read at frame 0 and keyed at frame. Fewer than 3 vertices: null with a
  // warning.
  VertexObject* AddPolygonMask(unsigned long number_of_frames, const std::vector<Vertex>& vertices,
                               long frame);
  // A new line strip as above over start .. end (frame for a negative bound). Fewer than 2
  // vertices: null with a warning.
  VertexObject* AddLineStrip(const std::vector<Vertex>& vertices, long frame, long start, long end);
  // Inserts a vertex at p into the polygon-mask edge nearest to p; 0, or -1 with a warning when no
  // mask vertex has a position.
  int InsertMaskVertex(const vm::Vector3& p, unsigned long frame);

  // The first object of the kind holding the vertex, or null.
  VertexObject* GetPolygonMask(const Vertex& v);
  VertexObject* GetLineStrip(const Vertex& v);
  VertexObject* GetFocalGizmo(const Vertex& v);
  // Masks, then line strips, then gizmos.
  VertexObject* GetVertexObject(const Vertex& v);

  // Removes the object at o's address from the first list holding it; true when removed.
  bool DeleteVertexObject(const VertexObject& o);
  // Deletes the selected vertices of the list (vertex objects themselves are skipped, gizmo
  // vertices stay); a mask left with fewer than 3 vertices or a line strip with fewer than 2 goes
  // as a whole. Stops with false at the first entry of another type, after deleting what came
  // before it.
  bool DeleteObjects(const std::vector<UIDBase*>& objects);

  void SetDeselect() const;

 private:
  std::list<PolygonMask> m_polygon_masks;
  std::list<LineStrip> m_line_strips;
  std::list<FocalGizmo> m_focal_gizmos;
};
