#pragma once

#include <cstdint>
#include <vector>

#include "calib/CameraEstimatorRadDistHMatrix.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "optim/RotationStatistics.h"
#include "pipeline/FeatureMap.h"

class CameraEstimator;
class FeatureMapper;

// The reconstruction of a camera that only turns about its projection centre and may zoom. Without
// parallax no depth exists: every track becomes a direction (a spherical FeaturePoint3D of azimuth,
// elevation and a display radius) seen from the common centre, and the frames differ by pan, tilt,
// roll and zoom. The focal length, and on request the radial distortion, come from a key frame that
// has turned far enough from the first frame.
//
// Runs on the tracking thread. New directions are appended and existing ones changed under the
// point list's write lock; the 3-D view reads them under the read lock. Frame cameras change
// without a lock of their own.
class FeatureMapSphere : public FeatureMap {
 public:
  struct Parameter {
    // How the points of a new frame inherit the directions of their predecessors.
    enum LinkUpdate3d : int {
      eNone = 0,       // never: every frame's supported links start new directions
      eSupported = 1,  // through every link with rotation or F support
      eAll = 2,        // as eSupported, with a warning that outliers are no longer linked
    };

    explicit Parameter(LinkUpdate3d link = eSupported) : m_link_update_3d(link) {}

    LinkUpdate3d m_link_update_3d;
    int m_optMethod = 3;           // final adjustment: 0 interleaved, 2 and 3 sparse, other none
    bool m_estimate_focal = true;  // false: every frame's camera is estimated during the pass
    // With m_estimate_focal: the sparse adjustments fit one focal length shared by all frames
    // (a lens that does not zoom) instead of one per frame.
    bool m_constant_focal = false;
    // The user gave the focal length (the frames start with it): held as given, neither taken
    // from a key frame nor adjusted, and not judged as measured.
    bool m_focal_given = false;
    // With one focal length estimated: walk it to the error's minimum after each sparse
    // adjustment (SettleFocal); false leaves it where the adjustment stopped.
    bool m_settle_focal = true;
    bool m_estimate_principal_point = false;
    bool m_estimate_rotation_axes_offset = false;  // also test the links against an F matrix
    CameraEstimatorRadDistHMatrix::Parameter m_rad_dist_parameter;  // k3/k5 flags switch it on
    double m_min_displacement = 5.0;   // pixels, a key frame needs more mean displacement
    double m_min_support_ratio = 0.5;  // a key frame needs more common supported tracks
    bool m_final_bundle_adjust = false;
    bool m_final_rad_dist = false;        // re-estimate each frame's distortion from directions
    double m_point3d_distance = 10000.0;  // mm, distance of the Cartesian conversion
    int64_t m_bundle_iterations = -1;     // -1 keeps the optimiser's own count
  };

  // A candidate or chosen key frame: the first frame of the map and a later frame, joined by new
  // correspondences between the two points of each common direction.
  struct KeyFrame {
    SharedPtr<FeatureImage> m_first_image;
    SharedPtr<FeatureImage> m_second_image;
    std::vector<SharedPtr<FeatureCorrespondence>> m_correspondences;  // not linked into points
    double m_mean_displacement = 0.0;                                 // pixels
    double m_support_ratio = 0.0;  // correspondences / rotation-supported directions of the frame
  };

  // Distance rule of ConvertFPoint2DToCartesian; d = m_point3d_distance, f = the first camera's
  // focal length. Other values keep the radius.
  enum Spherical2CartesianMode : int {
    eFixedDistance = 0,            // d
    eDistantUnsupported = 1,       // kept with rotation support, else 100 f
    eParallaxAtDistance = 2,       // d with F support and no rotation support, else kept
    eParallaxNearRotationFar = 3,  // 2 d with rotation support, else 0.5 d with F support
    eFocalMultiple = 4,            // 5 f
  };

  // Empty key-frame list, parameters with eSupported, then ClearAll.
  FeatureMapSphere();
  ~FeatureMapSphere() override;

  // Base ClearAll, key frames and maximum displacement gone, final RMSE 1e16.
  virtual void ClearAll();
  // Copied whole, without any check.
  void SetParameter(const Parameter& parameter) { m_parameter = parameter; }
  const Parameter& GetParameter() const { return m_parameter; }

  // Marks the links from the previous to the current frame: bits 1 and 32 by the homography test
  // (manual points keep 32), and with the axes-offset flag bit 64 by a fundamental-matrix test.
  // False with a warning for fewer than 2 frames.
  bool OutlierElimination() override;
  // Links directions into the current frame and, unless the focal length is to be estimated,
  // estimates its camera. False with a warning for fewer than 2 frames.
  bool CameraEstimation() override;
  // EstimateCamera of the current frame.
  virtual bool EstimateParameter();

