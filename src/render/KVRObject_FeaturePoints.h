#pragma once

#include <vector>

#include "core/BitMask.h"
#include "model/PerspectiveCamera.h"
#include "model/Solution.h"
#include "pipeline/ListFP3D.h"
#include "render/KVRObject.h"

class FeatureMapper;

// The point cloud of the 3-D view: one circular marker per 3-D point, coloured and sized by the
// point's flags and the viewer's draw flags, each carrying the point's UID so that a pick returns
// the point. It shows a stored solution's points when it has any, else the live point list of the
// reconstruction, which the tracking thread may extend meanwhile: that walk holds the list's read
// lock throughout. Neither container is owned; the scene must Clear() before one goes away.
class KVRObject_FeaturePoints : public KVRObject {
 public:
  using LinkedPoints = std::vector<Solution::LinkedPoint3D>;

  // View flags 0, a default camera, both references at the object's own empty containers.
  KVRObject_FeaturePoints();
  ~KVRObject_FeaturePoints() override;

  // Points both references at the object's own empty containers.
  void Clear();
  // The list to show while no solution is shown; null shows the own empty list.
  void SetFPoint3DList(const ListFP3D* list);
  const ListFP3D* GetFPoint3DList() const { return m_list; }
  // A solution's points; shown instead of the list while not empty. Null shows none.
  void SedLinkedPoint3DList(const LinkedPoints* points);
  // The camera that places points stored in spherical coordinates.
  void SetCamera(const PerspectiveCamera& camera) { m_camera = camera; }
  const PerspectiveCamera& GetCamera() const { return m_camera; }
  // The viewer's draw flags (0x4 current frame, 0x8 ordinary, 0x10 deleted, 0x20 single colour,
  // 0x40 manual points).
  void SetViewFlags(const BitMask& flags) { m_view_flags = flags; }
  const BitMask& GetViewFlags() const { return m_view_flags; }

  // The colour `point` is drawn in under `view_flags`, 0 when it is not drawn; the scene uses the
  // same test for visibility.
  static unsigned GetFP3DColor(const BitMask& view_flags, const FeaturePoint3D* point);

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;
  // Draws the solution's points, without a lock: they do not change while shown.
  void RenderSolution(KVRElementRender& r, const vm::Matrix34& m) const;

 private:
  void RenderPoint(KVRElementRender& r, const vm::Matrix34& m, const FeatureMapper& mapper,
                   const FeaturePoint3D& p) const;

  BitMask m_view_flags;
  ListFP3D m_own_list;
  LinkedPoints m_own_points;
  const ListFP3D* m_list = nullptr;
  const LinkedPoints* m_points = nullptr;
  PerspectiveCamera m_camera;
};
