#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/RWSpinLock.h"
#include "core/SharedPtr.h"
#include "core/SignalSlot.h"
#include "image/ImageCache.h"
#include "image/ImageList.h"
#include "image/RadialDistortionParameters.h"
#include "model/FeatureImage.h"
#include "model/FeatureTrack.h"
#include "model/PerspectiveCamera.h"
#include "model/Solution.h"
#include "model/VertexObjectPool.h"
#include "pipeline/CameraTrackingPool.h"
#include "pipeline/FeatureMap.h"

class Statistic;

// The tracking engine of one project: the frames of the loaded sequence, the image cache that
// decodes them, the initial camera, the stored solutions and the pool whose current reconstruction
// is being built.
class CameraTrackingManager {
 public:
  // Which of each frame's point lists every list operation sees.
  enum ActivFeaturePointListIndex : unsigned int {
    eAllFeaturePoints = 0,
    eBaseFeaturePoints = 1,          // base features outside moving-object masks
    eOtherFeaturePoints = 2,         // the other points outside such masks
    eMovingObjectFeaturePoints = 3,  // points inside masks of the first moving-object property
  };
  // Why the engine is asked to return to its initial state.
  enum InitStateReason : int {
    eInitStateNone = 0,
    eInitStateForced = 1,
    eInitStateLostFeatures = 3
  };
  // Which 2-D points SetFPoint2DBitMask changes.
  enum FPoint2DType : long { eFPoint2DAnyBit = 0, eFPoint2DTrackStart = 1, eFPoint2DTrackEnd = 2 };
  // Which tracks GetFeatureTrackLengthStats measures.
  enum TrackLengthStatsType : int {
    eAll2DFeatures = 0,  // every track of two points or more
    eWith3DPoints = 1,   // the tracks whose first point sees a valid 3-D point
  };

  // No frames, list index 0, visualisation mode 1, no active solution; an image cache for 100
  // progressive frames.
  CameraTrackingManager();
  CameraTrackingManager(const CameraTrackingManager&) = delete;
  CameraTrackingManager& operator=(const CameraTrackingManager&) = delete;
  virtual ~CameraTrackingManager();

  ActivFeaturePointListIndex GetActiveFeaturePointListIndex() const { return m_active_fpoint_list; }
  // Changes the list of every frame at once.
  void SetActiveFeaturePointList(ActivFeaturePointListIndex index) { m_active_fpoint_list = index; }

  // Holds the manager's tracking lock for its lifetime: the tracking thread as writer while it
  // changes the frames' tracking results (links, their support, 3-D links, cameras, the active
  // list), the viewers as readers while they draw them.
  // A reader waits out a frame's step, but not a long write (a final estimation or refinement can
  // take minutes, and the GUI thread must stay free to stop it): then it goes without the lock,
  // and Held() is false.
  class TrackingReadGuard {
   public:
    explicit TrackingReadGuard(const CameraTrackingManager& m)
        : m_lock(m.m_tracking_lock), m_held(m_lock.ReadLockUnless(m.m_long_write)) {}
    ~TrackingReadGuard() {
      if (m_held) m_lock.ReadUnlock();
    }
    bool Held() const { return m_held; }
    TrackingReadGuard(const TrackingReadGuard&) = delete;
    TrackingReadGuard& operator=(const TrackingReadGuard&) = delete;

   private:
    const js::RWSpinLock& m_lock;
    const bool m_held;
  };
  // long_write: readers do not wait for this one.
  class TrackingWriteGuard {
   public:
    explicit TrackingWriteGuard(const CameraTrackingManager& m, bool long_write = false)
        : m_manager(m), m_long(long_write) {
      m.m_tracking_lock.WriteLock();
      if (m_long) __atomic_store_n(&m.m_long_write, true, __ATOMIC_RELEASE);
    }
    ~TrackingWriteGuard() {
      if (m_long) __atomic_store_n(&m_manager.m_long_write, false, __ATOMIC_RELEASE);
      m_manager.m_tracking_lock.WriteUnlock();
    }
    TrackingWriteGuard(const TrackingWriteGuard&) = delete;
    TrackingWriteGuard& operator=(const TrackingWriteGuard&) = delete;