  // Creates directions for the previous frame's points that lack one and passes them along the
  // rotation- or F-supported links into frame. False for the first frame (silently), a missing
  // previous frame or a link without points (links visited so far keep their changes).
  bool Update3DLinks(const SharedPtr<FeatureImage>& frame);
  // (Re)computes the direction of point through camera (its distortion included). A new direction
  // is appended to the map; an existing one changes only position and type, in place.
  void SetFeature3D(const SharedPtr<FeaturePoint2D>& point, const PerspectiveCamera* camera);
  // Renews the directions of the rotation-supported tracks that begin in frame; always true.
  bool Update3DFeaturePoints(const SharedPtr<FeatureImage>& frame);

  // Camera of frame from its predecessor's over the rotation-supported links, after an optional
  // distortion fit; frame's statistics get the fit's MSE (pixels^2). True when the camera
  // estimator succeeded; false for the first frame (silently) and on failure (never throws).
  bool EstimateCamera(const SharedPtr<FeatureImage>& frame);
  // Appends to the key-frame list every frame whose mean displacement from the first frame beats
  // every earlier candidate and both thresholds; true when the list is not empty.
  bool SearchKeyFrame();
  // Focal length of the first frame (and, on request, the distortion of both key frames) from the
  // last key frame. True when the focal estimation succeeded; never throws.
  bool EstimateIntrinsic();

  // Cameras (key frame, focal length, every frame in order), directions, optional distortion and
  // bundle adjustment, then the final RMSE and the fit check (a failed adjustment or tracks that
  // a turning camera does not explain become doubts of the solve).
  bool FinalEstimation() override;
  // Sparse rotation-only bundle adjustment with progress and user stop; final RMSE and the fit
  // check. True when the adjustment converged or only reached its iteration limit while the
  // error fell.
  bool Refinement() override;
  // Final RMSE over all frames, pixels.
  void CalcFinalRMSE() override;

  // The fit check of the frames, over the directions and over whole tracks: a median distance
  // far above the tracks' own error means the camera did not only turn.
  void CheckRotationFit();
  // Median distance, pixels, between each later point of a track through frames and the
  // projection of the direction of its first point, following every link whatever its support;
  // -1 without a track of two points or more.
  static double MedianWholeTrackDistance(const std::vector<SharedPtr<FeatureImage>>& frames);

  // How the tracks tie a frame to the frames before it: of the tracks established before its
  // predecessor P (a rotation-supported link into P) that reach the frame, how many the rotation
  // test kept; every track of P counts when none of those reaches the frame (P is the first
  // frame, or its established tracks all ended in it).
  struct Tie {
    unsigned long carried = 0;
    unsigned long kept = 0;
  };
  // The fewest kept tracks that tie a frame: twice the four links the homography test samples.
  static constexpr unsigned long kMinTieTracks = 8;
  // The tie of each frame of frames to the one before it (the first frame's is empty).
  static std::vector<Tie> CountTies(const std::vector<SharedPtr<FeatureImage>>& frames);
  // Tied: at least kMinTieTracks kept, and more than half of those carried. A turning camera
  // moves every well tracked point alike, so a test that rejects most of the tracks that go on
  // found its rotation elsewhere (in tracks that began in P, which nothing checks yet).
  static bool IsTied(const Tie& tie);
  // The break doubt of the frame list: names the first stretch of frames that are not tied to
  // those before them, and counts the others; cleared when every frame is tied.
  void CheckBreaks();

