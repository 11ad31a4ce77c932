#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "model/FeatureImage.h"

// What the tracks say about an adjusted metric free-move solve, read from the normal equations of
// its bundle adjustment at the solved state (the 3-D points eliminated, the gauge fixed by the
// first camera and the scale): how closely they determine the focal length and the path, and
// whether a wider model explains them far better. The camera parameters' equations are kept
// sparse (a block for each two cameras that see a common point) and factored as the sparse
// adjustment factors them, so that the figures cost about one step of that adjustment at any
// length.
//
// Two kinds of error are allowed for. The residual's own variance treats every observation as
// independent; but the errors of one track are often alike (a tracker's drift), which makes the
// plain figures overconfident. So each figure comes twice: plain, and from the spread of the
// tracks' own shares of the gradient (the cluster sandwich of statistics), which holds whatever
// the errors within a track.
//
// A wider model is tested by its score: the decrease of the error that its first Gauss-Newton step
// promises beyond the solved model's, over the variance of that promise. For a solved model that
// fits, it is a chi-square variable with as many degrees of freedom as the wider model adds.
//
// Residuals are weighted as the final adjustments weigh them (Cauchy at robust_scale_px, or plain
// least squares for 0). Reads the frames' cameras, active 2-D points and valid Cartesian points;
// changes nothing.
class AdjustmentStatistics {
 public:
  // The focal-length model of the solve.
  enum FocalModel : int { eFixedFocal = 0, eSharedFocal = 1, ePerFrameFocal = 2 };

  // A wider model's score and its first step.
  struct Test {
    bool valid = false;
    unsigned dof = 0;          // parameters it adds
    double score = 0;          // plain
    double score_tracks = 0;   // with the tracks' errors allowed to be alike
    std::vector<double> step;  // of the added parameters
  };

  struct Result {
    bool valid = false;  // false: no observations to speak of, or not determined
    // False when the tracks do not determine the solved parameters (the normal equations are
    // singular, fewer observations than unknowns, or the cameras never moved): then the cameras
    // (list positions) that are not determined even with every other camera held, and the points
    // each sees; empty when they are only together.
    bool determined = true;
    std::vector<long> undetermined;
    std::vector<unsigned> undetermined_points;
    // 2-D points that observe valid Cartesian points seen by two cameras or more, and those
    // points. A point seen by one camera adds nothing to what the tracks say and is left out.
    unsigned observations = 0;
    unsigned points = 0;
    double sigma_px = 0;  // standard deviation of a residual component, pixels
    // Focal length (mm; the frames' mean for a focal length per frame) and its standard
    // deviation with every other parameter free, plain and from the tracks. 0 for a fixed focal
    // length.
    double focal_mm = 0;
    double focal_sd_mm = 0;
    double focal_sd_tracks_mm = 0;
    // The camera centres' deviation with every other parameter free, up to a similarity (the
    // spread left once the seven degrees of freedom of a similarity that moves all centres alike
    // are taken out, as a path is aligned before it is judged; whichever camera the solve held):
    // the largest over the checked cameras of the root of the summed variances of a centre's
    // coordinates, from the tracks, in parts of the path's length (the summed distances between
    // neighbouring centres); and the camera (list position) it is largest for.
    double centre_sd = 0;
    long centre_frame = -1;
    // Cameras whose centres were checked: every one up to kMostCentreFrames, else
    // kMostCentreFrames - kThinnestCentreFrames spread evenly (the first and the last among them)
    // and the kThinnestCentreFrames that their own observations place least well (the largest
    // spread of the centre with every other camera held and the points free, a bound below its
    // spread with all free that costs no solve); their list positions, ascending.
    unsigned centre_frames = 0;
    std::vector<long> centre_checked;
    // The Gauss-Newton step of the solved model moves the focal length (every frame's alike) by
    // this (mm): 0 at the minimum.
    double focal_step_mm = 0;
    // A focal length per frame in place of the shared one (eSharedFocal only): the step is the
    // change of each frame's focal length (mm). Above kMostFocalStretches frames, one focal length
    // per stretch of neighbouring frames, focal_stretches of them.
    Test zoom;
    unsigned focal_stretches = 0;
    // One radial distortion coefficient more: the step is the normalised k3
    // (PerspectiveCamera::SetNormalizedK3) to add to the frames' own.
    Test k3;
  };

  // Each checked centre and each stretch costs a solve with the factored equations, about what
  // the adjustment's solves cost per iteration; these bound them at any length.
  static constexpr unsigned kMostCentreFrames = 16;
  static constexpr unsigned kThinnestCentreFrames = 6;
  static constexpr unsigned kMostFocalStretches = 16;
  // Rank is decided on the equations scaled to a unit diagonal: a parameter is determined when
  // the share of its information that the parameters before it leave exceeds this. Rounding
  // leaves a singular direction a share of about 1e-16 times the condition of forming it; a
  // parameter the tracks do determine keeps far more (a camera placed by points 200 times its
  // baseline away, about 1e-6).
  static constexpr double kMinPivot = 1e-10;

  // Everything, or only the focal length's figures (its value, deviations and step; sigma_px).
  enum Figures : int { eAll = 0, eFocalOnly = 1 };

  static Result Compute(const std::vector<SharedPtr<FeatureImage>>& frames, FocalModel model,
                        double robust_scale_px, Figures figures = eAll);
  // The score a wider model with dof more parameters stays below but once in a million times when
  // the solved model fits (the chi-square quantile, closely approximated; a little above it for
  // one degree of freedom).
  static double ChanceBound(unsigned dof);
  // The error the sparse adjustment minimises over the frames (pixels squared): the sum over the
  // observations of valid Cartesian points of the (robust) squared residual; -1 without any.
  static double Cost(const std::vector<SharedPtr<FeatureImage>>& frames, double robust_scale_px);
};
