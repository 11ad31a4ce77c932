#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/SharedPtr.h"
#include "image/ImageCache.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"
#include "model/Solution.h"
#include "model/VertexObjectPool.h"
#include "pipeline/CameraTrackingPool.h"
#include "pipeline/FeatureMap.h"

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

  // No frames, list index 0, visualisation mode 1, no active solution; an image cache for 100
  // progressive frames.
  CameraTrackingManager();
  CameraTrackingManager(const CameraTrackingManager&) = delete;
  CameraTrackingManager& operator=(const CameraTrackingManager&) = delete;
  virtual ~CameraTrackingManager();

  ActivFeaturePointListIndex GetActiveFeaturePointListIndex() const { return m_active_fpoint_list; }
  // Changes the list of every frame at once.
  void SetActiveFeaturePointList(ActivFeaturePointListIndex index) { m_active_fpoint_list = index; }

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

  // Back to an empty project: range 0..0 step 1; then, with a current reconstruction, empties it,
  // the frames, the vertex objects and the initial camera. Without one it only warns. The image
  // sequence path stays.
  void Clear();
  // The camera of the frame at list index frame; a bad index is logged and gives a default camera.
  const PerspectiveCamera& GetCamera(int frame) const;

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
  void ClearAllFeaturePointsAndResetFeatureMap(BitMask mask);

  // Applies the rigid transformation to every frame camera and to every 3-D point of the current
  // reconstruction (homogeneous, in place).
  void ApplyTransform(const vm::Matrix4& m);

 private:
  int m_visualisation_mode;
  int m_active_solution;  // -1: none
  std::vector<SharedPtr<FeatureImage>> m_fimage_list;
  std::vector<Solution> m_solutions;
  long m_start_frame;
  long m_end_frame;
  long m_frame_step;
  std::unique_ptr<PerspectiveCamera> m_init_camera;
  ImageCache m_image_cache;
  std::string m_image_sequence_path;
  ActivFeaturePointListIndex m_active_fpoint_list;
  VertexObjectPool m_vertex_object_pool;
  CameraTrackingPool m_pool;
};
