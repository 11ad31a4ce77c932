#pragma once

#include "core/FixedMatrix.h"
#include "render/KVRElementRender.h"
#include "render/KVRRenderParameters.h"

class KVRObject;

// The point picker: walks a scene tree with the rasteriser's projection and keeps the UID of the
// nearest element under one pick position. Parts of the manipulator handle beat every other
// element whatever their depth. Elements with UID 0 are ignored. Serves one pick.
class KVRElementRender_PointSelect : public KVRElementRender {
 public:
  KVRElementRender_PointSelect() = default;

  // The UID of the best element at pick position (x, y): output pixels relative to the principal
  // point, whole numbers naming the pixel whose centre is tested (as the viewer's pick positions
  // do). `camera` is the render context's camera matrix. 0 when nothing is hit.
  unsigned PickObjectUID(const vm::Matrix34& camera, const KVRObject& root, double x, double y);
  // Offers a hit of `uid` with its depth value (larger is nearer): it wins when it is a handle
  // part and the best is not, or when both are of the same kind and it is strictly nearer.
  void Check(unsigned uid, double depth);

  // A marker is hit within its half-extent plus one pixel, by its shape; one behind the near
  // plane is not drawn and not hit.
  void RenderMarker(const vm::Vector3& p, KVRMarkerType type, double size, unsigned colour,
                    unsigned uid) override;
  // Hit within half its width plus one pixel of the segment.
  void RenderLine(const vm::Vector3& a, const vm::Vector3& b, double width, unsigned colour,
                  unsigned uid) override;
  // Hit when the pick position lies inside the near-clipped outline; a polygon facing away with
  // `cull` is ignored.
  void RenderConvexPolygon(const vm::Vector3* points, long n, unsigned colour, unsigned uid,
                           bool cull, const vm::Vector3* normal, const KVRTexture* texture,
                           const vm::Vector2* tex_coords) override;
  double GetScale(double z) const override { return m_params.GetScale(z); }
  void ApplyFocalLengthFactor(double factor) override { m_params.ApplyFocalLengthFactor(factor); }

 private:
  KVRRenderParameters m_params;
  double m_bestDepth = 0.0;
  unsigned m_bestUID = 0;
  bool m_bestIsHandle = false;
};

// The UID of the pickable object or handle part drawn at pick position (x, y) (output pixels
// relative to the principal point, see PickObjectUID). 0 when nothing is hit, when the UID names
// no object any more, or when the nearest hit is unselectable: an unselectable object still hides
// what lies behind it.
unsigned KVRPickObjectUID(const vm::Matrix34& camera, const KVRObject& root, double x, double y);
