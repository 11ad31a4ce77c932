#pragma once

#include <vector>

#include "core/FixedMatrix.h"
#include "core/UIDBase.h"
#include "render/KVRElementRender.h"
#include "render/KVRElementRender_MultiSelectBase.h"
#include "render/KVRRenderParameters.h"

class KVRObject;

// The rectangle picker: collects the selectable objects with a marker, a whole line or a whole
// polygon inside a rectangle of the view. The rectangle is half open: its left and top edges
// belong to it, its right and bottom edges do not.
class KVRElementRender_RectSelect : public KVRElementRender,
                                    public KVRElementRender_MultiSelectBase {
 public:
  KVRElementRender_RectSelect() = default;

  // Collects inside the rectangle with corners (x1, y1) and (x2, y2) in any order, output pixels
  // relative to the principal point as for KVRPickObjectUID.
  void CollectWithinRectangle(const vm::Matrix34& camera, const KVRObject& root, double x1,
                              double y1, double x2, double y2);
  // A point projected relative to the top-left corner.
  bool Check(const vm::Vector3& p) const {
    return p[0] >= 0 && p[0] < m_width && p[1] >= 0 && p[1] < m_height;
  }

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
  double m_width = 0;
  double m_height = 0;
};

// Selects (or, with `select` false, deselects) the objects inside the rectangle; returns how many
// changed.
int SelectWithinRectangle(const vm::Matrix34& camera, const KVRObject& root, double x1, double y1,
                          double x2, double y2, bool select);
// Appends the objects inside the rectangle to `out` (one entry per collected UID, in ascending
// order) without changing the selection; returns the number of UIDs. 0 for a null `out`.
int GetObjectsWithinRectangle(std::vector<const UIDBase*>* out, const vm::Matrix34& camera,
                              const KVRObject& root, double x1, double y1, double x2, double y2);
