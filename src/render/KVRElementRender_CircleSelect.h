#pragma once

#include "core/FixedMatrix.h"
#include "render/KVRElementRender.h"
#include "render/KVRElementRender_MultiSelectBase.h"
#include "render/KVRRenderParameters.h"

class KVRObject;

// The circle picker: collects the selectable objects whose markers lie in a circle of the view,
// whose lines pass through it and whose polygons contain its centre.
class KVRElementRender_CircleSelect : public KVRElementRender,
                                      public KVRElementRender_MultiSelectBase {
 public:
  explicit KVRElementRender_CircleSelect(double radius) : m_radius2(radius * radius) {}

  // Collects around centre (x, y), output pixels relative to the principal point as for
  // KVRPickObjectUID; the radius is the constructor's (`radius` is not used).
  void CollectWithinCircle(const vm::Matrix34& camera, const KVRObject& root, double x, double y,
                           double radius);
  // A projected point within the radius of the centre (border included).
  bool Check(const vm::Vector3& p) const { return p[0] * p[0] + p[1] * p[1] <= m_radius2; }

  void RenderMarker(const vm::Vector3& p, KVRMarkerType type, double size, unsigned colour,
                    unsigned uid) override;
  void RenderLine(const vm::Vector3& a, const vm::Vector3& b, double width, unsigned colour,
                  unsigned uid) override;
  void RenderConvexPolygon(const vm::Vector3* points, long n, unsigned colour, unsigned uid,
                           bool cull, const vm::Vector3* normal, const KVRTexture* texture,
                           const vm::Vector2* tex_coords) override;
  double GetScale(double z) const override { return m_params.GetScale(z); }
  void ApplyFocalLengthFactor(double factor) override { m_params.ApplyFocalLengthFactor(factor); }

 private:
  KVRRenderParameters m_params;
  double m_radius2;
};

// Selects (or, with `select` false, deselects) the objects inside the circle; returns how many
// changed.
int SelectWithinCircle(const vm::Matrix34& camera, const KVRObject& root, double x, double y,
                       double radius, bool select);