  // What the widest pair of frames says of the model: the first frame and the later frame, among
  // those sharing KeyFrameSelect::kMinReliableTracks whole tracks with it (every link followed,
  // whatever its support), whose shared points moved farthest (median). Misfits are in units of
  // what the tracks' own noise leaves (1 for a model that explains them), medians, with the
  // noise from a fundamental matrix (a camera that moved through a still scene explains any
  // rigid scene).
  struct ModelEvidence {
    long first = -1, second = -1;  // list positions; -1: no pair shares enough tracks
    const FeatureImage* frames[2] = {nullptr, nullptr};  // the pair, to know it again; not owned
    unsigned long tracks = 0;
    double sigma_px = 0.0;           // the tracks' own standard deviation
    double turn_px = 0.0;            // median distance the solved cameras leave (TurnDistance)
    double homography_misfit = 0.0;  // any homography of the pair, refitted
    double lens_misfit = 0.0;        // the same with one k3 for both frames
    double k3_score = 0.0;           // the error k3 takes away, in noise variances (1 for no gain)
    double k3 = 0.0;                 // normalised, of that refit
    double moved_misfit = 0.0;       // the fundamental matrix over the tracks of that refit
    // A median distance the turning cameras leave, in units of what the noise leaves.
    double TurnMisfit(double turn_distance_px) const;
  };
  // `sigma_px`: the standard deviation the robust fits start from.
  static ModelEvidence WeighModels(const std::vector<SharedPtr<FeatureImage>>& frames,
                                   double sigma_px);
  // Median distance, pixels, of the pair's whole tracks in its second frame from where the solved
  // cameras put the direction of their first point; -1 without a pair.
  static double TurnDistance(const std::vector<SharedPtr<FeatureImage>>& frames,
                             const ModelEvidence& pair);
  // Misfits (TurnMisfit) above this are far more than the tracks' noise leaves: a sound turn
  // leaves about 1, 2 at most measured.
  static constexpr double kMaxTurnMisfit = 3.0;
  // A k3 beyond the distortion field's range is no lens's: such a refit absorbs something else.
  static constexpr double kMaxNormalizedK3 = 0.2;
  // Whether the lens explains the pair's tracks: one k3 takes away at least one noise variance a
  // track (where one parameter takes one in all), lies within the field's range, and leaves the
  // tracks near their noise: at most kMaxTurnMisfit times as far as a camera that moved does.
  // A k3 also takes away part of a moved camera's parallax, and then leaves the rest.
  // The variance a track counts in is the larger of the moved camera's and the one the turn with
  // k3 leaves: on a pan of a few pixels the fundamental matrix bends to the tracker's errors (pans
  // of 0.08 and 0.09 degrees, no distortion: the homography left 1.9 and 1.8 of its noise, and a k3
  // of -0.17 and -0.13 was named).
  static bool LensExplains(const ModelEvidence& evidence);
  // The model doubt, from the widest tied pair, naming first the model that explains the tracks
  // best: a lens distortion that explains them (LensExplains), a camera that moved where cameras
  // that only turn and zoom (the final estimation's chain) leave them far off and the lens does
  // not explain that, or one focal length for all frames (the adjustment's) where the chain
  // fits. The lens and the focal length may both be named, the one that leaves the tracks nearer
  // first.
  void CheckModel();
  // How the lens's and the focal length's clauses begin.
  static constexpr const char* kLensHead = "the lens distorts";
  static constexpr const char* kFocalChangesHead = "the focal length changes over the shot";
  // Whether a model doubt names a lens or a focal length that changes (either first): a camera
  // model wider than the solve's that explains the tracks, and with them the fit check's misfit.
  static bool ExplainsMisfit(const std::string& model_doubt);
  // The model doubt of the widest tied pair's evidence, now_px its turn distance on the cameras
  // as they are (TurnDistance), a and b its frames' indices; fit_named: the fit check already
  // named the free-move motion. Empty when the model fits; FeatureMap::kFiguresNotComputed when a
  // figure is not a number.
  static std::string ModelWord(const ModelEvidence& e, double now_px, long a, long b,
                               bool fit_named);
  // The model doubt from the lens's and the focal length's clauses (either may be empty) and
  // their misfits in noise units (a turn with the lens's k3; the chain's turns and zooms): the
  // one that leaves the tracks nearer first, the lens on a tie; "; " between them.
  static std::string ModelDoubt(const std::string& lens, double lens_misfit,
                                const std::string& focal, double chain_misfit);

