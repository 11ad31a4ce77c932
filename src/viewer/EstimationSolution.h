#pragma once

#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FeatureMapSphere.h"
#include "pipeline/ListFP3D.h"

class CameraTrackingManager;

namespace uic {

// A snapshot of a manager's tracking state for undo: what a tracking run changes, so that writing
// it back gives the state the snapshot saw (a save writes the same bytes, the panels, an insert
// and a following run see the same data).
//
// Recorded: the frame range; the pool's free-move and rotation reconstructions and which one is
// current (the objects themselves: a run over a result builds its own in another object, so the
// old one keeps its frames, solved frames, errors and doubts) and the current one's final error;
// each frame's camera, flags, statistics and point lists; each 2-D point's flags, covariance, 3-D
// point and its two links; each link's support and match value; the current reconstruction's 3-D
// points with their values (a refinement moves them in place). The objects are shared: a point of
// the snapshot is the frame's own point.
class EstimationSolution {
 public:
  EstimationSolution() = default;
  EstimationSolution(const EstimationSolution& other) = default;
  EstimationSolution& operator=(const EstimationSolution& other) = default;

  // Records the manager's state as above (its point lists are read one by one: the manager's list
  // selection changes meanwhile and is put back). Without a current feature map no 3-D points are
  // recorded; with no 3-D points a notice is logged (the rest is still kept).
  void SetEstimationSolution(CameraTrackingManager& manager);
  // Writes the snapshot back (see the class comment). Nothing for a null manager, or for frames
  // other than the recorded ones, in number (warning "different no of images (%ld) and cameras
  // (%ld)") or in identity (warning): false then. An empty point list is noted.
  bool ApplyToCTrackMgr(CameraTrackingManager* manager) const;
  // Bytes the snapshot holds: 112 + 200 per frame + 8 per point-list entry + 48 per 2-D point +
  // 16 per track link + 128 per 3-D point.
  unsigned long GetSolutionSize() const;
  void Clear();

  unsigned long GetNumCameras() const { return m_frames.size(); }

 private:
  struct Frame {
    SharedPtr<FeatureImage> frame;
    PerspectiveCamera camera;
    unsigned flags = 0;
    FeatureImage::StatisticsData statistics{-1, -1, -1, -1, -1, -1, -1, -1, -1.0};
    std::vector<ListFeaturePoint2D> lists;  // every point list, by list index
    ListFeaturePoint2D anchors;
  };
  struct Point2D {
    SharedPtr<FeaturePoint2D> point;
    SharedPtr<FeaturePoint3D> point3d;
    SharedPtr<FeatureCorrespondence> previous, next;
    unsigned flags;
    float cxx, cxy, cyy;
  };
  struct Link {
    SharedPtr<FeatureCorrespondence> link;
    unsigned support;
    float match;
  };
  struct Point3D {
    vm::Vector3 position;
    vm::Matrix3 covariance;
    unsigned flags;
    unsigned update_flags;
    long ident;
    unsigned long first_update_frame;
    unsigned long triangulation_views;
    FeaturePoint3D::CoordSystemType type;
  };

  void RecordFrames(CameraTrackingManager& manager);
  void ApplyFrames(CameraTrackingManager& manager) const;

  long m_start = 0, m_end = 0, m_step = 1;
  SharedPtr<FeatureMap> m_map;  // the current one
  double m_final_rmse = -1.0;   // of m_map
  SharedPtr<FeatureMapMove> m_move;
  SharedPtr<FeatureMapSphere> m_sphere;
  std::vector<Frame> m_frames;  // in frame order
  std::vector<Point2D> m_points2d;
  std::vector<Link> m_links;
  ListFP3D m_points;
  std::vector<Point3D> m_values;  // of m_points, in list order
};

}  // namespace uic
