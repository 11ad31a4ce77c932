#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calib/UpdateFPoint3D.h"
#include "core/Logging.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "optim/AdjustmentStatistics.h"
#include "optim/BundleAdjusterInterleave.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/BundleAdjusterSubset.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapSphere.h"
#include "pipeline/KeyFrameSelect.h"

class FeatureImage;

// The free-move reconstruction: cameras that translate and rotate, with Cartesian 3-D points. Each
// new frame passes a fundamental-matrix consensus against the frame before it; once a key-frame
// pair has started the reconstruction every further frame is resectioned against the 3-D points
// carried along its tracks, the tracks are extended into 3-D points and the bundle-update mode
// decides what is adjusted. After the pass the frames before the pair are resectioned backwards, a
// projective reconstruction is made metric by self-calibration and re-resectioned, and the scene is
// scaled and aligned to the initial camera. Runs on the tracking thread; the point list is written
// under its write lock.
class FeatureMapMove : public FeatureMap {
 public:
  struct Parameter {
    enum Strategy : int { eIncremental = 0, eHierarchical = 1, ePreset = 2 };
    enum OptMethod : int {
      eInterleave = 0,
      eReduced = 1,
      eSparse = 2,
      eCameraSubset = 3,
      eCameraGroups = 4,
      ePointSubset = 5,
    };
    enum BundleUpdate : int {
      eUnlimited = 0,
      eManual = 1,
      eMinimal = 2,
      eAdaptivLimit = 3,
      eOnlyFinal = 4,
      eNever = 5,
      eLargeRMSE = 6,
    };
    // Codes of the focal and principal-point modes.
    enum IntrinsicMode : int { eFixed = 0, eConstant = 1, eVariable = 2 };

    float GetPrivatePrior35mmEquivalentFocalLength() const { return m_prior_focal_35mm; }
    void SetPrivatePrior35mmEquivalentFocalLength(float f) { m_prior_focal_35mm = f; }

    int m_reserved_mode = 1;        // travels with the record; no step reads it
    int m_strategy = eIncremental;  // only ePreset changes behaviour: the preset becomes the camera
    int m_optMethod = eCameraSubset;
    int m_bundle_update = eNever;
    long m_min_track_length = 3;  // observing frames a new incremental 3-D point needs
    int m_focal_mode = eConstant;
    int m_principal_mode = eFixed;
    double m_reserved_weight = 0.0;    // read by no step
    float m_reserved_ratio = 0.1f;     // read by no step
    int m_manual_bun_update = 10;      // most recent frames adjusted in the manual mode
    long m_ba_iterations = -1;         // -1 keeps the sparse adjuster's own count
    float m_large_rmse = 0.5f;         // pixels
    float m_prior_focal_35mm = -1.0f;  // mm, -1: none given
    bool m_skip_projection_outlier_detection = false;
    bool m_skip_remove_behind_camera = false;
    bool m_guided_resectioning = false;
    float m_guided_resectioning_max_dist = 5.0f;  // pixels
    bool m_use_2d_projection_state = false;
    KeyFrameSelect::Parameter m_keyframe_param;
    UpdateFPoint3D::Parameter m_update3d_param;
    long m_reserved_window = 30;        // read by no step
    float m_reserved_tolerance = 0.1f;  // read by no step
  };

  // State of the incremental reconstruction.
  struct StateMachine {
    enum State : int {
      eInitializationState = 0,  // no reconstruction yet: each new frame searches a key-frame pair
      e3DProjectionState = 1,    // each new frame is resectioned against the 3-D points
      e2DProjectionState = 2,    // no usable pair: frames may be handled as rotations
    };
    void Init() { m_state = eInitializationState; }
    // Accepts the sizes of the frame list and the incremental list; changes nothing.
    void Resize(unsigned long, unsigned long) {}

    int m_state = eInitializationState;
  };

  FeatureMapMove();
  ~FeatureMapMove() override;

