#pragma once

#include <cstdint>
#include <memory>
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
//
// A snapshot taken before a run holds the whole state; Compact, once the run has ended, keeps only
// what differs from the state the run left (a camera run keeps every 2-D point and link, so its
// undo holds cameras, 3-D links and supports only). The 3-D links and the supports are kept in
// their own forms: the links as runs along the tracks (one per 3-D point a track sees, points
// without one not listed: writing back unlinks every other point), the supports as their most
// common value and the links that differ from it, when that is smaller than the changed ones.
class EstimationSolution {
 public:
  EstimationSolution() = default;
  EstimationSolution(const EstimationSolution& other) = default;
  EstimationSolution& operator=(const EstimationSolution& other) = default;
  EstimationSolution(EstimationSolution&& other) = default;
  EstimationSolution& operator=(EstimationSolution&& other) = default;

  // Records the manager's whole state as above (its point lists are read one by one: the
  // manager's list selection changes meanwhile and is put back). Without a current feature map no
  // 3-D points are recorded; with no 3-D points a notice is logged (the rest is still kept).
  void SetEstimationSolution(CameraTrackingManager& manager);
  // Drops what equals the manager's present state (the frames must be the recorded ones, else
  // nothing is dropped); once only. Writing back afterwards gives the same state as before, from the state
  // the manager is in now.
  void Compact(CameraTrackingManager& manager);
  // Writes the snapshot back (see the class comment). Nothing for a null manager, or for frames
  // other than the recorded ones, in number (warning "different no of images (%ld) and cameras
  // (%ld)") or in identity (warning): false then. An empty point list is noted.
  bool ApplyToCTrackMgr(CameraTrackingManager* manager) const;
  // Bytes the snapshot holds: its records and the points only it keeps alive.
  unsigned long GetSolutionSize() const;
  void Clear();

  unsigned long GetNumCameras() const { return m_frames.size(); }

 private:
  struct Camera {
    std::uint32_t frame;
    std::shared_ptr<const PerspectiveCamera> camera;  // shared by frames with equal cameras
  };
  struct FrameState {
    std::uint32_t frame;
    unsigned flags;
    FeatureImage::StatisticsData statistics;
  };
  struct List {
    std::uint32_t frame;
    std::int32_t index;  // the point list's index; -1 the anchors
    ListFeaturePoint2D points;
  };
  struct Point2D {
    SharedPtr<FeaturePoint2D> point;
    SharedPtr<FeatureCorrespondence> previous, next;
    unsigned flags;
    float cxx, cxy, cyy;
  };
  // `count` points from `first` on along the next links see `point3d`.
  struct Track3D {
    SharedPtr<FeaturePoint2D> first;
    SharedPtr<FeaturePoint3D> point3d;
    std::uint32_t count;
  };
  struct Link {
    SharedPtr<FeatureCorrespondence> link;
    unsigned support;
    float match;
  };
  struct Point3D {
    std::uint32_t index;  // in m_points
    vm::Vector3 position;
    vm::Matrix3 covariance;
    unsigned flags;
    unsigned update_flags;
    long ident;
    unsigned long first_update_frame;
    unsigned long triangulation_views;
    FeaturePoint3D::CoordSystemType type;
  };

  // A 3-D point a refinement moved: its position and covariance (symmetric, kept as its upper
  // triangle) are all that differ.
  struct Moved3D {
    std::uint32_t index;  // in m_points
    double position[3];
    double covariance[6];  // xx, xy, xz, yy, yz, zz
  };

  void RecordFrames(CameraTrackingManager& manager);
  void ApplyFrames(CameraTrackingManager& manager) const;
  bool SameFrames(const CameraTrackingManager& manager) const;

  long m_start = 0, m_end = 0, m_step = 1;
  SharedPtr<FeatureMap> m_map;  // the current one
  double m_final_rmse = -1.0;   // of m_map
  SharedPtr<FeatureMapMove> m_move;
  SharedPtr<FeatureMapSphere> m_sphere;
  std::vector<SharedPtr<FeatureImage>> m_frames;  // in frame order
  std::vector<std::uint32_t> m_listCounts;        // point lists of each frame
  std::vector<Camera> m_cameras;
  std::vector<FrameState> m_frameStates;
  std::vector<List> m_lists;
  std::vector<Point2D> m_points2d;
  bool m_restoreTracks3D = true;  // the 3-D links are written back (all points'; see the class)
  std::vector<Track3D> m_tracks3d;
  bool m_supportMode = false;  // every support is first set to m_support, then m_links
  unsigned m_support = 0;
  std::vector<Link> m_links;
  ListFP3D m_points;
  std::vector<Point3D> m_values;  // of m_points
  std::vector<Moved3D> m_moved;   // of m_points
  unsigned long m_heldBytes = 0;  // objects only this snapshot keeps
  bool m_compacted = false;       // once is all: the runs of 3-D links no longer list each point
};

}  // namespace uic
