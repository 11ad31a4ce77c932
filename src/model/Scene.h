#pragma once

#include <cstdint>
#include <vector>

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "model/Solution.h"
#include "pipeline/FeatureMap.h"
#include "render/KVRObject_Scene.h"

class CameraTrackingManager;
class DataBaseIn;
class DataBaseOut;
class FeatureImage;
class FeaturePoint3D;
class ImageCache;
class KVRObject_Camera;
class KVRObject_CameraTrack;
class KVRObject_Cross3D;
class KVRObject_FeaturePoints;
class KVRObject_Grid;
class KVRObject_OrbitCenter;
class ListFP3D;

// The scene of the 3-D view: the root of the tree the views render and pick from. Six fixed,
// unselectable children always exist (world axes, ground grid, orbit centre, the camera of the
// shown frame, the camera path and the point cloud), then one point cloud per moving object and
// the user 3-D objects (the root's children of types 12 to 23), which project files keep as
// "Obj3D" records of scene tokens.
//
// The scene owns no tracking data: frames, the image cache, point lists and solutions are borrowed
// from the tracking manager, which keeps them alive; ClearScene and SetData let go of them.
// Whole-scene moves accumulate in the scene transform until a sync applies them to the tracking
// data. Used on the GUI thread only.
class Scene : public KVRObject_Scene {
 public:
  // Words of one record a reader accepts: 256 MiB of tokens.
  static constexpr unsigned long kMaxRecordWords = 1ul << 26;

  enum WCSAxesOrientation { eWCSAxesYUp = 0, eWCSAxesYDown = 1 };
  // What AddSceneObject builds.
  enum ObjectType {
    eCube = 0,
    eCone = 1,
    ePlane = 2,
    eTriangleMesh = 3,
    eTexturedTriangleMesh = 4
  };

  // The viewer's draw-flag bits the scene reads.
  enum DrawFlags : unsigned {
    eDrawUserObjects = 0x80,
    eDrawGroundGridImage = 0x10000,
    eDrawCameraTrack = 0x100000,
    eDrawCameraObject = 0x200000,
    eDrawWorldAxes = 0x400000,
    eDrawOrbitCenter = 0x800000,
    eDrawGroundGridScene = 0x1000000,
  };
  // 3-D point flags the scene sets.
  static constexpr unsigned kFP3DObserved = 64;
  static constexpr unsigned kFP3DDeleted = 2;

  // The fixed objects, the axes at orientation 0, identity scene transform, no frame shown.
  Scene();
  // Deletes the moving-object clouds; the tree deletes the other children.
  ~Scene() override;

  void SetWCSAxesObject(WCSAxesOrientation orientation);
  // Colours of the ground grid, camera object and camera track from colour roles 22, 23, 24.
  void SetGlobalObjectDefaultDefaults();
  // Deletes every moving-object point cloud and empties the list.
  void DeleteMovingPointObjects();
  // Empties the point cloud, deletes the moving-object clouds and every user 3-D object, and
  // forgets the shown frame and the image cache (the camera object keeps its texture).
  void ClearScene();

  // Refreshes the scene from the manager: the reconstruction in progress (visualisation mode 1)
  // or the active solution (mode 0). False when the manager has no feature map (warning, nothing
  // changes), in mode 0 without an active solution and in any other mode.
  bool SetData(const CameraTrackingManager& manager);
  // Hands the list to the point cloud, which keeps the pointer: the list must outlive the
  // hand-over. With a shown frame, flag 64 marks exactly the listed points the frame observes. The
  // caller holds the list's read lock. True.
  bool SetFPoints3D(const ListFP3D& points);
  bool SetFPoints3D(const std::vector<Solution::LinkedPoint3D>& points);
  // One point cloud per moving object ("Moving_Point_Cloud_%02d"), each showing the object's
  // list; clouds beyond the list stay. True.
  bool SetMovingFPoints3D(const std::vector<FeatureMap::MovingObject>& objects);
  // The camera path through the frames of the manager's range; picks the camera object's frame.
  bool SetCameraTrack(const CameraTrackingManager& manager);
  bool SetCameraTrack(const CameraTrackingManager& manager, const Solution& solution);
  // Records the frame and cache the next RefreshCameraObject shows; `reload` forces its texture
  // to be loaded again.
  void SetCameraObjectParams(const FeatureImage* frame, const ImageCache* cache, bool reload);
  // Places the camera object at the recorded frame, loading its image only when the frame changed
  // or a reload was asked for.
  void RefreshCameraObject();
  // Places each moving-object cloud at the object's pose in the frame (list index).
  void UpdateMovingObjectTransform(unsigned long frame, const CameraTrackingManager& manager);
  // Hidden flags of all objects for viewing mode 0 (image view) or 1 (scene view).
  void UpdateObjectFlags(int mode, BitMask draw_flags);

  void SetOrbitCenter(const vm::Vector3& position);
  vm::Vector3 GetOrbitCenter() const;