  const Parameter& GetParameter() const { return m_parameter; }
  // Stores p whole; the updater and the key-frame selector get p's focal and principal-point modes
  // and its prior focal length in their own records (p keeps what the caller gave).
  void SetParameter(const Parameter& p);

  // The base's Init (which throws without frame, outlier detector or estimator), then a fresh
  // state: no 3-D point survives through the first frame's links to an earlier pass, the maximal
  // standard deviation follows the outlier detector, empty incremental list and rotation map.
  bool Init(const SharedPtr<FeatureImage>& frame) override;
  // Fundamental-matrix consensus of the newest frame's links to the frame before (support bit 1),
  // manual points keep their links; with the preset strategy the preset becomes the frame's camera
  // and the tracks are triangulated at once. False (with a warning, nothing changed) without
  // detector or estimator, with fewer than 2 frames or fewer than 7 links.
  bool OutlierElimination() override;
  // The incremental reconstruction of the newest frame (IncrementalBundleAdjust(false)), then the
  // progress report. False with fewer than 2 frames or when the step failed.
  bool CameraEstimation() override;
  // After a pass: completes a reconstruction still searching its key-frame pair, resections the
  // frames before it backwards, adjusts (unless the update mode is adaptive or never), upgrades a
  // projective reconstruction to a metric one and re-resections every camera, drops points behind
  // the cameras, scales and aligns the scene to the initial camera. True also when no 3-D
  // reconstruction could be made; false on a wrong method in refine mode, a failed
  // self-calibration or fewer than 7 points or 2 frames.
  bool FinalEstimation() override;
  // One more metric adjustment of the incremental frames with the method's adjuster, then the
  // alignment, the final error and the fit check. The adjustment's success (reaching the
  // iteration limit while the error fell is one); false without frames or points. A user stop
  // (through the callback) ends the adjustment early and gives false.
  bool Refinement() override;
  void CompleteSolveChecks() override;
  // The focal length's settling adjusts every camera in each trial (at length a minute or more
  // each): at most this many.
  static constexpr int kMostSettlingTrials = 6;
  // m_final_rmse := reprojection error of the incremental frames, pixels.
  void CalcFinalRMSE() override;
  // The frames of the frame list it placed (its incremental list): the key-frame search and a
  // failed resection leave frames in the frame list with their starting guess.
  std::vector<SharedPtr<FeatureImage>> GetSolvedFImageList() const override;

  // Replaces the incremental list by a copy (project loading); the number of frames.
  unsigned long SetIncrementalFImageList(const std::vector<SharedPtr<FeatureImage>>& frames);
  const std::vector<SharedPtr<FeatureImage>>& GetIncrementalFImageList() const {
    return m_incremental_list;
  }
  const StateMachine& GetStateMachine() const { return m_increm_bun_state; }
  unsigned long GetFirstKeyFrame() const { return m_first_keyframe; }
  unsigned long GetSecondKeyFrame() const { return m_second_keyframe; }
  bool GetInsertBeforeKeyFrame() const { return m_insert_before_keyframe; }
  const FeatureMapSphere& GetSphereMap() const { return m_fmap_sphere; }
  // The adjuster the incremental reconstruction chose last; null before its first step.
  const BundleAdjuster* GetCurrentBundleAdjuster() const { return m_current_ba; }
  const BundleAdjusterInterleave& GetBundleAdjusterInterleave() const { return m_ba_interleave; }
  const BundleAdjusterSparse& GetBundleAdjusterSparse() const { return m_ba_sparse; }
  const BundleAdjusterSubset& GetBundleAdjusterSubset() const { return m_ba_subset; }

