#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/BitMask.h"
#include "core/HasSlots.h"
#include "core/SharedPtr.h"
#include "core/SignalSlot.h"
#include "image/ImageList.h"
#include "model/Scene.h"
#include "pipeline/CameraTrackingManager.h"
#include "viewer/FIFOBuffer.h"
#include "viewer/TrackingCallback.h"

namespace uic {

// The user interface's facade of the tracking engine: a tracking manager that also holds the
// user's settings, runs a tracking run on a thread of its own and passes the run's messages to
// the user interface. Used on the user-interface thread, except where a member says otherwise.
// While a run is going (IsTracking) its thread owns the frames, the reconstruction and the pass
// list: the user interface changes none of them and starts no other run.
class MetaCTracker : public CameraTrackingManager, public HasSlots {
 public:
  // Messages of the tracking thread's queue and of the message signal.
  enum MessageType : int {
    eNoMessage = 0,
    eProgress = 1,
    eTrackingFinished = 2,
    eResetTracking = 3,
    eNotify = 4,
    eDataChanged = 5,
    eUpdateScene = 7,
    eSolutionRestored = 8,
  };

  // The user's tracking settings.
  struct Settings {
    bool m_refinement = true;              // camera passes end with a refinement
    bool m_outlierElimination = true;      // camera passes eliminate outliers
    std::int32_t m_motionConstraint = 0;   // 0 free move, 1 pure rotation
    std::int32_t m_focalConstraint = 1;    // 0 variable, 1 constant, 2/3 from the prior, 4 fixed
    std::int32_t m_trackingDirection = 0;  // 0 forward, 1 reverse, 2 forward then reverse
    float m_priorFocal35mm = 50.0f;        // mm, 35 mm equivalent
  };

  // The loaded sequence's settings.
  struct SequenceSettings {
    bool operator==(const SequenceSettings&) const = default;

    std::int32_t m_interlacing = 0;  // 0 progressive, 1..4 field modes
    double m_imageAspect = 4.0 / 3.0;
    double m_sensorAspect = 4.0 / 3.0;
    std::uint32_t m_width = 0, m_height = 0;           // pixels
    double m_sensorWidth = 0.2, m_sensorHeight = 0.2;  // mm
    double m_pixelAspect = 1.0;
    double m_sensorDiagonal = 16.0;  // mm
    double m_frameRate = 25.0;       // frames per second
    bool m_anamorphic = false;
    std::int64_t m_numImages = 0;  // images in the cache, after de-interlacing
  };

  using PassFunction = void (*)(MetaCTracker&);

  // One walk over the frame range and what follows it. Steps: 1, 2 and 4 extend the 2-D tracks
  // (2 also ends a frame that lost most of them), 8 outlier elimination, 16 camera estimation (the
  // per-frame steps), 32 final estimation and 64 refinement after the walk.
  struct TrackPass {
    void Clear() { *this = TrackPass(); }

    BitMask m_steps;
    bool m_reverse = false;                 // from the end frame to the start frame
    PassFunction m_preFunction = nullptr;   // before the walk
    PassFunction m_postFunction = nullptr;  // after the pass
    TrackingCallback::DisplayImageType m_displayImageType = TrackingCallback::eShowNothing;
  };

  MetaCTracker();
  // Stops a run and joins its thread, which ends after the frame it is computing. A subclass whose
  // hooks the thread calls must join in its own destructor (JoinTrackingThread).
  ~MetaCTracker() override;

  // Hooks of a run, called on the tracking thread: show this frame; the run's progress (0..0.99).
  virtual void SetDesiredFrame(long frame);
  virtual void SendProgressMsg(double fraction);
  // The run goes on past its estimate (the progress stays at 0.99): the reports past it, so that
  // work that goes on can be told from work that hangs.
  virtual void SendBeyondEstimateMsg(std::uint64_t reports);
  // The frame the run is at, when processed frames are not shown: a number for the progress, no
  // picture to decode.
  virtual void SendTrackedFrameMsg(long frame);
  // The manager's start frame, end frame and frame step.
  virtual void GetCurrentFrameRange(long* start, long* end, long* step) const;
  // Called by the tracking thread as it ends so that the queued messages get delivered.
  virtual void SendTrackingMsgItems();
  // End-of-run bookkeeping: statistics in the log, the range and the scene refreshed, the ended
  // thread joined (unless called on that thread).
  virtual void TrackingFinished();
  virtual void TrackingConfigured();
  // Called by the run operations just before the thread starts; the pass list is final.
  virtual void TrackingStarted();
  virtual void TrackingStopped();