  // Walks the one focal length the adjustments estimate to the error's minimum along it: an
  // adjustment with the focal length free crawls along a loose focal length and stops at its
  // iteration limit short of the minimum, where no figure of it holds. Newton's steps on the
  // error's profile (RotationStatistics::focal_step): first on the figures alone, every direction
  // turned to keep its projection (no adjustment), while the step left shrinks; then trials
  // adjusted with the focal length held at the refinement's own tolerance, the first at the
  // figures' minimum, each taken only when it lowers the error or leaves a shorter step
  // (NextWalkMove), until a step would move the focal length by less than kSettledShare of its
  // deviation (or a step that short does not lower the error). Each adjustment solves for every
  // frame at once, which on a pan whose tracks see every frame costs as much as the refinement's
  // own: the figures cut them to one or two. False when the walk ended short of that; true when
  // settled or there was nothing to settle (a focal length per frame, given, not determined, or
  // m_settle_focal off).
  bool SettleFocal();
  // A focal length whose remaining step is within this share of its deviation is at its minimum.
  static constexpr double kSettledShare = 0.5;
  static constexpr int kMostSettlingTrials = 8;
  // Whether a step of the focal length (relative) matters beside r's deviation: more than
  // kSettledShare of it, and more than kSettledStep; a figure that is not a number matters.
  static bool FocalStepMatters(const RotationStatistics::Result& r, double step);
  static constexpr double kSettledStep = 1e-7;
  // Whether the walk takes a trial (its error `cost` [pel], and the figures at it) over the state
  // it left (its error `best`, and its figures): a lower error, or the focal length's minimum
  // nearer by the step left. The adjustment with the focal length held stops within its own
  // precision of the error's floor, and on a slight pan of clean tracks that can exceed the whole
  // depth of the focal length's profile: a trial nearer the minimum then ends with a higher
  // error than the state it left (a 191-frame pan of 0.21 degrees through a 193 mm lens, 0.02 pel
  // of tracking noise: 0.027780 pel 2.5 % nearer, 0.027765 pel at the start).
  static bool TrialTaken(double best, double cost, const RotationStatistics::Result& left,
                         const RotationStatistics::Result& trial);
  // The walk's next trial from a state's figures: Newton's step (RotationStatistics::focal_step)
  // as a log focal-length factor, at most kLongestSettlingStep either way.
  static double SettlingStep(const RotationStatistics::Result& r);
  static constexpr double kLongestSettlingStep = 0.25;
  // What the walk does after a trial of `step` (log focal length) from the state it left (its
  // error `best`, its figures `left`), the trial's error `cost` and figures `trial`.
  struct WalkMove {
    bool taken = false;    // the trial's state is kept (TrialTaken)
    bool settled = false;  // the walk ends at the minimum
    bool ends = false;     // the walk ends, settled or not
    double step = 0;       // the next trial's step, when the walk goes on
  };
  // A trial taken ends the walk settled when its own step no longer matters (FocalStepMatters),
  // unsettled when its figures do not determine the focal length, and goes on by its own step
  // otherwise; a trial refused ends it settled when the step tried did not matter, and goes on
  // by half the step otherwise (the minimum lies nearer).
  static WalkMove NextWalkMove(double best, double cost, const RotationStatistics::Result& left,
                               const RotationStatistics::Result& trial, double step);
  // The determinacy doubt of a focal length the walk left short of its minimum: no figure.
  static std::string UnsettledFocalClause(double turn_deg);

  // The determinacy doubt of the focal length the solve estimated: what the tracks leave of it
  // (RotationStatistics), beside the widest turn between two frames. Nothing when the user gave
  // the focal length, or when the fit or the model check found the model wrong.
  void CheckFocal();
  // A focal length whose standard deviation from the tracks exceeds this is loose: its 95 %
  // interval (two deviations) is wider than the 3 % at which cameras are plainly off.
  static constexpr double kMaxFocalDeviation = 0.015;
  // The determinacy doubt of the statistics (per_frame: a focal length per frame, judged by the
  // frames' mean) and the widest turn in degrees; empty when the tracks determine the focal
  // length within kMaxFocalDeviation, FeatureMap::kFiguresNotComputed for a figure that is not a
  // number.
  static std::string FocalClause(const RotationStatistics::Result& r, double turn_deg,
                                 bool per_frame);

  // Turns the supported directions of the frames into Cartesian points at the mode's distance from
  // the first camera's centre, each point once. False only for an empty frame list.
  bool ConvertFPoint2DToCartesian(Spherical2CartesianMode mode);

  const std::vector<KeyFrame>& GetKeyFrameList() const { return m_keyframe_list; }
  double GetMaxDisplacement() const { return m_max_displacement; }

 private:
  // SetFeature3D through a mapper built once for all points seen by one camera.
  void SetFeature3D(const SharedPtr<FeaturePoint2D>& point, const FeatureMapper& mapper);
  // True with at least two frames; otherwise warning (a format taking the count) and false.
  bool HasTwoFImages(const char* warning) const;
  // The frame before frame in the list; empty for the first frame or one not in the list.
  SharedPtr<FeatureImage> GetPreviousFImage(const SharedPtr<FeatureImage>& frame) const;

  // The figures of the focal length are read at a minimum only (SettleFocal's word).
  bool m_focal_settled = true;
  // The figures SettleFocal read at the state it left, for CheckFocal; taken once.
  RotationStatistics::Result m_settled_figures;
  bool m_settled_figures_taken = true;
  ModelEvidence m_chain_evidence;  // of the cameras the final estimation chained, before adjusting
  std::vector<KeyFrame> m_keyframe_list;  // in order of growing displacement
  double m_max_displacement;              // pixels, largest candidate mean since ClearAll
  Parameter m_parameter;
};

// Logs (notice) frame's pan, tilt, roll and zoom relative to reference in a banner, with the
// estimator's RMSE when one is given.
void print_ptrz(const PerspectiveCamera& reference, const FeatureImage& frame,
                const CameraEstimator* estimator);
// Logs (debug) every frame's absolute pan, tilt, roll, focal length and principal point.
void print_camera_list(const std::vector<SharedPtr<FeatureImage>>& frames);
