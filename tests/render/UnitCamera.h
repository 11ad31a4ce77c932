#pragma once

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "render/KVRElementRender.h"
#include "render/KVRObject.h"

// The pickers' tests look through a camera of focal length 1 with the principal point at the
// origin: a point (x, y, z) shows at (x / z, y / z) pixels, and camera space is the scene itself,
// near plane z = 1 included. A pick position p names the pixel whose centre p + 0.5 is tested.
inline vm::Matrix34 unit_camera() { return vm::Matrix34(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0); }

// The point at depth z that shows at position (u, v).
inline vm::Vector3 shown_at(double u, double v, double z) { return vm::Vector3(u * z, v * z, z); }

// An object that draws one element with a UID of the test's choosing (0 included).
class FixedUIDObject : public KVRObject {
 public:
  FixedUIDObject(unsigned uid, vm::Vector3 a, vm::Vector3 b) : KVRObject(eCuboid), m_uid(uid) {
    m_a = a;
    m_b = b;
  }
  void Render(KVRElementRender& r, const vm::Matrix34& m) const override {
    vm::Vector3 a, b;
    a.MulEx(m, m_a);
    b.MulEx(m, m_b);
    r.RenderLine(a, b, 3, 0xFFFFFFFF, m_uid);
  }

 private:
  unsigned m_uid;
  vm::Vector3 m_a, m_b;
};