  const Settings& GetSettings() const { return m_settings; }
  bool SetSettings(const Settings& settings);
  const SequenceSettings& GetSequenceSettings() const { return m_sequenceSettings; }
  // Applies the record field by field (see the class comment of the fields) and emits
  // eDataChanged in every case; true when anything changed. A new interlacing rebuilds the frames
  // and drops all tracking data and the undo stack; an interlacing outside 0..4 is refused
  // (warning) and the stored one kept.
  bool SetSequenceSettings(const SequenceSettings& settings);
  // Derives the record from the first frame and its resolution's format; nothing without frames.
  void UpdateSequenceSettings();

  // Loads the images of the list as the new sequence and drops all tracking data and the undo
  // stack. 0; 1 for a null or empty list; the manager's code when it refuses the list (nothing
  // changed then).
  long SetSequence(const SharedPtr<ImageList>& list);

  // The 3-D view's scene: fixed objects, point cloud, cameras and the user's 3-D objects.
  const Scene& GetScene() const { return m_scene; }
  Scene& GetSceneRef() { return m_scene; }
  // Refreshes the scene from this tracker.
  void UpdateScene();

  // Empties the project data when the main dialog closes; frames, solutions and settings stay.
  void ClearAll();
  // For a project or sequence that replaces this one: stops a run, drops the tracking data as
  // ResetTrackingData does, and puts everything else a run reads back as a new tracker has it:
  // the pool's algorithms and the reconstructions made anew (nothing an earlier run, undo or
  // setting left in them stays), default settings and sequence settings, a progressive image cache
  // and an empty pass list and message queue. The frames stay for the caller to replace.
  void RenewEngine();

  // Prepares the tracking pool for the passes in the list: strategies of the motion constraint,
  // the map's collaborators and, for a run that does more than refine, fresh cameras with the
  // focal constraint's prior. Without a current feature map nothing happens (warning).
  void ConfigureTracking();
  // Makes the pool's reconstruction of the motion constraint the current map, with the sample
  // calculator and guided matcher of that motion. A run does it before its reset, so that the
  // reset empties the map the run fills (a map left full would add its old frames to the run's).
  // Without a current feature map nothing happens; false, with a warning, when there is no current
  // map afterwards.
  bool SelectFeatureMap();
  // After a stopped run: a fresh correlator as the map's template.
  void ResetTracking();
  // Removes every track of at most `length` frames, undoably, and emits eDataChanged.
  void SetMinFeatureTrackLength(unsigned length);

  // After a run has ended, on the GUI thread: the run's own undo step (not whichever is newest: an
  // Undo may come between the run's end and this call) keeps only what the run changed, and is
  // dropped, as a refusal the stack reports with its change signal, when it still does not fit the
  // undo limit. Nothing when the run pushed no step or the step is gone or undone. A run that
  // leaves fewer solved frames than the solve it started on keeps its step whatever its size
  // (older steps go first): its undo is the one way back to that solve.
  void SettleRunUndo();
  // The last run was stopped (by the user or a load); read after its thread was joined.
  bool WasStopped() const { return m_callback.HasBeenStopped(); }
  // The last run's final estimation ran while it was being stopped: the adjustment of its cameras
  // ended before it had converged. Read after the join.
  bool FinalEstimationCutShort() const { return m_finalEstimationCut.load(); }
  // A run is in progress (also read by the tracking thread).
  bool IsTracking() const { return m_running.load(); }
  bool GetTrackingFlag() const { return m_running.load(); }
  // The one test of everything that must wait for a run, on the GUI thread: a run works from its
  // start until its thread is joined. A stopped run's thread clears the flag at once but finishes
  // its pass (the final estimation, up to a second or more) before it ends.
  // Until the join the GUI thread has no claim on what the run wrote.
  bool RunWorks() const { return m_running.load() || m_thread != nullptr; }