  // One step of the incremental reconstruction for the newest frame; final: the pass has ended.
  // Without a reconstruction it searches the key-frame pair (forcing one at the end of the pass),
  // triangulates and adjusts it and processes every frame after its first key; with one, it
  // resections the newest frame, extends the points and adjusts by the update mode. False with
  // fewer than 2 frames, a wrong method, no pair or fewer than 7 points from the pair.
  bool IncrementalBundleAdjust(bool final);
  // The step while no usable pair exists: with the 2-D projection state enabled the frames up to
  // the rotational end join the rotation map and the incremental list, and during the pass a pair
  // is searched again (state 1 once found). Without the flag nothing happens; true.
  bool IncrementalBA_2DProjState(bool final);
  // The incremental adjustment of the bundle-update mode; a failed or stopped adjustment is only
  // logged. Always true.
  bool BundleAdjust();
  // Scales cameras and Cartesian points about the first frame's centre by s; s = 0 computes it so
  // that the nearer half of all depths averages five times the first focal length (mm), mirrored
  // when most observations lie behind their cameras. An undefined scale leaves the scene alone.
  void SearchAndApplyOptimalScaleFactor(std::vector<SharedPtr<FeatureImage>>& frames,
                                        ListFP3D& points, double s) const;
  double GetMaxStdDev() const { return m_max_std_dev; }
  const KeyFrameSelect& GetKeyFrameSelect() const { return m_keyframe_select; }
  const UpdateFPoint3D& GetUpdateFPoint3D() const { return m_update_fpoint3d; }

  // Resections the frame at it from the camera of the frame before it; false for the first frame
  // of the list, otherwise CameraResectioning's result.
  bool ForwardCameraResectioning(std::vector<SharedPtr<FeatureImage>>::iterator it,
                                 bool projective);
  // The mirror: from the camera of the frame after it; false for the last frame of the list.
  bool ReverseCameraResectioning(std::vector<SharedPtr<FeatureImage>>::reverse_iterator it,
                                 bool projective);
  // Carries the 3-D points along the frame's trusted links from its neighbour (the previous frame
  // when forward, else the next), cuts the tracks the projection consensus rejects, and refines the
  // camera from start: its pose only (focal length and principal point fixed) or, projective, as a
  // projection matrix. With guided resectioning on, tracks that ended in the frame before and
  // start again in this one near the projection of their point are joined and the refinement
  // re-runs. False when the frame is null or has fewer than 6 links with 3-D points, otherwise the
  // outcome of the last refinement.
  bool CameraResectioning(SharedPtr<FeatureImage>& frame, const PerspectiveCamera& start,
                          bool projective, bool forward);
  // Sets start as the frame's camera (its own distortion kept), marks the links with 3-D points
  // that agree with a projection-matrix consensus (bits 0x41), cuts the others at this frame and
  // fills resection with the frame's points of valid 3-D points on supported links. The frame's
  // projection statistics get the consensus counts. The number of links with 3-D points; 0 (with
  // a warning) for fewer than 2 frames, a null list or fewer than 6 such links.
  unsigned long ProjectionOutlierDetection(SharedPtr<FeatureImage>& frame,
                                           const PerspectiveCamera& start,
                                           ListFeaturePoint2D* resection, bool forward) const;