   private:
    const CameraTrackingManager& m_manager;
    const bool m_long;
  };

  // The pool's current reconstruction; may be empty.
  SharedPtr<FeatureMap> GetFeatureMap() const { return m_pool.GetFMap(); }
  // Makes map the pool's current reconstruction and gives it this manager as its owner.
  void SetFeatureMap(const SharedPtr<FeatureMap>& map);
  const CameraTrackingPool& GetCameraTrackingPool() const { return m_pool; }
  CameraTrackingPool& GetCameraTrackingPoolRef() { return m_pool; }
  const ImageCache& GetImageCache() const { return m_image_cache; }
  ImageCache& GetImageCache() { return m_image_cache; }

  const std::vector<SharedPtr<FeatureImage>>& GetFeatureImageList() const { return m_fimage_list; }
  int GetNumImages() const { return static_cast<int>(m_fimage_list.size()); }
  // The frame at list index i; a bad index is logged and gives an empty pointer.
  const SharedPtr<FeatureImage>& GetFeatureImageFromListIndex(int i) const;
  // The frame of image index i (list index i - offset); a bad index is logged, empty pointer.
  const SharedPtr<FeatureImage>& GetFeatureImageFromImageIndex(int i) const;
  // Image index = list index + this offset; non-zero only after ShiftFeatureImageList.
  long GetFeatureImageOffset() const { return m_fimage_offset; }
  void ResetFeatureImageOffset() { m_fimage_offset = 0; }
  // Builds one frame per image of list (null or empty: the list the cache already holds), with
  // cameras from a fresh initial camera and the range over all frames. 0, the cache's error code
  // (nothing changed) or 6 when frames were kept from before.
  long SetImageFileList(const SharedPtr<ImageList>& list);
  // Moves the frame window k frames on, reusing the frame objects emptied at the end of the list;
  // image indices keep addressing the same images.
  void ShiftFeatureImageList(unsigned long k);
  // Flags OR-ed into every frame SetImageFileList creates.
  void SetDefaultFrameFlags(BitMask flags) { m_default_frame_flags = flags; }
  // The radial distortion of frame i's camera; out stays unchanged for a bad index.
  void GetRadDistPara(RadialDistortionParameters* out, unsigned long i) const;
  // Sets the frame's index to the number of frames, appends it; the new number of frames.
  int AddFImage(const SharedPtr<FeatureImage>& frame);
  // Rebuilds the image cache's list from the frames' file names and file indices (every second
  // frame when the cache makes two images of each entry) and renumbers the frames 0, 1, ...; 0,
  // also without frames, or -1 (frames unchanged) when the cache refuses the list.
  long UpdateImageCache();

  // The tracked range, list indices, inclusive, and the step between tracked frames. A negative
  // start or end is ignored; the step is stored as given.
  long GetStartFrame() const { return m_start_frame; }
  long GetEndFrame() const { return m_end_frame; }
  long GetFrameStep() const { return m_frame_step; }
  void SetStartFrame(long frame);
  void SetEndFrame(long frame);
  void SetFrameStep(long step) { m_frame_step = step; }

  // The folder or list file the sequence came from; null while empty. A null path empties it.
  const char* GetImageSequencePath() const;
  void SetImageSequencePath(const char* path);

  // The camera every frame camera starts from; null until one is set.
  const PerspectiveCamera* GetInitCamera() const { return m_init_camera.get(); }
  // Replaces the initial camera by a full copy of camera named like it ("init_camera" when it has
  // no name); null deletes it. No frame camera changes.
  void SetInitCamera(const PerspectiveCamera* camera);
  // A fresh initial camera named "init_camera" (a full copy of camera when given) with the cache's
  // image size (720 x 576 without images), the first frame's pixel size (0.10666... x 0.1 mm
  // without frames) and the standard field of view; every frame camera is set from it, each
  // keeping its own distortion.
  void InitCameras(const PerspectiveCamera* camera);
  // Pixel sizes of the initial and every frame camera from the image aspect ratio and the sensor
  // diagonal (mm); focal lengths in mm stay. Missing frames, sizes or a non-finite result: warned.
  void SetCameraAspects(double image_aspect, double sensor_size);
  // Pixel sizes from the pixel aspect ratio and the sensor width (mm; <= 0 keeps the current one),
  // keeping the initial camera's horizontal field of view on every camera.
  void SetPixelAspects(double pixel_aspect, double sensor_width);
  // Focal length of the initial and every frame camera from a 35 mm equivalent; <= 0 means the
  // standard lens (50).
  void SetInitFocalLength35mmEquivalent(double f35);
  // 39.6 degrees, in radians.
  static double GetStandardLensHorizontalFieldOfView() { return 0.6911503837897546; }

