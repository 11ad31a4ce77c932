#pragma once

#include <cstdint>
#include <vector>

#include "core/ArrayMap.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "image/ImageCache.h"

// Frame-to-frame tracking by hierarchical block matching on the colour frames of the image cache:
// an integer search at quarter, half and full size, a gradient refinement to sub-pixel, and a check
// against a direct match from the frame before the first one. Corner selection, the detection of
// new features and every setting are the optical-flow correlator's.
//
// Threads: the matches run one job per match on the global task server; each job writes only its
// own record and reads frames nobody changes meanwhile. Frames and points are changed only
// afterwards, on the calling thread.
class FeatureCorrelatorHBM : public FeatureCorrelatorOpticalFlow {
 public:
  // One frame at full, half and quarter size: the cache's two maps and a quarter map made here.
  struct FrameLevels {
    // False (and nothing usable) for a failed frame or one under 4 x 4 pixels.
    bool Set(const ImageCache::CachedImage& frame);
    // True when both have the same sizes and strides on every level, as one match needs.
    bool SameLayout(const FrameLevels& other) const;

    ArrayMap<const unsigned int> map[3];  // full, half, quarter
    std::vector<unsigned int> quarter;
  };

  // The two images of a match: the reference frame's point is looked for in the search frame.
  struct LevelContext {
    const FrameLevels* reference = nullptr;
    const FrameLevels* search = nullptr;
  };

  // One match: (x, y) in the reference frame, (xs, ys) the match in the search frame (full-size
  // pixels); result negative when it failed, else the matcher's cost.
  struct BlockMatchJob {
    const LevelContext* context = nullptr;
    double x = 0.0, y = 0.0;
    double xs = 0.0, ys = 0.0;
    int64_t result = 0;
  };

  FeatureCorrelatorHBM();
  ~FeatureCorrelatorHBM() override;

  // TrackFeatures, then new corners as the optical-flow correlator finds them; returns the number
  // of correspondences.
  unsigned int Compute() override;
  // Tracks the first frame's automatic points into the second frame, linking each to its
  // successor; returns the number tracked, 0 (nothing changed) when the pair cannot be matched.
  unsigned int TrackFeatures();

  // Matches the job coarse to fine with 8 x 8 blocks: +-8 pixels at quarter size, +-2 at half
  // size, +-2 and the refinement at full size.
  static void do_bm_job(BlockMatchJob& job);
  // The tracked position of a point from its own match and, when it has one, the match of its
  // previous point: false when a match failed or the two lie more than 1 pixel apart, else their
  // midpoint (or the own match alone).
  static bool CombineMatches(const BlockMatchJob& own, const BlockMatchJob* previous, double* x,
                             double* y);
};
