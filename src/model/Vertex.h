#pragma once

#include "core/Curve.h"
#include "core/FixedVector.h"
#include "core/UIDBase.h"

// One vertex of a user drawing: its position curve over the frames (keyed by frame index; x and y
// in pixels, z carried along) and its selectable identity (object type 24). A copy gets a new
// identifier; assignment copies the curve and the flags and keeps the identifier.
class Vertex : public qelm::Curve<vm::Vector3>, public UIDBase {
 public:
  // No keys.
  Vertex() : UIDBase(eVertex) {}
  Vertex(const Vertex& other) = default;
  Vertex& operator=(const Vertex& other) = default;
  ~Vertex() override;

  // True when the curve has a key, so that a position can be read at every frame.
  bool HasPosition() const { return GetNumTimeDataValues() > 0; }
};
