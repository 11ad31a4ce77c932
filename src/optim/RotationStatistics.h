#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "model/FeatureImage.h"

// How closely the tracks of a camera that only turns determine its focal length, read from the
// normal equations of the rotation-only adjustment at the solved state: each frame's turn (the
// first frame's held: a turn of everything changes nothing), the focal length, and each track's
// direction. A focal length per frame is a common scale of all frames and each frame's zoom from
// the first. The figure is the focal length's (the frames' mean's) standard deviation with every
// other parameter free, relative to it.
//
// Without a turn the focal length trades exactly against the spread of the directions, and the
// equations are singular along it; a slight turn leaves it loose. Nothing here looks at the angle:
// the equations say what the tracks hold.
//
// Residuals are those of the undistorted image positions (the frames' own distortion removed),
// weighted as the final adjustments weigh them (Cauchy at robust_scale_px, or plain least squares
// for 0). Reads the frames' cameras and the 2-D points that observe a direction; changes nothing.
class RotationStatistics {
 public:
  struct Result {
    // False: too few observations to speak of (no frame pair shares a track). Then nothing
    // below is a figure.
    bool valid = false;
    // False when the tracks do not determine the focal length (the normal equations are
    // singular along it, or fewer observations than unknowns).
    bool determined = true;
    unsigned frames = 0;        // frames the figures come from (every one up to kMostFrames)
    unsigned observations = 0;  // of tracks seen in two of those frames or more
    unsigned tracks = 0;
    double sigma_px = 0;  // standard deviation of a residual component, pixels
    // The focal length's (the frames' mean's) standard deviation over the focal length, plain
    // and from the spread of the tracks' own shares of the gradient (which holds whatever the
    // errors within a track are).
    double focal_sd = 0;
    double focal_sd_tracks = 0;
    // The Gauss-Newton step of the focal length (the frames' mean) with every other parameter
    // free, over the focal length: Newton's step on the error's profile along it, about 0 at a
    // minimum. Only where determined.
    double focal_step = 0;
  };

  // Each track's frames are coupled with each other in the equations, so a long shot whose tracks
  // stay in view costs the square of its length: above this many frames, this many spread evenly
  // (the first and the last among them). Fewer frames only widen the deviation.
  static constexpr unsigned kMostFrames = 100;
  // Rank is decided on the equations scaled to a unit diagonal, as the free move's statistics
  // decide it: a parameter is determined when the share of its information that the parameters
  // before it leave exceeds this.
  static constexpr double kMinPivot = 1e-10;

  static Result Compute(const std::vector<SharedPtr<FeatureImage>>& frames, bool per_frame_focal,
                        double robust_scale_px);
  // The widest turn between two of the frames' cameras, degrees.
  static double WidestTurnDeg(const std::vector<SharedPtr<FeatureImage>>& frames);
};
