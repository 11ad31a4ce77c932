#pragma once

#include <vector>

#include "calib/UpdateFPoint3D.h"
#include "core/SharedPtr.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "optim/BundleAdjusterInterleave.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/BundleAdjusterSubset.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/KeyFrameSelect.h"

class FeatureImage;

// The live free-move reconstruction: strictly forward, one frame at a time. It waits for a
// key-frame pair, triangulates it, then resections each new frame against the 3-D points carried
// along its tracks, extends the points and, when its settings ask for it, bundle-adjusts a window
// of recent frames. Nothing happens after a pass: the reconstruction stays metric (known
// intrinsics, the default) or projective as its settings decide. Runs on the tracking thread; the
// point list changes only through the 3-D point updater and the base class.
class FeatureMapMoveLive : public FeatureMap {
 public:
  struct Settings {
    enum BundleUpdate : int { eAdaptivLimit = 3 };

    int m_estimationStrategy = 0;  // 2: every new frame takes its preset camera
    int m_optMethod = 3;           // 0 interleaved (subset when projective), 2..5 sparse
    int m_bundleUpdateMethod =
        5;  // 0 all, 1 fixed window, 2 longest new chain, 3 adaptive, 4/5 none
    unsigned long m_minTrackLength = 3;  // views a track needs before it is triangulated
    int m_focalMode = 0;                 // non-zero: focal length unknown (projective)
    int m_principalPointMode = 0;        // non-zero: principal point unknown (projective)
    int m_manualBundleUpdateCount = 10;  // frames of the fixed window
    long m_sparseIterations = -1;        // -1 keeps the sparse adjuster's own limit
    bool m_guidedResectioning = false;
    float m_guidedResectioningMaxDistance = 5.0f;  // pixels
  };

  struct StateMachine {
    enum State : int {
      eInitializationState = 0,  // no key-frame pair yet
      e3DProjectionState = 1,    // each new frame is resectioned against the 3-D points
      e2DProjectionState = 2,    // too little parallax: the pair search restarts further on
    };
    StateMachine() { Init(); }
    void Init() { m_state = eInitializationState; }

    int m_state;
  };

  FeatureMapMoveLive();
  ~FeatureMapMoveLive() override;

  const Settings& GetSettings() const { return m_parameter; }
  // Stored whole, without checks.
  void SetSettings(const Settings& s) { m_parameter = s; }

  // The base's Init (which throws without frame, outlier detector or estimator), then a fresh
  // reconstruction: no 3-D link survives through the first frame, the maximal standard deviation
  // follows the outlier detector, empty incremental list, state eInitializationState.
  bool Init(const SharedPtr<FeatureImage>& frame) override;
  // Fundamental-matrix consensus of the newest frame's links to the frame before (support bit 1);
  // manual points keep their links; with strategy 2 the preset becomes the frame's camera and the
  // tracks are triangulated. False (warning, nothing changed) without detector or estimator, with
  // fewer than 2 frames or fewer than 7 links.
  bool OutlierElimination() override;
  // IncrementalBundleAdjust(false) for the newest frame, then the progress report; its result.
  bool CameraEstimation() override;
  // Nothing to do after a pass: true.
  bool FinalEstimation() override { return true; }
  bool Refinement() override { return true; }
  // m_final_rmse := reprojection error of the incremental frames, pixels (1e10 without any).
  void CalcFinalRMSE() override;

  // One step of the state machine for the newest frame; final is handed to the key-frame search.
  // True when the step did its work or has nothing to do yet; false when the reconstruction
  // cannot go on with this frame (fewer than 2 frames, a rejected adjuster method, an empty
  // key-frame list or fewer than 7 points from the pair).
  bool IncrementalBundleAdjust(bool final);
  // The step in the 2-D projection state: searches a pair from the restart position to the
  // newest frame and triangulates it (no adjustment) once found.
  bool IncrementalBA_2DProjState(bool final);
  // The windowed adjustment of the bundle-update method after an added frame; a failed or stopped
  // adjustment is only logged. Always true.
  bool BundleAdjust();