  // Back to an empty project: range 0..0 step 1; then, with a current reconstruction, empties it,
  // the frames (with the frame offset and a pending request for the initial state), the stored
  // solutions, the vertex objects and the initial camera. Without one it only warns. The image
  // sequence path stays.
  void Clear();
  // The camera of the frame at list index frame; a bad index is logged and gives a default camera.
  const PerspectiveCamera& GetCamera(int frame) const;

  // Runs the steps of the mask on the frame at list index (counted from the end in reverse order):
  // the first frame of an uninitialised reconstruction only initialises it; 2 or 4 match with the
  // previous frame (2 also ends the frame when more than 90 % of the features were lost), neither
  // appends the frame unmatched; 8 outlier elimination and 16 camera estimation on the base
  // features. True, or a thrown constant text naming the failure; the active list is restored.
  bool Compute(long index, BitMask steps);
  // Why the frame at list position `index` cannot be tracked: its file could not be read, or is
  // not of the sequence's frame size (file and sizes named); empty when its image is fine or there
  // is no image list. Decodes the frame when it is not cached.
  std::string GetImageProblem(unsigned long index) const;
  // A stretch of frames a run stopped at because they hold too few features to track: fewer
  // than the 7 links a pair of frames needs. List indices; first is -1 when there is none.
  struct PlainFrames {
    long first = -1, last = -1;
    long count = 0;          // frames of the walk in the stretch
    unsigned long most = 0;  // the most features one of the plain frames holds
    // Of the count, the frames of a fade next to the plain ones: frames that hold features but
    // are dimmer than the shot around them, and, after the plain ones (in walking order), frames
    // that lose their features into the next one: a sequence that started or ended there would
    // stop there too, or start its solve on a dim frame.
    long faded = 0;
    unsigned width = 0, height = 0;
    unsigned margin = 0;  // features are looked for at least this far from every edge
  };
  // The frames the search measures one by one each way from the failing pair before it probes
  // farther and bisects: each measure costs a decoding and a detection (55 ms at 1920x1080), and a
  // stretch of 600 frames is found to the frame in about 20 of them.
  static constexpr long kPlainSearchSteps = 6;
  // After a walk (list indices in walking order) stopped at walk[failed]: the stretch of plain
  // frames there, each frame detected on anew (the frames are left as they are), up to the first
  // each way that holds enough features or cannot be read, and on past the frames after it that
  // cannot be tracked into the next one. None when neither frame of the failing pair is plain,
  // or the correlator is not the optical-flow one. go_on, when given, is asked with the list
  // index of each frame before it is measured, on the calling thread; false (a stopped run) ends
  // the search at once, with none found.
  void FindPlainFrames(const std::vector<long>& walk, std::size_t failed,
                       const std::function<bool(long)>& go_on = {});
  const PlainFrames& GetPlainFrames() const { return m_plain_frames; }
  void ClearPlainFrames() { m_plain_frames = PlainFrames(); }
  // Splits the frame's list 0 into base features (1), the other points (2) and the points in
  // moving-object masks of the first property (3); points in other masks go to none.
  void AssignFeaturePoint2DToLists(const SharedPtr<FeatureImage>& frame);
  // Returns the engine to its initial state: nothing to do in this engine.
  void SwitchToInitialState(InitStateReason reason);
  // Asks the next Compute to switch to the initial state first.
  void RequestInitialState(InitStateReason reason);
  // Final estimation of the current reconstruction on the base features, then (except for a pan
  // reconstruction) a triangulation of the other tracks that reach the last frame. The final
  // estimation's result; never throws.
  bool ComputeFinalCameraEstimation();
  // Stores the reconstruction as a solution named by its method and number ("FreeMove_01", ...);
  // nothing is kept when the conversion fails.
  void AddSolution(const FeatureMap& map);
  const std::vector<Solution>& GetSolutions() const { return m_solutions; }
  void SetActiveSolution(int index) { m_active_solution = index; }

