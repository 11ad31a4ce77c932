#pragma once

#include "render/KVRObject.h"

// An axis-aligned box between two opposite corners.
class KVRObject_Cuboid : public KVRObject {
 public:
  // Corners (a, a, a) and (b, b, b).
  KVRObject_Cuboid(unsigned colour, double a, double b);

  const vm::Vector3& GetCornerA() const { return m_a; }
  const vm::Vector3& GetCornerB() const { return m_b; }

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;
  // Colour, corner a, corner b (floats).
  void DumpSpecialData(Serializer& s) const override;
  void RestoreSpecialData(const Serializer& s) override;

 private:
  vm::Vector3 m_a;
  vm::Vector3 m_b;
};
