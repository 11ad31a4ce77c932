#pragma once

#include <cstdint>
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
// so their positions are those of the points themselves), which 2-D points observe each one, and
// the support bits of every track link (the next correspondence of each 2-D point and anchor).
class EstimationSolution {
 public:
  EstimationSolution() = default;
  EstimationSolution(const EstimationSolution& other) = default;
  EstimationSolution& operator=(const EstimationSolution& other) =
      default;  // keeps the list's lock

  // Records the frames' cameras, 3-D links, track links' support bits and the point list. With no
  // 3-D points (notice) the cameras and the support bits are still kept: a run on tracks without a
  // reconstruction changes both.
  void SetEstimationSolution(const std::vector<SharedPtr<FeatureImage>>& frames,
                             const ListFP3D& points);
  // Writes the snapshot back: every frame's camera, the frames' 3-D links, the current
  // reconstruction's point list and, when the tracks are still the recorded ones, the links'
  // support bits (otherwise they stay, with a warning). Nothing for a null manager or a camera
  // count other than the manager's frame count (warning); an empty point list is noted.
  void ApplyToCTrackMgr(CameraTrackingManager* manager) const;
  // Bytes: 112 + 200 per camera + 8 per 3-D point + 16 per 3-D link + 1 per track link.
  unsigned long GetSolutionSize() const;
  void Clear();

  unsigned long GetNumCameras() const { return m_cameras.size(); }

 private:
  std::vector<PerspectiveCamera> m_cameras;  // one per frame, in frame order
  ListFP3D m_points;
  std::multimap<FeaturePoint3D*, SharedPtr<FeaturePoint2D>> m_links;  // observers of each point
  // The low byte of each track link's support mask (the bits the reconstruction sets), in the
  // order of the frames, their points, then their anchors; valid only for the tracks whose link
  // addresses hash to m_tracks_key.
  std::vector<unsigned char> m_support;
  uint64_t m_tracks_key = 0;
};

}  // namespace uic
