#pragma once

#include <list>
#include <string>
#include <vector>

#include "core/BitMask.h"
#include "core/FixedVector.h"
#include "core/UIDBase.h"
#include "model/Vertex.h"

// A user drawing on the image sequence: vertices in drawing order whose positions follow the
// frames, a name and the frame range (frame indices, inclusive) in which it counts. The BitMask
// word holds the object flags (1: the viewer has coloured a new polygon mask). Vertices keep their
// addresses while they belong to the object. Copies give the object and every copied vertex new
// identifiers; assignment keeps the identifiers of the vertices already present.
class VertexObject : public BitMask, public UIDBase {
 public:
  enum HeadTailBehaviour : int { eHeadTail0 = 0, eHeadTail1 = 1 };

  VertexObject();
  VertexObject(const VertexObject& other) = default;
  VertexObject& operator=(const VertexObject& other) = default;
  // Clear().
  ~VertexObject() override;

  // Empties the vertex list and the name; range and flags stay.
  virtual void Clear();

  // Appends a vertex keyed once at frame; returns the new vertex count.
  unsigned long AddVertex(const vm::Vector3& position, unsigned long frame);
  // Appends a copy of vertex (new identifier); returns the new vertex count.
  unsigned long AddVertex(Vertex vertex);

  // The range setters refuse an inverted range with a warning and keep the old values.
  void SetStartImageIndex(long start);
  void SetEndImageIndex(long end);
  void SetImageIndexRange(long start, long end);
  long GetStartIndex() const { return m_start_index; }
  long GetEndIndex() const { return m_end_index; }

  // A null name is ignored.
  void SetName(const char* name);
  const std::string& GetName() const { return m_name; }
  void SetHeadTailBehaviour(HeadTailBehaviour b) { m_head_tail = b; }
  HeadTailBehaviour GetHeadTailBehaviour() const { return m_head_tail; }

  const std::list<Vertex>& GetVertexList() const { return m_vertex_list; }
  std::list<Vertex>& GetVertexList() { return m_vertex_list; }

  // The vertex count when frame lies in the range, else 0 (unsigned comparison: a negative start
  // admits no frame, a negative end sets no upper bound).
  unsigned long GetNumVertices(unsigned long frame) const;
  // True when v is one of the object's vertices (identity).
  bool IsPartOf(const Vertex& v) const { return Find(&v) != nullptr; }

  // Sets v's key at frame; a null vertex or one of another object is refused with a warning.
  void SetVertexPosition(Vertex* v, const vm::Vector3& position, unsigned long frame);
  // Removes every vertex's key at exactly frame; returns the number removed.
  unsigned long RemoveVertexPositions(unsigned long frame);
  // Replaces *out by the positions at frame of the vertices that have one (none outside the
  // range); returns their number, 0 for a null out.
  unsigned long GetVertexPositions(std::vector<vm::Vector3>* out, unsigned long frame) const;
  // v's position at frame; false (out unchanged) for a null out, a foreign vertex, a frame outside
  // the range or a vertex without keys.
  bool GetVertexPosition(vm::Vector3* out, const Vertex& v, unsigned long frame) const;
  // Removes v when it is one of the object's vertices.
  bool DeleteVertex(const Vertex& v) { return DeleteVertex(&v); }
  // The same by address; v is only compared, never read, so it may name a vertex already gone.
  bool DeleteVertex(const Vertex* v);
  // Deselects every vertex and the object in the global identifier manager.
  void SetDeselect() const;

 protected:
  // The positions at frame of the vertices that have one, in list order, range not consulted.
  std::vector<vm::Vector3> GetPositionsAnyFrame(unsigned long frame) const;

 private:
  bool InRange(unsigned long frame) const {
    return static_cast<unsigned long>(m_start_index) <= frame &&
           frame <= static_cast<unsigned long>(m_end_index);
  }
  const Vertex* Find(const Vertex* v) const;

  std::list<Vertex> m_vertex_list;
  HeadTailBehaviour m_head_tail;
  std::string m_name;
  long m_start_index;
  long m_end_index;
};

// A polygon mask: a closed polygon whose face property steers feature removal, corner selection
// and moving-object membership.
class PolygonMask : public VertexObject {
 public:
  enum FaceProperty : int {
    eRemoveAndNoCorners = 0,  // tracked points inside are removed, no new corners inside
    eNoCorners = 1,           // no new corners inside; tracked points stay
    eProtected = 2,           // no new corners; a property-0 mask never removes a point inside
    eMovingObject1 = 3,       // 3 to 7: moving objects 1 to 5
    eMovingObject5 = 7,
  };

  PolygonMask() : m_face_property(eRemoveAndNoCorners), m_face_color(0.0, 0.0, 0.5, 0.5) {}

  void SetFaceProperty(FaceProperty p) { m_face_property = p; }
  FaceProperty GetFaceProperty() const { return m_face_property; }
  void SetFaceColor(const vm::Vector4& c) { m_face_color = c; }
  const vm::Vector4& GetFaceColor() const { return m_face_color; }

  // True when (x, y) lies inside the polygon of the vertex positions at frame (range not
  // consulted). An edge counts when it crosses the point's row strictly left of the point, with its
  // lower end and without its upper end: the top and right sides of a square (y down) are inside,
  // the bottom and left sides outside.
  bool InsidePolygon(double x, double y, unsigned long frame) const;

 private:
  FaceProperty m_face_property;
  vm::Vector4 m_face_color;
};

// A reference line through the vertex positions.
class LineStrip : public VertexObject {
 public:
  LineStrip() : m_line_color(0.5, 0.0, 0.0, 1.0) {}

  void SetLineColor(const vm::Vector4& c) { m_line_color = c; }
  const vm::Vector4& GetLineColor() const { return m_line_color; }

  // Distance in pixels from (x, y) to the nearest segment whose perpendicular foot lies on it;
  // 1e16 when there is none (range not consulted).
  double GetDistance(double x, double y, unsigned long frame) const;

 private:
  vm::Vector4 m_line_color;
};

// A focal gizmo of a loaded project: its vertices are read in pairs by the viewer.
class FocalGizmo : public VertexObject {};
