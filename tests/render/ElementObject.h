#pragma once

#include <vector>

#include "render/KVRElementRender.h"
#include "render/KVRObject.h"

// A scene object that emits given elements, in object coordinates, in the order they were added.
class ElementObject : public KVRObject {
 public:
  struct Element {
    enum Kind { eMarker, eLine, ePolygon } kind;
    std::vector<vm::Vector3> points;
    KVRElementRender::KVRMarkerType type = KVRElementRender::eSquare;
    double size = 0;  // marker size or line width
    unsigned colour = 0;
    bool cull = false;
  };

  explicit ElementObject(ObjectType type = eCuboid) : KVRObject(type) {}

  void AddMarker(const vm::Vector3& p, KVRElementRender::KVRMarkerType type, double size,
                 unsigned colour) {
    Element e{Element::eMarker, {p}};
    e.type = type;
    e.size = size;
    e.colour = colour;
    m_elements.push_back(e);
  }
  void AddLine(const vm::Vector3& a, const vm::Vector3& b, double width, unsigned colour) {
    Element e{Element::eLine, {a, b}};
    e.size = width;
    e.colour = colour;
    m_elements.push_back(e);
  }
  void AddPolygon(std::vector<vm::Vector3> points, unsigned colour, bool cull) {
    Element e{Element::ePolygon, std::move(points)};
    e.colour = colour;
    e.cull = cull;
    m_elements.push_back(e);
  }
  const std::vector<Element>& GetElements() const { return m_elements; }

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override {
    std::vector<vm::Vector3> p;
    for (const Element& e : m_elements) {
      p.resize(e.points.size());
      for (size_t i = 0; i < p.size(); ++i) p[i].MulEx(m, e.points[i]);
      switch (e.kind) {
        case Element::eMarker:
          r.RenderMarker(p[0], e.type, e.size, e.colour, GetUID());
          break;
        case Element::eLine:
          r.RenderLine(p[0], p[1], e.size, e.colour, GetUID());
          break;
        case Element::ePolygon:
          r.RenderConvexPolygon(p.data(), long(p.size()), e.colour, GetUID(), e.cull, nullptr,
                                nullptr, nullptr);
          break;
      }
    }
  }

 private:
  std::vector<Element> m_elements;
};

// The four corners of the face of a cube of half side h centred at c whose outward normal is n =
// u x v: wound so that it faces a camera outside the cube.
inline std::vector<vm::Vector3> cube_face(const vm::Vector3& c, double h, const vm::Vector3& u,
                                          const vm::Vector3& v) {
  vm::Vector3 n;
  n.CrossProduct(u, v);
  const vm::Vector3 m = c + n * h;
  return {m - u * h - v * h, m + u * h - v * h, m + u * h + v * h, m - u * h + v * h};
}

// Adds an axis-aligned cube of six quads: faces +x, -x, +y, -y, +z, -z in colours[0..5].
inline void add_cube(ElementObject& o, const vm::Vector3& centre, double half_side,
                     const unsigned colours[6], bool cull) {
  const vm::Vector3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  // (u, v) with u x v the outward normal.
  const vm::Vector3 axes[6][2] = {{y, z}, {z, y}, {z, x}, {x, z}, {x, y}, {y, x}};
  for (int f = 0; f < 6; ++f)
    o.AddPolygon(cube_face(centre, half_side, axes[f][0], axes[f][1]), colours[f], cull);
}
