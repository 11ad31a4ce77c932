#pragma once

#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "render/KVRElementRender.h"
#include "render/KVRElementRender_MultiSelectBase.h"
#include "render/KVRRenderParameters.h"

class KVRObject;

// The lasso picker: collects the selectable objects with a marker, a whole line or a whole polygon
// inside a lasso polygon (even-odd rule, see inside_polygon).
class KVRElementRender_AreaSelect : public KVRElementRender,
                                    public KVRElementRender_MultiSelectBase {
 public:
  // `area`: the lasso's points, output pixels relative to the principal point as for
  // KVRPickObjectUID.
  explicit KVRElementRender_AreaSelect(std::vector<vm::Vector2> area) : m_area(std::move(area)) {}

  void CollectWithinArea(const vm::Matrix34& camera, const KVRObject& root);
  bool Check(const vm::Vector3& p) const;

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
  std::vector<vm::Vector2> m_area;
};

// Selects (or, with `select` false, deselects) the objects inside the lasso; returns how many
// changed. A lasso of fewer than 3 points holds nothing.
int SelectWithinArea(const vm::Matrix34& camera, const KVRObject& root,
                     std::vector<vm::Vector2> area, bool select);

// Even-odd test of (x, y) against the closed polygon by the crossings of the ray towards smaller
// x. Edges are half open in y, so a vertex on the ray counts once and horizontal edges never
// count. False for fewer than 3 points.
bool inside_polygon(double x, double y, const std::vector<vm::Vector2>& polygon);
