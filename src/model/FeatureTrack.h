#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "model/FeaturePoint2D.h"

class FeatureImage;

// One track named by its first and last point. It keeps both points alive but no links, so it
// stays a valid pair of points after the links between them are cut.
class FeatureTrack {
 public:
  // The support bits every caller passes to the end finders.
  static constexpr long kSupportMask = 97;

  FeatureTrack() = default;
  FeatureTrack(const SharedPtr<FeaturePoint2D>& first, const SharedPtr<FeaturePoint2D>& last)
      : m_first(first), m_last(last) {}

  // Frame index of the last point's frame minus that of the first point's frame (index steps,
  // not points). Both points and their frames must be set.
  long Length() const;

  // The first / last point of the track through p (p itself at a track end; empty for an empty p).
  // The support argument is not used: every link is followed.
  static SharedPtr<FeaturePoint2D> GetFeatureTrackBegin(SharedPtr<FeaturePoint2D> p, long support);
  static SharedPtr<FeaturePoint2D> GetFeatureTrackEnd(SharedPtr<FeaturePoint2D> p, long support);
  // Appends every track that starts in the active list of one of the frames, has more than one
  // point and a length in [min_length, max_length]. An empty range (max <= min) is refused with a
  // warning.
  static void GetFeatureTracksByTrackLength(const std::vector<SharedPtr<FeatureImage>>& frames,
                                            unsigned int min_length, unsigned int max_length,
                                            std::vector<FeatureTrack>* tracks);
  // Removes every point from the first to the last (or to the first break) from its frame: the
  // point leaves its list, its links are cut and its 3-D point is marked invalid. The points are
  // collected before any link is cut.
  static void RemoveFeatureTrack(FeatureTrack& track);

  SharedPtr<FeaturePoint2D> m_first;
  SharedPtr<FeaturePoint2D> m_last;
};

// Walks from p along the previous (backward) or next links and returns the last point reached;
// unless ignore_support, only links that answer GetSupport(support) are followed.
SharedPtr<FeaturePoint2D> get_track_end(SharedPtr<FeaturePoint2D> p, long support,
                                        bool ignore_support, bool backward);

// Walks a track forwards from a point.
class FeatureTrackIterator {
 public:
  explicit FeatureTrackIterator(const SharedPtr<FeaturePoint2D>& p) : m_fpoint(p) {}

  // Moves to the second point of the current point's next correspondence, or to empty at the end.
  // Only called while the current point is set.
  FeatureTrackIterator& Next();

  SharedPtr<FeaturePoint2D> m_fpoint;  // the current point; empty after the last
};
