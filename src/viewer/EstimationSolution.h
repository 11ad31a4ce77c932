#pragma once

#include <map>
#include <vector>

#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"
#include "pipeline/ListFP3D.h"

class CameraTrackingManager;

namespace uic {

// A snapshot of a reconstruction for undo: a copy of every frame's camera, the 3-D points (shared,
// so their positions are those of the points themselves) and which 2-D points observe each one.
class EstimationSolution {
 public:
  EstimationSolution() = default;
  EstimationSolution(const EstimationSolution& other) = default;
  EstimationSolution& operator=(const EstimationSolution& other) =
      default;  // keeps the list's lock

  // Records the frames' cameras and 3-D links and the point list. With no 3-D points nothing is
  // kept, not even the cameras (notice).
  void SetEstimationSolution(const std::vector<SharedPtr<FeatureImage>>& frames,
                             const ListFP3D& points);
  // Writes the snapshot back: every frame's camera, the frames' 3-D links and the current
  // reconstruction's point list. Nothing for a null manager, an empty snapshot (notice) or a
  // camera count other than the manager's frame count (warning).
  void ApplyToCTrackMgr(CameraTrackingManager* manager) const;
  // Bytes: 112 + 200 per camera + 8 per 3-D point + 16 per 3-D link.
  unsigned long GetSolutionSize() const;
  void Clear();

  bool IsEmpty() const { return m_points.empty(); }
  unsigned long GetNumCameras() const { return m_cameras.size(); }

 private:
  std::vector<PerspectiveCamera> m_cameras;  // one per frame, in frame order
  ListFP3D m_points;
  std::multimap<FeaturePoint3D*, SharedPtr<FeaturePoint2D>> m_links;  // observers of each point
};

}  // namespace uic