  // A whole-scene move: the camera object, camera path, point cloud and user objects.
  void ApplySceneTransform(const vm::Matrix4& M);
  // Every child but the point cloud, the manipulator handle included.
  void ApplyAllTransform(const vm::Matrix4& M);
  // The world axes and the ground grid only; the scene transform stays.
  void ApplyWCSGoundGridTransform(const vm::Matrix4& M);
  // Product of the whole-scene moves since the last reset, newest on the left.
  const vm::Matrix4& GetSceneTransform() const { return m_scene_transform; }
  void SetSceneTransform(const vm::Matrix4& M) { m_scene_transform = M; }
  // Applies the scene transform to the tracking data and refreshes the scene from it.
  void SyncMovedScene(CameraTrackingManager* manager);
  // Moves the tracking data by M, the inverse of the ground grid's pose, so that the grid is back
  // at rest; returns M. A grid pose that cannot be passed on as a similarity (singular or
  // mirrored) changes nothing and gives the identity (warning); shear and non-uniform scale are
  // dropped (warning): the data can only move rigidly with a uniform scale.
  vm::Matrix4 SyncMovedGroundGrid(CameraTrackingManager* manager);

  KVRObject_Grid* GetGroundGrid() const { return m_ground_grid; }
  KVRObject_Cross3D* GetWCSAxes() const { return m_wcs_axes; }
  KVRObject_OrbitCenter* GetOrbitCenterObject() const { return m_orbit_center; }
  KVRObject_Camera* GetCameraObject() const { return m_camera; }
  KVRObject_CameraTrack* GetCameraTrack() const { return m_camera_track; }
  KVRObject_FeaturePoints* GetPointCloud() const { return m_point_cloud; }
  const std::vector<KVRObject_FeaturePoints*>& GetMovingPointClouds() const {
    return m_moving_point_clouds;
  }
  // The frame the camera object shows, or null.
  const FeatureImage* GetCurrentFrame() const { return m_current_frame; }
  // Index of the frame whose image the camera object carries; -1 for none.
  std::int64_t GetTextureFrameIndex() const { return m_texture_frame_index; }

  // Selects the (otherwise unselectable) ground grid with a manipulator handle of the given parts.
  void SelectGroundGrid(bool rotate, bool scale, bool move);
  // Number of selected, visible 3-D points of the point cloud's list; optionally their mean and
  // the points themselves.
  long GetSelectedMarkers(vm::Vector3* mean, ListFP3D* out) const;
  // Marks the selected, visible points not yet deleted with flag 2; their number.
  long DeleteSelected3DPoints();

  // Builds a user 3-D object on the points (spherical ones are taken at their Cartesian position
  // through the point cloud's camera; a selection with any spherical point uses those alone):
  // a 5-unit cube with its corner at the points' mean, a cone there, a rectangle fitted through 3
  // or more points (a 5 x 5 square at the mean of fewer), or a triangle mesh, textured from the
  // shown frame for eTexturedTriangleMesh. The object carries the scene transform, is named
  // after its kind ("Cube_0", ...) and becomes the root's first child; null (nothing inserted)
  // when no object can be made or the scene has no point cloud.
  KVRObject* AddSceneObject(ObjectType type, const std::vector<const FeaturePoint3D*>& points,
                            unsigned colour);

  // One Obj3D record per user 3-D object, in child order, then one end separator.
  void Save3DObjects(DataBaseOut& out) const;
  // Reads one Obj3D record and inserts the rebuilt object behind the root's last user 3-D object
  // (first without one), so that records come back in their order. Throws the
  // reader's texts and "Scene3D::LoadObject: ..." ones; objects loaded before stay.
  void Load3DObject(DataBaseIn& in);

  // Two upper-case hexadecimal digits of the low 8 bits of b.
  static void PutHexByte(DataBaseOut& out, unsigned b);
  // Two raw bytes as hexadecimal digits of either case; other characters are not checked.
  static unsigned GetHexByte(DataBaseIn& in);

 private:
  // Appends the frame's camera centre to the camera path; the frame becomes the camera object's
  // when it carries the object's texture, or when no texture is shown and it is the first frame in
  // range.
  void AddCameraTrackFrame(const FeatureImage& frame, const vm::Vector3& centre,
                           const ImageCache* cache, bool first_in_range);
  // Places the camera object at the shown frame again, without the scene transform and without
  // loading its texture.
  void ReplaceCameraObject();

  vm::Matrix4 m_scene_transform;
  std::int64_t m_texture_frame_index = -1;
  const FeatureImage* m_current_frame = nullptr;  // borrowed from the manager
  const ImageCache* m_image_cache = nullptr;      // borrowed from the manager
  bool m_reload_texture = true;
  bool m_camera_changed = false;
  KVRObject_Cross3D* m_wcs_axes;
  KVRObject_Grid* m_ground_grid;
  KVRObject_OrbitCenter* m_orbit_center;
  KVRObject_Camera* m_camera;
  KVRObject_CameraTrack* m_camera_track;
  KVRObject_FeaturePoints* m_point_cloud;
  std::vector<KVRObject_FeaturePoints*> m_moving_point_clouds;  // entries may be null
};