  // The runs: each builds its passes, pushes its undo step (one undo brings back the tracking
  // state from before the run), resets the tracking data the passes rebuild, configures the pool
  // and starts the thread. Every run but the refinement starts on an emptied undo stack and in a
  // fresh reconstruction. Refused (warning) while a run is in progress.
  void TrackFPoints2D();
  void TrackCamera();
  void Refinement();
  void TrackAll();
  // The frame range of the next run (frames, within the sequence): set on the manager by that
  // run after its undo step recorded the range before it.
  void SetRunRange(long start, long end);
  // Starts the tracking thread for the passes in the list; a run that does more than refine
  // clears the undo stack first. A thread that cannot be created ends the run at once.
  void StartTracking();
  // Asks the running thread to stop; returns at once. The thread finishes its pass (final
  // estimation included, refinement skipped).
  void StopTracking();
  // Stops a run and waits until its thread has ended; afterwards no thread of this tracker runs.
  void JoinTrackingThread();
  // A thread handle is held (a run is going, or one ended and was not joined yet).
  bool HasTrackingThread() const { return m_thread != nullptr; }

  // The thread function; the argument is the tracker.
  static void* TrackingThread(void* tracker);
  // Handles every queued message on the calling thread.
  static void* TrackingMsgHandler(void* tracker);

  // The passes of the next or current run.
  const std::vector<TrackPass>& GetPasses() const { return m_passes; }
  FIFOBuffer<MessageType>& GetMessageQueue() { return m_messages; }
  TrackingCallback& GetCallback() { return m_callback; }

  Signal2<const MetaCTracker&, MessageType> m_messageSignal;
  // Emitted with this tracker by the track-removal undo after it changed the tracks.
  Signal1<const CameraTrackingManager*> m_managerSignal;
  Signal1<double> m_progressSignal;

 private:
  // The pool's reconstruction of each kind and a spare one of each, which runs alternate with so
  // that an undo step owns the one it restores.
  void PairReconstructions();
  // Empties the pass list for a new run after joining an ended thread; false (warning) while a
  // run is in progress.
  bool BeginRun(const char* caller);
  bool IsNewRun() const;
  // The frames the current reconstruction solved; 0 without one.
  std::size_t SolvedFrameCount() const;
  // The common start of the runs (see TrackCamera); `reset` is the mask of what the passes
  // rebuild, `rebuilds` false for a refinement.
  void StartRun(unsigned reset, bool rebuilds);
  // When the current reconstruction is the pool's free-move or rotation one and holds frames or
  // points, makes the other reconstruction of that kind current, emptied, with its settings.
  void RenewFeatureMap();
  // Drops the undo steps, the scene's objects, the feature points and every reconstruction of
  // both kinds (a new sequence or field layout, the dialog closing).
  void ResetTrackingData();
  void LaunchThread();
  // The thread's work: the checks, then the passes.
  void RunPasses();
  // Walks the frames of one pass; true when it ended because the run was stopped.
  bool WalkFrames(const TrackPass& pass, long start, long end, long step);
  void SetFrameLock(long index, bool locked, const char* missing_format);

  TrackingCallback m_callback;
  Scene m_scene;
  std::vector<TrackPass> m_passes;
  std::atomic<bool> m_running{false};   // cleared by the thread at its end and by StopTracking
  std::atomic<double> m_progress{0.0};  // carried by a progress message
  void* m_thread = nullptr;             // the current or last run's thread
  FIFOBuffer<MessageType> m_messages;
  Settings m_settings;
  SequenceSettings m_sequenceSettings;
  std::optional<std::pair<long, long>> m_runRange;  // of the next run
  std::optional<std::uint64_t> m_runUndoStep;       // the stack's push count after the run's push
  std::size_t m_runSolvedBefore = 0;  // solved frames of the reconstruction the run started on
  std::atomic<bool> m_finalEstimationCut{false};
  // Two reconstructions of each kind: the one of the pool's slot and the other, which a run takes
  // when the slot's holds a result.
  SharedPtr<FeatureMapMove> m_moveMaps[2];
  SharedPtr<FeatureMapSphere> m_sphereMaps[2];
};

// Pass functions of the two-way runs (run on the tracking thread).
// Tags the first point of every track and turns the correlator to track only those, backwards.
void pre_manual_fp_track_reverse(MetaCTracker& tracker);
// Undoes what pre_manual_fp_track_reverse set up.
void post_manual_fp_track_reset(MetaCTracker& tracker);
// Drops the 3-D part of the finished 2-D run so the camera pass starts from its tracks.
void pre_track_camera(MetaCTracker& tracker);

}  // namespace uic
