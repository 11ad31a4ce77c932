#pragma once

#include <atomic>
#include <cstdint>

#include "core/HasSlots.h"
#include "core/SignalSlot.h"
#include "model/Scene.h"
#include "pipeline/CameraTrackingManager.h"
#include "viewer/FIFOBuffer.h"
#include "viewer/TrackingCallback.h"

namespace uic {

// The user interface's facade of the tracking engine: a tracking manager that also holds the
// user's settings, runs a tracking run on a thread of its own and passes the run's messages to
// the user interface. Used on the user-interface thread, except where a member says otherwise.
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
    std::int32_t m_interlacing = 0;  // 0 progressive, 1..4 field modes
    double m_imageAspect = 4.0 / 3.0;
    double m_sensorAspect = 4.0 / 3.0;
    std::uint32_t m_width = 0, m_height = 0;           // pixels
    double m_sensorWidth = 0.2, m_sensorHeight = 0.2;  // mm
    double m_pixelAspect = 1.0;
    double m_sensorDiagonal = 16.0;  // mm
    double m_frameRate = 25.0;       // frames per second
    bool m_anamorphic = false;
    std::int64_t m_numImages = 0;
  };

  MetaCTracker();
  // Joins a tracking thread it still holds.
  ~MetaCTracker() override;

  // Hooks of a run, called on the tracking thread: show this frame; the run's progress (0..0.99).
  virtual void SetDesiredFrame(long frame);
  virtual void SendProgressMsg(double fraction);
  // The manager's start frame, end frame and frame step.
  virtual void GetCurrentFrameRange(long* start, long* end, long* step) const;
  // Called by the tracking thread as it ends so that the queued messages get delivered.
  virtual void SendTrackingMsgItems();
  // End-of-run bookkeeping: joins the ended thread.
  virtual void TrackingFinished();
  virtual void TrackingConfigured();
  virtual void TrackingStarted();
  virtual void TrackingStopped();

  const Settings& GetSettings() const { return m_settings; }
  bool SetSettings(const Settings& settings);
  const SequenceSettings& GetSequenceSettings() const { return m_sequenceSettings; }

  // Empties the project data when the main dialog closes; frames, solutions and settings stay.
  void ClearAll();

  // A run is in progress (also read by the tracking thread).
  bool IsTracking() const { return m_running.load(); }
  bool GetTrackingFlag() const { return m_running.load(); }
  // Starts the tracking thread for the prepared passes.
  void StartTracking();
  // Asks the running thread to stop; returns at once.
  void StopTracking();
  // Stops a run and waits until its thread has ended; afterwards no thread of this tracker runs.
  void JoinTrackingThread();
  // A thread handle is held (a run is going, or one ended and was not joined yet).
  bool HasTrackingThread() const { return m_thread != nullptr; }

  // The thread function; the argument is the tracker.
  static void* TrackingThread(void* tracker);
  // Handles every queued message on the calling thread.
  static void* TrackingMsgHandler(void* tracker);

  // The 3-D view's scene: fixed objects, point cloud, cameras and the user's 3-D objects.
  const Scene& GetScene() const { return m_scene; }
  Scene& GetSceneRef() { return m_scene; }

  FIFOBuffer<MessageType>& GetMessageQueue() { return m_messages; }
  TrackingCallback& GetCallback() { return m_callback; }

  Signal2<const MetaCTracker&, MessageType> m_messageSignal;
  // Emitted with this tracker by the track-removal undo after it changed the tracks.
  Signal1<const CameraTrackingManager*> m_managerSignal;
  Signal1<double> m_progressSignal;

 private:
  TrackingCallback m_callback;
  Scene m_scene;
  std::atomic<bool> m_running{false};   // cleared by the thread at its end and by StopTracking
  std::atomic<double> m_progress{0.0};  // carried by a progress message
  void* m_thread = nullptr;             // the current or last run's thread
  FIFOBuffer<MessageType> m_messages;
  Settings m_settings;
  SequenceSettings m_sequenceSettings;
};

}  // namespace uic