  // Mean squared reprojection error per image coordinate of the 2-D points of frames that observe
  // valid Cartesian 3-D points (distortion included), in pixels squared or, when in_pixels is
  // false, millimetres squared; 0 without such observations, 1e20 for an empty list. Writes each
  // frame's observation counts and mean into its statistics record (frames without Cartesian
  // observations keep theirs). Synthetic outliers are counted (verbose) and still contribute.
  static double GetMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool in_pixels,
                       bool verbose);
  // The square root of GetMSE.
  static double GetRMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool in_pixels,
                        bool verbose);

  // The model doubt of the statistics from the clauses of the wider models that count (either
  // may be empty) and how far each scores beyond chance (its tracks' score over its chance
  // bound): the one further beyond first, the zoom on a tie; "; " between them.
  static std::string ModelDoubt(const std::string& zoom, double zoom_beyond, const std::string& k3,
                                double k3_beyond);
  // Whether the word says the solve stopped short of the focal length that fits the tracks best:
  // the statistics' step matters (StepMatters) and no wider model is named (a solve refused for
  // its model is left unsettled on purpose; tracking again with the model set is the remedy).
  static bool SaysStoppedShort(const AdjustmentStatistics::Result& r, bool model_named);
  // Whether every figure of valid statistics that the word reads is a number; when one is not,
  // the word's only cause from them is FeatureMap::kFiguresNotComputed.
  static bool FiguresComputed(const AdjustmentStatistics::Result& r);
  // A wider model's test scores beyond chance (written so that a score that is not a number
  // counts).
  static bool ModelCounts(const AdjustmentStatistics::Test& t);
  // Whether a settling trial that moved the focal length by the log factor u and left the error
  // `cost` lowered it from best_cost: below it, or, for a step within kMinFocalStep (the quadratic
  // reach of the minimum, where a step's fall can drown in the rounding of the error), within
  // 1e-12 of it. A cost below 0 (no observations) never lowers it.
  static bool TrialLowers(double cost, double best_cost, double u);
  // The figures of the solve's normal equations (statistics of the incremental frames in the
  // solve's focal model): a wider model (a focal length per frame, a radial distortion) that
  // explains the tracks far better is a model doubt naming what to set, a focal length or a
  // centre the tracks leave loose a determinacy doubt giving its spread.
  void CheckFreeMoveStatistics(const AdjustmentStatistics::Result& r, std::string* model,
                               std::string* determinacy) const;
  // Statistics of a solve with one focal length whose two wider models both count: the one
  // further beyond chance fitted on a copy of the state in a bounded number of adjustment steps (a
  // focal length per frame adjusted, or the k3 its step reaches given and the cameras adjusted),
  // the other's test made invalid when it no longer counts there (kept as it is when it does); a
  // fit that does not come about is not read, and the first-order judgement stands. The state is
  // left as it was. Other statistics as they are.
  AdjustmentStatistics::Result JudgeModelsEachGivenTheOther(AdjustmentStatistics::Result r);

  // A lens the tracks were bent by. The self-calibration's cost per view (skew, principal-point
  // offset and aspect over the focal length, squared) stays far below kMaxUpgradeCost on sound
  // shots, zooms among them (it does not weigh a focal length that differs per frame); above it no
  // camera of one natural calibration fits the projective reconstruction, which bent to fit a
  // distortion the solve lacks. Its statistics then speak of the bend (a zoom, a loose focal
  // length or path), not of the shot.
  static constexpr double kMaxUpgradeCost = 0.05;
  struct BentLens {
    double upgrade_cost = 0;  // per view, without distortion
    double k3 = 0;            // normalised: the median of the pairs' best
    double spread = 0;        // the pairs' median deviation from it
    double fit_gain = 0;      // their epipolar error at the given k3 over the error at k3 (squared)
  };
  // The normalised k3 under which the epipolar geometry of pairs of the solve's frames fits their
  // shared tracks best (the radial distortion about the image centre, searched over the
  // radial-distortion field's range -0.2 to 0.2 to within 0.0005; pairs from 24 frames spread
  // over the solve, each with the farthest frame that still shares a third of its tracks; the
  // median of the pairs' best): a pair's fundamental matrix takes no distortion up, as a
  // projective reconstruction of many frames does by bending. Empty when no pair shares enough
  // tracks, or when the user stopped the run (asked between the trials; nothing is changed).
  std::optional<BentLens> LensFromFramePairs() const;
  // The lens to tell of a solve whose self-calibration costs `upgrade_cost` per view, given the
  // pairs' lens and the k3 the solve was given: the pairs' lens (with that cost) when the cost is
  // beyond kMaxUpgradeCost and the pairs agree, to within kMinDistortion, on a k3 that differs from
  // the given one by more than kMinDistortion; empty otherwise.
  static std::optional<BentLens> LensToTell(double upgrade_cost,
                                            const std::optional<BentLens>& pairs, double given);
  // The model clause of a solve bent by its lens, in the words of the distortion's clause: the k3
  // to set, or the given one to clear (a k3 that prints as 0).
  static std::string BentLensClause(const BentLens& lens, double given);
  // Judges the self-calibration's cost per view before the final estimation applies its upgrade:
  // beyond kMaxUpgradeCost (or not a number) the lens the pairs of frames find is kept to be told
  // (LensToTell); nothing otherwise.
  void JudgeUpgrade(double per_view);
  // The lens the final estimation found, when its self-calibration found no metric camera.
  const std::optional<BentLens>& GetBentLens() const { return m_bent_lens; }

 protected:
  // Joins this frame's starting tracks to tracks that ended in the frame of index - 1 whose point
  // projects within the guided distance; each join is appended to resection. The number of joins,
  // or -1 when the list has no frame of index - 1.
  long GuidedResectioningMatching(const SharedPtr<FeatureImage>& frame,
                                  ListFeaturePoint2D& resection);

  // Declared before the selector, which binds to it.
  std::vector<SharedPtr<FeatureImage>> m_incremental_list;
  KeyFrameSelect m_keyframe_select;
  UpdateFPoint3D m_update_fpoint3d;
  Parameter m_parameter;
  BundleAdjusterInterleave m_ba_interleave;
  BundleAdjusterSparse m_ba_sparse;
  BundleAdjusterSubset m_ba_subset;
  BundleAdjuster* m_current_ba;  // the incremental reconstruction's adjuster: one of the three
  double m_max_std_dev;          // pixels, from the outlier detector's threshold
  FeatureMapSphere m_fmap_sphere;
  bool m_insert_before_keyframe;
  unsigned long m_first_keyframe;  // frame-list positions
  unsigned long m_second_keyframe;
  unsigned long m_rotational_end;
  StateMachine m_increm_bun_state;
  // The final estimation left the statistics' checks to a refinement that has not run yet.
  bool m_statistics_pending = false;
  unsigned long m_adaptiv_start;
  unsigned long m_adaptiv_skip_frames_counter;

 private:
  // The limits of the statistics' doubts: a focal length whose standard deviation from the
  // tracks exceeds 1.5 % (its 95 % interval, two deviations, wider than the 3 % at which cameras
  // are plainly off); a focal length per frame that spreads by less than 2 %, or a distortion
  // that moves the image corner by less than half a percent of its radius, matters less than
  // that.
  static constexpr double kMaxFocalDeviation = 0.015;
  // And a camera centre whose deviation from the tracks exceeds half a percent of the path (two
  // deviations beyond the 1 % at which a path is plainly off).
  static constexpr double kMaxCentreDeviation = 0.005;
  static constexpr double kMinZoomSpread = 0.02;
  static constexpr double kMinDistortion = 0.005;
  // Either mode estimated: the cameras are projection matrices until the final estimation.
  bool IsProjective() const;
  // Sets up the adjusters for the incremental steps (focal length and principal point fixed,
  // projective cameras when projective) and chooses m_current_ba by the method; false (warning)
  // for a method without one.
  bool ChooseIncrementalAdjuster(bool projective);
  // The key-frame search and the reconstruction of the pair (state 0). Empty when the extension
  // step follows, otherwise the step's result.
  std::optional<bool> StartReconstruction(bool final);
  // True when the key-frame search's newest candidate scores no better with the fundamental
  // matrix than with a homography (no parallax to reconstruct from).
  bool LastCandidateFavoursHomography() const;
  // Tracks the newest frame shares with the first key, as its search candidate counted them; 0 when
  // it was not recorded (fewer than 7).
  unsigned long NewestCandidateTracks() const;
  // At the end of a pass without a chosen pair: when the pair of the first key and the newest
  // frame would be weak (fewer tracks than a reliable start needs, or explained by a homography),
  // accepts the widest sound candidate of the search (KeyFrameSelect::WidestCandidate); true when
  // one was taken. first and second are the positions of that pair, for the log.
  bool TakeWiderCandidate(long first, long second);
  // Resections and adds the frames after the first key (only the newest one in state 1), then
  // state 1.
  bool ExtendReconstruction(bool projective);
  // Resections backwards, into the front of the incremental list, the frames before the key-frame
  // search's first position that the list does not hold.
  void ReverseResectioning(bool projective);
  // The metric re-resection of every incremental frame after the self-calibration.
  void MetricResectioning();
  std::optional<BentLens> m_bent_lens;
  // Runs adjuster on frames (the subset adjuster with the sparse adjuster's record): Adjusted's
  // verdict. A user stop is logged with stop_format at level and counts as failure.
  bool RunAdjuster(BundleAdjuster* adjuster, std::vector<SharedPtr<FeatureImage>>& frames,
                   unsigned long n, logging::MessageType level, const char* stop_format);
  // Whether an adjustment that returned result did its work: it converged, or the sparse
  // adjuster only ran out of iterations while the error fell (its values are kept).
  bool Adjusted(const BundleAdjuster* adjuster, bool result) const;
  // The Gauss-Newton step of an adjusted state moves the focal length (the frames' mean for a
  // focal length per frame) farther than the tracks tell apart (its deviation) and than a user
  // could see (kMinFocalStep of it): the state is not at the error's minimum along it.
  static bool StepMatters(const AdjustmentStatistics::Result& r);
  // A tenth of a percent: far below the 3 % at which cameras are plainly off.
  static constexpr double kMinFocalStep = 0.001;
  // The final adjustments stop on the relative decrease of their error. Along the focal length of
  // a short shot, which trades against the depth of the scene, the error falls so slowly that they
  // end far from its minimum. Given the statistics of the adjusted state, this walks to that
  // minimum over the focal length (every frame's scaled alike) by Newton steps on the error's
  // profile, adjusting cameras and points with each trial held (at most kMostSettlingTrials); with
  // a focal length per frame, free adjustments follow until the focal lengths stay. Nothing for a
  // fixed focal length or a state the statistics put at the minimum; true when it changed the
  // state. A user stop (through the callback) ends it at the best so far and passes on.
  bool SettleFocalLength(const AdjustmentStatistics::Result& statistics);
  // The statistics of the incremental frames in the solve's focal model.
  AdjustmentStatistics::Result SolveStatistics(AdjustmentStatistics::Figures figures) const;
  // The checks of the incremental frames after a final estimation (refinement false) or a
  // refinement: the ties (after the final estimation only: a refinement does not change them),
  // the fit, and the statistics (those given when the caller has them of the current state up to
  // a rigid move); a refinement's replace the final estimation's only over tied frames.
  void CheckFreeMoveSolve(bool refinement,
                          const AdjustmentStatistics::Result* statistics = nullptr);
  // The model doubt of valid statistics: the clauses of the wider models that explain the tracks
  // far better and change what a user sees; empty when none does.
  std::string ModelClauses(const AdjustmentStatistics::Result& r) const;
  // The settling of the focal length from the statistics of the adjusted state, unless a wider
  // model refuses the solve (a model doubt: the user is told to track again with it set, and the
  // trials would only bend a misfit model); true when the state changed.
  bool SettleUnlessRefused(const AdjustmentStatistics::Result& statistics);
  // The determinacy clause of statistics that found the solve not determined, naming the frames
  // that are not.
  std::string UndeterminedClause(const AdjustmentStatistics::Result& r) const;
  // RMSE of the incremental frames in pixels, computed only when the log shows debug lines.
  void LogRMSE(const char* format, bool verbose);
};