  // The solution at the active index, or null (with a warning) when there is none.
  const Solution* GetActiveSolution() const;
  // What the 3-D view shows: 1 the reconstruction in progress, 0 the active solution.
  int GetVisualisationMode() const { return m_visualisation_mode; }

  // The user's polygon masks, line strips and focal gizmos (read-only, writable).
  const VertexObjectPool& GetVertexObjectPool() const { return m_vertex_object_pool; }
  VertexObjectPool& GetVertexObjectPoolRef() { return m_vertex_object_pool; }

  // Clears the tracking data the mask names, on the active list of every frame: 2 the 3-D links,
  // 64 the correspondences' support, 4 / 8 the correspondences of automatic / manual points, 16 /
  // 32 the automatic / manual points. Bits 1 or 2 also clear the current reconstruction.
  // Every call ends by reseeding the sample consensus.
  void ClearAllFeaturePointsAndResetFeatureMap(BitMask mask);

  // Sets or clears bits on the points of the active lists that type selects; the number of points
  // changed.
  long SetFPoint2DBitMask(FPoint2DType type, long bits, bool value);
  void RemoveFeatureTracks(std::vector<FeatureTrack>& tracks);
  // Clears stat and adds the length (frame index steps) of every track of the type that starts in
  // an active list and has two points or more; the number of samples. Null stat: 0, nothing done.
  int GetFeatureTrackLengthStats(Statistic* stat, TrackLengthStatsType type) const;
  // True when a frame not queued in a pass observes a valid 3-D point in its active list.
  bool HasReconstructionInMemory() const;
  // The nearest frame before (after) frame where a polygon mask of that name (null: any) has a
  // key, or where a key anchor lies; -1 when there is none.
  long GetPolygonKeyframeIndex(unsigned long frame, const char* name, bool after) const;
  long GetAnchor2DKeyframeIndex(unsigned long frame, const char* name, bool after) const;

  // Applies the rigid transformation to every frame camera and to every 3-D point of the current
  // reconstruction: Cartesian points in place (homogeneous), spherical ones turn their direction
  // and keep their radius.
  void ApplyTransform(const vm::Matrix4& m);

  // The manager's objects changed; the controller passes it on as its object-pool change.
  Signal0 m_changeSignal;

 private:
  // Frames the shift reuses: new indices, no points, no flags.
  static void ClearFeatureImageForReuse(FeatureImage& frame, long index);
  // Sets psx, psy on the initial and every frame camera; false (warned) for a non-finite or
  // non-positive size.
  bool SetPixelSizes(const char* caller, double psx, double psy, bool keep_fov);
  // Image size of the first frame, the initial camera resized to it; false (warned) when either
  // is missing.
  bool PrepareAspects(const char* caller, unsigned int* w, unsigned int* h);

  int m_visualisation_mode;
  int m_active_solution;  // -1: none
  std::vector<SharedPtr<FeatureImage>> m_fimage_list;
  long m_fimage_offset;
  std::vector<Solution> m_solutions;
  long m_start_frame;
  long m_end_frame;
  long m_frame_step;
  bool m_reverse_order;
  std::unique_ptr<PerspectiveCamera> m_init_camera;
  BitMask m_default_frame_flags;
  ImageCache m_image_cache;
  std::string m_image_sequence_path;
  bool m_init_state_request;
  InitStateReason m_init_state_reason;
  ActivFeaturePointListIndex m_active_fpoint_list;
  VertexObjectPool m_vertex_object_pool;
  CameraTrackingPool m_pool;
  PlainFrames m_plain_frames;
  js::RWSpinLock m_tracking_lock;              // see TrackingReadGuard
  mutable volatile bool m_long_write = false;  // a long write holds m_tracking_lock
};
