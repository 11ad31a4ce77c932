#pragma once

#include "render/KVRElementRender.h"
#include "render/KVRRenderParameters.h"

class KVRDrawItemList;

// The rasteriser's element renderer: projects and clips each element with its own copy of the
// render parameters and appends draw items to one worker job's list. It also deals the scene's
// objects out between the jobs of a frame. UIDs are ignored. An element with a non-finite
// coordinate, size or width is dropped, and so is one whose items do not fit the list.
class KVRElementRender_SW : public KVRElementRender {
 public:
  // `list` and `counter` (the frame's shared object counter) are not owned; the parameters are
  // copied, so ApplyFocalLengthFactor changes only this renderer.
  KVRElementRender_SW(KVRDrawItemList* list, const KVRRenderParameters& parameters,
                      long volatile* counter);

  // Called for every object the walk reaches, in the same order by every job: true when this job
  // draws it. Each object number is claimed by exactly one job, the next free one by whichever job
  // gets there first.
  bool CheckAndProceed();

  void RenderMarker(const vm::Vector3& p, KVRMarkerType type, double size, unsigned colour,
                    unsigned uid) override;
  void RenderLine(const vm::Vector3& a, const vm::Vector3& b, double width, unsigned colour,
                  unsigned uid) override;
  // A textured polygon whose first three points are in line with the eye shows its colour.
  void RenderConvexPolygon(const vm::Vector3* points, long n, unsigned colour, unsigned uid,
                           bool cull, const vm::Vector3* normal, const KVRTexture* texture,
                           const vm::Vector2* tex_coords) override;
  double GetScale(double z) const override { return m_parameters.GetScale(z); }
  void ApplyFocalLengthFactor(double factor) override {
    m_parameters.ApplyFocalLengthFactor(factor);
  }

  const KVRRenderParameters& GetParameters() const { return m_parameters; }

 private:
  KVRDrawItemList* m_list;
  KVRRenderParameters m_parameters;
  long volatile* m_counter;
  long m_claimed = -1;
  long m_visited = 0;
};
