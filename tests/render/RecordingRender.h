/*
 * Lets a test inspect what an object draws: the object renders into the recorder and the test
 * reads the result from GetElements. Each draw call copies its geometry into an Element, and
 * Finish stamps colour, UID and the current focal-length factor on it before appending it.
 * Elements and factor accumulate for the recorder's whole life, so a test that counts elements
 * needs a fresh one.
 */
#pragma once

#include <vector>

#include "render/KVRElementRender.h"

// A visitor that records every element it is given, with the focal-length factor in force.
class RecordingRender : public KVRElementRender {
 public:
  enum Kind { eMarker, eLine, ePolygon };
  struct Element {
    Kind kind;
    std::vector<vm::Vector3> points;
    KVRMarkerType type = eSquare;  // markers
    double size = 0;               // marker size or line width
    unsigned colour = 0;
    unsigned uid = 0;
    bool cull = false;
    bool has_normal = false;
    vm::Vector3 normal = vm::Vector3(0, 0, 0);
    // Borrowed pointer: the texture must still exist if a test looks into it, while points and
    // texture coordinates are copies.
    const KVRTexture* texture = nullptr;
    std::vector<vm::Vector2> tex_coords = {};  // one a point when textured
    double focal_factor = 1;
  };

  void RenderMarker(const vm::Vector3& p, KVRMarkerType type, double size, unsigned colour,
                    unsigned uid) override {
    Element e{eMarker, {p}};
    e.type = type;
    e.size = size;
    Finish(e, colour, uid);
  }
  void RenderLine(const vm::Vector3& a, const vm::Vector3& b, double width, unsigned colour,
                  unsigned uid) override {
    Element e{eLine, {a, b}};
    e.size = width;
    Finish(e, colour, uid);
  }
  void RenderConvexPolygon(const vm::Vector3* points, long n, unsigned colour, unsigned uid,
                           bool cull, const vm::Vector3* normal, const KVRTexture* texture,
                           const vm::Vector2* tex_coords) override {
    Element e{ePolygon, std::vector<vm::Vector3>(points, points + n)};
    e.cull = cull;
    // A null normal leaves the vector at (0, 0, 0); this flag tells that from a normal that was
    // passed.
    e.has_normal = normal != nullptr;
    if (normal != nullptr) e.normal = *normal;
    e.texture = texture;
    if (tex_coords != nullptr) e.tex_coords.assign(tex_coords, tex_coords + n);
    Finish(e, colour, uid);
  }
  // Factors multiply, so 2 and then 0.5 leaves 1; elements already recorded keep their earlier
  // product.
  void ApplyFocalLengthFactor(double factor) override { m_focal_factor *= factor; }

  const std::vector<Element>& GetElements() const { return m_elements; }
  // The focal-length factor in force now.
  double GetFocalFactor() const { return m_focal_factor; }

 private:
  void Finish(Element& e, unsigned colour, unsigned uid) {
    e.colour = colour;
    e.uid = uid;
    e.focal_factor = m_focal_factor;
    m_elements.push_back(e);
  }

  std::vector<Element> m_elements;
  double m_focal_factor = 1;
};
