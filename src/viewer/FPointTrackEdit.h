#pragma once

#include <cstdint>

#include "core/BitMask.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/ListFeaturePoint2D.h"
#include "viewer/BrokenTrackEdit.h"

class CameraTrackingManager;

namespace uic {

class MetaCTracker;

// Places 2-D points by hand: a single manual feature or anchor, or a manual track with one point
// per frame of the tracking range whose non-key points follow its key points (linearly in the image
// or through one triangulated 3-D point). A click can snap to the nearest Foerstner corner of its
// frame. Also removes tracks or parts of them, with undo when a tracker is set. The flag word's bit
// 2 is the refine switch. GUI thread only.
class FPointTrackEdit : public BitMask, public BrokenTrackEdit {
 public:
  enum CreateMode : std::int32_t {
    eSingleFeature = 0,
    eSingleAnchor = 1,
    eFeatureTrack = 2,  // one point per frame of the tracking range
    eAnchorTrack = 3,
  };
  enum FPoint2DRemoveOperation : std::int32_t {
    eBefore = 0,  // the part of the track before the point
    eAfter = 1,   // the part after it
    eSingle = 2,  // the point alone
    eWhole = 3,   // the whole track
  };
  enum Flags : unsigned int { eRefine = 2 };

  FPointTrackEdit() = default;
  ~FPointTrackEdit() override = default;

  // The tracker that receives the undo command of a removal; not owned.
  void SetMetaCTracker(MetaCTracker& tracker) { m_tracker = &tracker; }
  virtual void SetFPoint2D(const SharedPtr<FeaturePoint2D>& p) { m_currentPoint = p; }
  void SetFPoint2DCreateMode(CreateMode mode) { m_createMode = mode; }
  CreateMode GetFPoint2DCreateMode() const { return m_createMode; }

  // Creates what the create mode says at (x, y), pixels in the clicked frame. A track over the
  // range needs a positive step, at least two frames by (end - start + 1) / step and every frame of
  // the range in the manager's list; otherwise nothing is created (warning).
  void AddFPoint2D(double x, double y, FeatureImage* image, CameraTrackingManager* manager);
  // Moves p onto the nearest corner of its frame closer than the refine radius; true when it moved.
  // The corners of the last frame asked for are reused.
  bool RefineFPoint2D(SharedPtr<FeaturePoint2D>& p);
  // Detects the corners of the frame as candidates; their number.
  unsigned long UpdateFoerstnerFeatures(const FeatureImage* image);
  const ListFeaturePoint2D& GetFoerstnerCandidates() const { return m_candidates; }

  // Fills *list with the whole track through p, first point first.
  static void GetFeaturesOfTrack(ListFeaturePoint2D* list, const SharedPtr<FeaturePoint2D>& p);
  // Re-positions the track through p from its key points; 0, or -1 (warning) when it cannot.
  static long UpdateFeatureTrackInterpolation(const SharedPtr<FeaturePoint2D>& p, bool use3d);

  // Removes, for every listed point, the part of its track the operation names; with a tracker the
  // removal is pushed on the undo stack first.
  void RemoveFeatureTracks(ListFeaturePoint2D& list, FPoint2DRemoveOperation operation,
                           CameraTrackingManager* manager) const;
  void RemoveWholeFeatureTracks(ListFeaturePoint2D& list, CameraTrackingManager* manager) {
    RemoveFeatureTracks(list, eWhole, manager);
  }

 protected:
  ListFeaturePoint2D m_candidates;          // corners of the frame below
  std::uint32_t m_candidateFrameIndex = 0;  // index of the frame the corners belong to

 private:
  MetaCTracker* m_tracker = nullptr;  // not owned
  SharedPtr<FeaturePoint2D> m_currentPoint;
  CreateMode m_createMode = eSingleFeature;
  double m_refineRadius = 25.0;  // pixels
};

}  // namespace uic

// Re-positions the points of one manual track (first point first) from its key points (flag 16);
// with use3d and two keys or more through one 3-D point of the current free-move reconstruction.
// 0, or -1 (warning) when the track, its manager, a free-move reconstruction or a key is missing.
long update_feature_track_interpolation(ListFeaturePoint2D& list, bool use3d);
// a + (b - a) w.
vm::Vector2 get_interpolated_feature_point(vm::Vector2 a, vm::Vector2 b, double w);