  // Resections the frame at that position of the frame list from the camera of the frame before
  // it; false for the first position, otherwise CameraResectioning's result.
  bool ForwardCameraResectioning(unsigned long position, bool projective);
  // Starts the frame at start, carries the neighbour's Cartesian 3-D points along its trusted
  // links, separates agreeing links by a projection-matrix consensus and refines the camera from
  // them: pose only, or as a 3x4 projection matrix when projective. With guided resectioning,
  // tracks that ended one frame earlier are joined to tracks starting here and the refinement
  // re-runs. False for a null frame or fewer than 6 3-D-linked links (camera = start), otherwise
  // whether the last refinement succeeded.
  bool CameraResectioning(const SharedPtr<FeatureImage>& frame, const PerspectiveCamera& start,
                          bool projective, bool forward);
  // Sets camera as the frame's camera, marks the 3-D-linked links that agree with a robust
  // projection matrix (bit 64), cuts the others at this frame and fills supported with the frame's
  // points of valid 3-D points on agreeing links. The number of 3-D-linked links tested; 0 (with
  // a warning) for fewer than 2 frames, a null list or fewer than 6 such links.
  unsigned long ProjectionOutlierDetection(const SharedPtr<FeatureImage>& frame,
                                           const PerspectiveCamera& camera,
                                           ListFeaturePoint2D* supported, bool forward) const;

  // Mean squared reprojection error per image coordinate over the frames' points that observe
  // valid Cartesian 3-D points: pixels squared, or millimetres squared on the sensor when pixels
  // is false. 0 without such observations, 1e20 for an empty list. Each frame with observations
  // gets its counts and mean in its statistics record.
  static double GetMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool pixels,
                       bool verbose);
  // The square root of GetMSE.
  static double GetRMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool pixels,
                        bool verbose);

  const std::vector<SharedPtr<FeatureImage>>& GetIncrementalFImageList() const {
    return m_incrementalList;
  }
  const StateMachine& GetStateMachine() const { return m_stateMachine; }
  // The adjuster chosen by the last step; null before the first.
  const BundleAdjuster* GetBundleAdjuster() const { return m_bundleAdjuster; }
  double GetMaxStdDev() const { return m_maxStdDev; }

 protected:
  // Set-up of the adjusters at the start of a step: pose-only cameras, projective when either
  // intrinsic is unknown; m_bundleAdjuster by m_optMethod. False (warning) for a rejected method.
  bool SetUpBundleAdjuster(bool projective);
  // Runs m_bundleAdjuster on frames; a user stop is logged with stop_format and is a failure.
  bool RunBundleAdjuster(std::vector<SharedPtr<FeatureImage>>& frames, unsigned long n,
                         const char* stop_format);
  // State eInitializationState: the key-frame search and the reconstruction of the pair. True
  // when the extension is to follow; otherwise result holds the step's result.
  bool SearchAndReconstructPair(bool final, bool* result);
  // Resections and adds the frames after the first key (only the newest in e3DProjectionState).
  bool ExtendReconstruction(bool projective);
  // Frames of the adaptive window: the incremental frames from the first key of the pair found in
  // the 2-D projection state on (all of them before such a pair).
  unsigned long AdaptiveWindowLength() const;
  // Joins the frame's starting tracks to the nearest track that ended in its predecessor and
  // whose point projects within the guided distance; each join is appended to supported. The
  // number of joins; 0 also when the frame has no predecessor.
  int GuidedResectioning(const SharedPtr<FeatureImage>& frame, ListFeaturePoint2D* supported);

  // Declared before the selector, which binds to it.
  std::vector<SharedPtr<FeatureImage>> m_incrementalList;
  KeyFrameSelect m_keyFrameSelect;
  UpdateFPoint3D m_updateFPoint3D;
  Settings m_parameter;
  BundleAdjusterInterleave m_bundleAdjusterInterleave;
  BundleAdjusterSparse m_bundleAdjusterSparse;
  BundleAdjusterSubset m_bundleAdjusterSubset;
  BundleAdjuster* m_bundleAdjuster;  // one of the three, not owned
  double m_maxStdDev;                // pixels
  bool m_keyPairSpansFrames;
  unsigned long m_keyFrame1;  // frame-list positions of the next key-frame search
  unsigned long m_keyFrame2;
  StateMachine m_stateMachine;
  unsigned long m_adaptiveStartIndex;
  unsigned long m_adaptiveSkipCounter;
};
