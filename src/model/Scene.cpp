/*
 * Holds the objects of the 3D view as children of one node and keeps them in step with the
 * tracking data. SetData hands point lists and camera centres to the fixed objects and picks the
 * current frame; SetCameraObjectParams only records what to show, and RefreshCameraObject later
 * updates the camera object. Interactive moves pile up in m_scene_transform until SyncMovedScene
 * passes them to the manager and reloads, while SyncMovedGroundGrid moves the world so that the
 * grid returns to its untransformed pose. User objects are built from points, saved as streams of
 * 32-bit words and read back in order.
 */
#include "model/Scene.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Logging.h"
#include "core/Preferences.h"
#include "core/UIDManager.h"
#include "image/ImageCache.h"
#include "model/FeatureImage.h"
#include "model/FeatureMapper.h"
#include "model/FeaturePoint3D.h"
#include "model/GenApproxPlane.h"
#include "model/GenTriangleMesh.h"
#include "pipeline/CameraTrackingManager.h"
#include "project/DataBaseIn.h"
#include "project/DataBaseOut.h"
#include "render/KVRObject_Camera.h"
#include "render/KVRObject_CameraTrack.h"
#include "render/KVRObject_Cone.h"
#include "render/KVRObject_Cross3D.h"
#include "render/KVRObject_Cuboid.h"
#include "render/KVRObject_FeaturePoints.h"
#include "render/KVRObject_Grid.h"
#include "render/KVRObject_Handle.h"
#include "render/KVRObject_OrbitCenter.h"
#include "render/KVRObject_Rect.h"
#include "render/KVRObject_TriMesh.h"
#include "render/KVROrientation.h"
#include "render/Serializer.h"

namespace {

constexpr long kObj3DId = 0xA0;
constexpr int kWordsPerLine = 8;

constexpr int kRoleGroundGrid = 22;
constexpr int kRoleCamera = 23;
constexpr int kRoleCameraTrack = 24;

constexpr double kObjectSize = 5.0;  // scene units

// Maps an ASCII hex digit to its value by range: '7' is 55 - 48 = 7, 'A' is 65 - 55 = 10 and 'a'
// is 97 - 87 = 10, so both letter cases are read although PutHexByte writes capitals.
unsigned hex_value(int c) {
  if (c < 65) return c - 48;
  if (c <= 96) return c - 55;
  return c - 87;
}

// The ARGB colour the preferences give a drawing role.
unsigned role_colour(int role) {
  const uic::Preferences::Parameter* p = uic::Preferences::GetGlobalParams();
  const int index = p->m_color_index[role];
  // An index outside the palette gives 0, which as ARGB is fully transparent black.
  return index >= 0 && index < uic::Preferences::kPaletteSize ? p->m_palette[index] : 0u;
}

vm::Matrix4 identity4() {
  vm::Matrix4 m;
  m.Identity();
  return m;
}

template <class T>
T* make_fixed(Scene& scene, T* object, const char* name) {
  object->SetName(name);
  object->SetUnselectable();
  scene.Insert(object);
  return object;
}

// The grid pose as a similarity [s R | t] with s > 0 and R a rotation; false for a singular,
// mirrored or non-finite pose. `exact` tells whether the pose already was one.
bool similarity_part(const vm::Matrix34& G, vm::Matrix34& S, bool& exact) {
  vm::Matrix3 A;
  A.ExtractRot(G);
  const double det = A.Determinant();
  // Written as a negated comparison so that a NaN determinant is refused too. The Frobenius norm
  // also covers the translation column, which the determinant does not see.
  if (!(det > 0.0) || !std::isfinite(det) || !std::isfinite(G.Frobenius())) return false;
  vm::Matrix3 P;
  // For a similarity A = s R, the product A^T A is s^2 times the identity. The mean of the
  // diagonal estimates s^2, and each entry may differ from the ideal by 1e-9 of it. A uniform
  // scale of 2 gives diag(4, 4, 4), s2 = 4 and is exact; scales 1, 1, 2 give diag(1, 1, 4), s2 = 2
  // and are not.
  P.MulATA(A);
  const double s2 = (P(0, 0) + P(1, 1) + P(2, 2)) / 3.0;
  exact = true;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      if (!(std::fabs(P(i, j) - (i == j ? s2 : 0.0)) <= 1e-9 * s2)) exact = false;
  S = G;
  if (exact) return true;
  // The rotation nearest to A is U V^T of A's singular value decomposition; det > 0 keeps it
  // proper. The scale keeps the volume.
  vm::Matrix3 U, V, R;
  vm::Vector3 w;
  U.SVDcmp(w, V, A);
  R.MulABT(U, V);
  // The determinant is the volume factor, so its cube root is the uniform scale with the same
  // volume: scales 1, 1, 2 become about 1.26 in each direction. S began as a copy of G, so it
  // keeps the grid's position.
  R.Scale(R, std::cbrt(det));
  S.SetRotMat(R);
  return true;
}

}  // namespace

Scene::Scene() {
  m_scene_transform.Identity();
  m_wcs_axes =
      make_fixed(*this, new KVRObject_Cross3D(0.0, 50.0, 1.25f, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF),
                 "WCS_Axes");
  m_ground_grid = make_fixed(*this,
                             new KVRObject_Grid(KVROrientation::eAxisYFlipped, 200.0f, 200.0f, 50,
                                                50, 1.0f, role_colour(kRoleGroundGrid)),
                             "WCS_Grid");
  m_orbit_center =
      make_fixed(*this, new KVRObject_OrbitCenter(5.0, 2.5f, 0xFFAAAAAA), "Orbit_Center");
  m_camera = make_fixed(*this, new KVRObject_Camera(role_colour(kRoleCamera), 1.0f), "Camera");
  m_camera_track = make_fixed(*this, new KVRObject_CameraTrack(role_colour(kRoleCameraTrack), 1.0f),
                              "Camera_Track");
  m_point_cloud = make_fixed(*this, new KVRObject_FeaturePoints(), "Point_Cloud");
  // Needs m_wcs_axes, so it can only come after the axes object has been made.
  SetWCSAxesObject(eWCSAxesYUp);
}

Scene::~Scene() { DeleteMovingPointObjects(); }

void Scene::SetWCSAxesObject(WCSAxesOrientation orientation) {
  m_wcs_axes->SetBegin(vm::Vector3(0.0, 0.0, 0.0));
  // Only the end on the y axis changes sign with the orientation; x and z keep their length of 50.
  m_wcs_axes->SetEnd(vm::Vector3(50.0, orientation == eWCSAxesYDown ? -50.0 : 50.0, 50.0));
}

// Takes over changed preferences for the three objects whose colours come from there. The axes and
// the orbit centre keep the fixed colours given in the constructor.
void Scene::SetGlobalObjectDefaultDefaults() {
  m_ground_grid->SetObjectColor(role_colour(kRoleGroundGrid));
  m_camera->SetObjectColor(role_colour(kRoleCamera));
  m_camera_track->SetObjectColor(role_colour(kRoleCameraTrack));
}

void Scene::DeleteMovingPointObjects() {
  for (KVRObject_FeaturePoints* cloud : m_moving_point_clouds) delete cloud;  // unlinks itself
  m_moving_point_clouds.clear();
}

void Scene::ClearScene() {
  m_point_cloud->Clear();
  DeleteMovingPointObjects();
  // Collected first: deleting the selected object also deletes the handle, which may be the very
  // sibling a walk would step to next.
  std::vector<KVRObject*> user_objects;
  for (KVRObject* o = GetChildrenBegin(); o != GetChildrenEnd(); o = o->GetNext())
    if (o->IsUser3DObject()) user_objects.push_back(o);
  for (KVRObject* o : user_objects) delete o;  // unlinks itself
  // The frame and the cache belong to the manager, which may clear them before the next SetData
  // (a project load that fails halfway): keep no pointer into them. The camera object's texture
  // is its own; the next frame shown loads its image afresh.
  m_current_frame = nullptr;
  m_image_cache = nullptr;
  // With -1 here, the next AddCameraTrackFrame for the first frame in range makes that frame
  // current, whatever was shown before.
  m_texture_frame_index = -1;
  m_reload_texture = true;
  // Drops a pending update, so RefreshCameraObject does nothing until SetCameraObjectParams is
  // called again.
  m_camera_changed = false;
}

bool Scene::SetData(const CameraTrackingManager& manager) {
  const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "Scene::SetData: feature map Null");
    return false;
  }
  m_scene_transform.Identity();
  // The current frame stays null until SetCameraTrack picks one below. The SetFPoints3D calls come
  // before that, so within SetData they only pass the points on and leave the observed flags as
  // they are.
  m_current_frame = nullptr;
  switch (manager.GetVisualisationMode()) {
    case 1:
      SetFPoints3D(map->GetFPoint3DList());
      SetCameraTrack(manager);
      return SetMovingFPoints3D(map->GetMovingObjects());
    case 0: {
      const Solution* solution = manager.GetActiveSolution();
      if (solution == nullptr) return false;
      SetFPoints3D(solution->GetLinkedPoints());
      return SetCameraTrack(manager, *solution);
    }
    default:
      return false;
  }
}

bool Scene::SetFPoints3D(const ListFP3D& points) {
  if (m_current_frame != nullptr) {
    // Two passes: the flag is first cleared on all points of the list, then set on those linked to
    // a 2D feature of the current frame. Without the first pass, points seen only in an earlier
    // frame would stay marked.
    for (const SharedPtr<FeaturePoint3D>& p : points)
      if (!p.IsNull()) p->SetBitMaskValue(kFP3DObserved, false);
    for (const SharedPtr<FeaturePoint2D>& p : m_current_frame->GetFPointList()) {
      if (p.IsNull()) continue;
      const SharedPtr<FeaturePoint3D>& q = p->GetFeaturePoint3D();
      if (!q.IsNull()) q->SetBitMaskValue(kFP3DObserved, true);
    }
  } else {
    logging::Message(logging::Debug, "Scene::SetFPoints3D: no current image set");
  }
  m_point_cloud->ClearTransform();
  // The cloud is given the address of the list, and GetSelectedMarkers and DeleteSelected3DPoints
  // later get the list back from the cloud, so it has to outlive this call.
  m_point_cloud->SetFPoint3DList(&points);
  return true;
}

bool Scene::SetFPoints3D(const std::vector<Solution::LinkedPoint3D>& points) {
  if (m_current_frame != nullptr) {
    for (const Solution::LinkedPoint3D& p : points)
      if (!p.m_fpoint3d.IsNull()) p.m_fpoint3d->SetBitMaskValue(kFP3DObserved, false);
    for (const SharedPtr<FeaturePoint2D>& p : m_current_frame->GetFPointList()) {
      if (p.IsNull()) continue;
      const SharedPtr<FeaturePoint3D>& q = p->GetFeaturePoint3D();
      if (q.IsNull()) continue;
      logging::Message(logging::Debug, "Scene::SetFPoints3D Solution 1");
      q->SetBitMaskValue(kFP3DObserved, true);
    }
  } else {
    logging::Message(logging::Debug, "Scene::SetFPoints3D: no current image set");
  }
  m_point_cloud->ClearTransform();
  m_point_cloud->SedLinkedPoint3DList(&points);
  return true;
}

bool Scene::SetMovingFPoints3D(const std::vector<FeatureMap::MovingObject>& objects) {
  // Clouds are matched to moving objects by position and reused between calls; a new one is made
  // only past the end of m_moving_point_clouds. With two clouds and three objects, one cloud is
  // added and named Moving_Point_Cloud_02.
  for (size_t i = 0; i < objects.size(); ++i) {
    if (i >= m_moving_point_clouds.size()) {
      auto* cloud = new KVRObject_FeaturePoints();
      char name[32];
      std::snprintf(name, sizeof(name), "Moving_Point_Cloud_%02d", static_cast<int>(i));
      cloud->SetName(name);
      cloud->SetUnselectable();
      Insert(cloud);
      m_moving_point_clouds.push_back(cloud);
    }
    KVRObject_FeaturePoints* cloud = m_moving_point_clouds[i];
    if (cloud == nullptr) continue;
    cloud->ClearTransform();
    cloud->SetFPoint3DList(&objects[i].m_point_list);
    std::fprintf(stderr, "HHHH Scene::SetMovingFPoints3D:: transform fp3d %d\n",
                 static_cast<int>(objects[i].m_point_list.size()));
  }
  return true;
}

void Scene::AddCameraTrackFrame(const FeatureImage& frame, const vm::Vector3& centre,
                                const ImageCache* cache, bool first_in_range) {
  m_camera_track->GetPoints().push_back(centre);
  // The camera object stays on the frame whose image it carries.
  if ((m_texture_frame_index == -1 && first_in_range) || frame.GetIndex() == m_texture_frame_index)
    SetCameraObjectParams(&frame, cache, false);
}

bool Scene::SetCameraTrack(const CameraTrackingManager& manager) {
  // Cleared before the test for an empty list, so a project without frames shows no leftover
  // track.
  m_camera_track->GetPoints().clear();
  m_camera_track->ClearTransform();
  const std::vector<SharedPtr<FeatureImage>>& frames = manager.GetFeatureImageList();
  if (frames.empty()) return true;
  // The point cloud takes the camera of the very first frame, even when that frame lies before the
  // start of the range.
  if (!frames[0].IsNull()) m_point_cloud->SetCamera(frames[0]->GetCamera());
  const long start = manager.GetStartFrame(), end = manager.GetEndFrame();
  bool first = true;
  for (const SharedPtr<FeatureImage>& frame : frames) {
    if (frame.IsNull() || frame->GetIndex() < start || frame->GetIndex() > end) continue;
    AddCameraTrackFrame(*frame, frame->GetCamera().C(), &manager.GetImageCache(), first);
    // Reset only after a frame has passed the range test, so that skipped or null frames do not
    // use up the first place.
    first = false;
  }
  return true;
}

bool Scene::SetCameraTrack(const CameraTrackingManager& manager, const Solution& solution) {
  m_camera_track->GetPoints().clear();
  m_camera_track->ClearTransform();
  const std::vector<Solution::LinkedCamera>& cameras = solution.GetLinkedCameras();
  if (cameras.empty()) return true;
  m_point_cloud->SetCamera(cameras[0].m_camera);
  const long start = solution.GetStartIndex(), end = solution.GetEndIndex();
  bool first = true;
  for (const Solution::LinkedCamera& c : cameras) {
    if (c.m_frame.IsNull() || c.m_frame->GetIndex() < start || c.m_frame->GetIndex() > end)
      continue;
    // The centre comes from the solution's own camera for this frame, not from the camera stored
    // in the frame as in the other overload.
    AddCameraTrackFrame(*c.m_frame, c.m_camera.C(), &manager.GetImageCache(), first);
    first = false;
  }
  return true;
}

void Scene::SetCameraObjectParams(const FeatureImage* frame, const ImageCache* cache, bool reload) {
  if (frame == nullptr)
    logging::Message(logging::Warning, "Scene::SetCameraObjectParams: image not set");
  if (cache == nullptr)
    logging::Message(logging::Warning, "Scene::SetCameraObjectParams: image cache not set");
  m_current_frame = frame;
  m_image_cache = cache;
  // A reload request sticks: a later call with reload false cannot cancel it before
  // RefreshCameraObject has acted on it. Null pointers are logged above but still stored.
  m_reload_texture = m_reload_texture || reload;
  m_camera_changed = true;
}

void Scene::RefreshCameraObject() {
  // Without a current frame both flags stay set, so the update is still pending when a frame
  // arrives.
  if (!m_camera_changed || m_current_frame == nullptr) return;
  const long index = m_current_frame->GetIndex();
  const bool reload = m_reload_texture;
  m_reload_texture = false;
  m_camera_changed = false;
  // The cache is passed on in two cases, a requested reload and a change of frame. If the image of
  // frame 5 is loaded and frame 5 is current, only the parameters are set, without the cache; if
  // frame 6 is current, the cache is passed and the index becomes 6. While the index is -1, a
  // requested reload is needed before the cache is used. A reload without a cache records -1, as
  // no image can have come from it.
  if (reload) {
    m_camera->SetParameters(*m_current_frame, m_scene_transform, m_image_cache);
    m_texture_frame_index = m_image_cache != nullptr ? index : -1;
  } else if (m_texture_frame_index < 0 || m_texture_frame_index == index) {
    m_camera->SetParameters(*m_current_frame, m_scene_transform, nullptr);
  } else {
    m_camera->SetParameters(*m_current_frame, m_scene_transform, m_image_cache);
    m_texture_frame_index = index;
  }
}

void Scene::ReplaceCameraObject() {
  // Uses the identity instead of m_scene_transform because the callers have just handed the move
  // to the manager. They call this before SetData, which sets m_current_frame to null and would
  // turn it into a no-op.
  if (m_current_frame != nullptr) m_camera->SetParameters(*m_current_frame, identity4(), nullptr);
}

void Scene::UpdateMovingObjectTransform(unsigned long frame, const CameraTrackingManager& manager) {
  const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "Scene::UpdateMovingObjectTransform: feature map Null");
    return;
  }
  const std::vector<FeatureMap::MovingObject>& objects = map->GetMovingObjects();
  // Cloud i shows object i, so with different counts the pairing cannot be relied on and no cloud
  // is moved.
  if (objects.size() != m_moving_point_clouds.size()) {
    logging::Message(
        logging::Warning, "Scene::UpdateMovingObjectTransform: different list sizes %d (%d)",
        static_cast<int>(objects.size()), static_cast<int>(m_moving_point_clouds.size()));
    return;
  }
  vm::Matrix4 W;
  manager.GetCamera(static_cast<int>(frame)).WorldTransformation(W);
  for (size_t i = 0; i < objects.size(); ++i) {
    KVRObject_FeaturePoints* cloud = m_moving_point_clouds[i];
    if (cloud == nullptr) {
      logging::Message(logging::Warning,
                       "Scene::UpdateMovingObjectTransform: moving object number %ld null",
                       static_cast<long>(i));
      return;
    }
    vm::Matrix4 R;
    // An object without a transformation for this frame keeps the pose its cloud had before.
    if (!objects[i].GetRelativeTransformation(frame, &R)) continue;
    vm::Matrix4 M;
    // The relative transformation R acts first, then the world transformation W of this frame's
    // camera. The result replaces the cloud's pose instead of adding to it, so repeated calls for
    // one frame do not drift.
    M.Mul(W, R);
    cloud->SetTransPosMat(M);
  }
}

void Scene::UpdateObjectFlags(int mode, BitMask draw_flags) {
  const auto on = [&](unsigned bit) { return draw_flags.GetBitMaskValue(bit); };
  switch (mode) {
    case 1: {
      m_wcs_axes->SetHiddenState(!on(eDrawWorldAxes));
      m_ground_grid->SetHiddenState(!on(eDrawGroundGridScene));
      m_camera->SetHiddenState(!on(eDrawCameraObject));
      m_camera_track->SetHiddenState(!on(eDrawCameraTrack));
      // The centre marker would only clutter the axes' origin.
      const vm::Vector3 d = m_orbit_center->GetPosition() - m_wcs_axes->GetPosition();
      // The limit applies to the squared distance: the marker is hidden when it lies within 0.01
      // units of the visible axes' position.
      m_orbit_center->SetHiddenState(!on(eDrawOrbitCenter) ||
                                     (on(eDrawWorldAxes) && d.SquaredLength() <= 1e-4));
      break;
    }
    case 0:
      m_wcs_axes->SetHiddenState(true);
      m_orbit_center->SetHiddenState(true);
      m_camera->SetHiddenState(true);
      m_camera_track->SetHiddenState(true);
      // The grid has a separate flag for each viewing mode, so it can be on in the image view and
      // off in the scene view.
      m_ground_grid->SetHiddenState(!on(eDrawGroundGridImage));
      break;
    default:
      logging::Message(logging::Warning, "Scene::UpdateObjectFlags: unknown viewing mode: %d",
                       mode);
      // Returns before the clouds and user objects are touched, so an unknown mode changes no
      // visibility at all.
      return;
  }
  m_point_cloud->SetHiddenState(false);
  // The clouds are shown in both modes, and the flags decide which of their points appear. The
  // same flags are read back by GetSelectedMarkers and DeleteSelected3DPoints, which skip points
  // that are not drawn.
  m_point_cloud->SetViewFlags(draw_flags);
  for (KVRObject_FeaturePoints* cloud : m_moving_point_clouds) {
    if (cloud == nullptr) continue;
    cloud->SetHiddenState(false);
    cloud->SetViewFlags(draw_flags);
  }
  for (KVRObject* o = GetChildrenBegin(); o != GetChildrenEnd(); o = o->GetNext())
    if (o->IsUser3DObject()) o->SetHiddenState(!on(eDrawUserObjects));
}

void Scene::SetOrbitCenter(const vm::Vector3& position) {
  if (m_orbit_center == nullptr) {
    logging::Message(logging::Warning, "Scene::SetOrbitCenter: orbit center object not set");
    return;
  }
  m_orbit_center->SetPosition(position);
}

vm::Vector3 Scene::GetOrbitCenter() const {
  if (m_orbit_center == nullptr) {
    logging::Message(logging::Warning, "Scene::GetOrbitCenter: orbit center object not set");
    return vm::Vector3(0.0, 0.0, 0.0);
  }
  return m_orbit_center->GetPosition();
}

void Scene::ApplySceneTransform(const vm::Matrix4& M) {
  // M is multiplied from the left, so the newest move acts last: after a move A and then B the
  // member holds B A. The axes, the grid and the orbit centre stay where they are, which lets the
  // user place the scene relative to them.
  m_scene_transform.Mul(M, m_scene_transform);
  m_camera->ApplyTransform(M);
  m_camera_track->ApplyTransform(M);
  m_point_cloud->ApplyTransform(M);
  for (KVRObject* o = GetChildrenBegin(); o != GetChildrenEnd(); o = o->GetNext())
    if (o->IsUser3DObject()) o->ApplyTransform(M);
}

void Scene::ApplyAllTransform(const vm::Matrix4& M) {
  m_scene_transform.Mul(M, m_scene_transform);
  // Goes over all children, so the axes, the grid and the moving clouds move too. The point cloud
  // is left out: SyncMovedGroundGrid has the manager move the data and then reloads the cloud
  // through SetData, which clears its transform.
  for (KVRObject* o = GetChildrenBegin(); o != GetChildrenEnd(); o = o->GetNext())
    if (o != m_point_cloud) o->ApplyTransform(M);
}

void Scene::ApplyWCSGoundGridTransform(const vm::Matrix4& M) {
  m_wcs_axes->ApplyTransform(M);
  m_ground_grid->ApplyTransform(M);
}

void Scene::SyncMovedScene(CameraTrackingManager* manager) {
  if (manager == nullptr) {
    logging::Message(logging::Warning, "Scene::SyncMovedScene: camera tracking manager not set!");
    return;
  }
  // The manager must get the collected move before it is reset, and the reset keeps the move from
  // being applied a second time. User objects need no step here, as ApplySceneTransform has
  // already moved them.
  manager->ApplyTransform(m_scene_transform);
  m_scene_transform.Identity();
  ReplaceCameraObject();
  SetData(*manager);
}

vm::Matrix4 Scene::SyncMovedGroundGrid(CameraTrackingManager* manager) {
  if (manager == nullptr) {
    logging::Message(logging::Warning,
                     "Scene::SyncMovedGroundGrid: camera tracking manager not set!");
    return identity4();
  }
  // The manager moves cameras rigidly and points affinely: only a similarity keeps every point
  // where its cameras see it.
  const vm::Matrix34& G = m_ground_grid->GetTransPosMat();
  vm::Matrix34 S, Minv;
  bool exact = false;
  // The inverse of the grid's pose takes the grid back to the origin, and the world moves along
  // with it: a grid shifted by +10 in x moves everything by -10. S is a copy, so it does not
  // change when ApplyAllTransform later moves the grid that G refers to.
  if (!similarity_part(G, S, exact) || !Minv.InvertEx(S)) {
    logging::Message(logging::Warning,
                     "Scene::SyncMovedGroundGrid: ground grid transform is singular or mirrored, "
                     "nothing changed");
    return identity4();
  }
  if (!exact)
    logging::Message(logging::Warning,
                     "Scene::SyncMovedGroundGrid: ground grid scaled unevenly or sheared, only its "
                     "rotation, uniform scale and position are passed on");
  // Starts from the identity because only the upper 3x4 part is copied; the last row has to stay 0
  // 0 0 1.
  vm::Matrix4 M = identity4();
  M.CopyTopLeft(Minv);
  ApplyAllTransform(M);
  // ApplyAllTransform has just added M to this member. The manager receives M directly in the next
  // step, so it must not remain here as a pending move.
  m_scene_transform.Identity();
  manager->ApplyTransform(M);
  ReplaceCameraObject();
  SetData(*manager);
  // For an uneven or sheared grid, M undoes only the similarity part and a rest would remain in
  // the grid's pose; clearing removes it.
  m_ground_grid->ClearTransform();
  m_wcs_axes->ClearTransform();
  return M;
}

void Scene::SelectGroundGrid(bool rotate, bool scale, bool move) {
  // make_fixed marks the grid as unselectable, so it is selected here through its UID. The handle
  // is fetched only after SetSelected and may be null.
  UIDManager::GetGlobalUIDManager()->SetSelectionState(m_ground_grid->GetUID(), true);
  SetSelected(m_ground_grid->GetUID());
  if (KVRObject_Handle* handle = GetHandle()) handle->SetHandlePresence(rotate, scale, move);
}

long Scene::GetSelectedMarkers(vm::Vector3* mean, ListFP3D* out) const {
  if (mean != nullptr) mean->Clear();
  const ListFP3D* list = m_point_cloud->GetFPoint3DList();
  if (list == nullptr) return 0;
  const BitMask& view = m_point_cloud->GetViewFlags();
  long count = 0;
  list->m_lock.ReadLock();
  for (const SharedPtr<FeaturePoint3D>& p : *list) {
    // A colour of 0 means that the current view flags do not draw the point, so a selected but
    // invisible point is not counted.
    if (p.IsNull() || !p->GetSelectionState() ||
        KVRObject_FeaturePoints::GetFP3DColor(view, p.GetPtr()) == 0)
      continue;
    ++count;
    // Points are appended; whatever the caller already had in out stays.
    if (out != nullptr) out->push_back(p);
    if (mean != nullptr) *mean += *p;
  }
  list->m_lock.ReadUnlock();
  // mean holds the sum until here: x values 2 and 4 add up to 6 and become 3. A single point needs
  // no division, and with none the vector stays zero.
  if (mean != nullptr && count > 1) *mean *= 1.0 / static_cast<double>(count);
  return count;
}

long Scene::DeleteSelected3DPoints() {
  const ListFP3D* list = m_point_cloud->GetFPoint3DList();
  long count = 0;
  if (list != nullptr) {
    const BitMask& view = m_point_cloud->GetViewFlags();
    // Takes the write lock because the flags of the points change; the list itself keeps its
    // length.
    ListFP3D::WriteGuard lock(*list);
    for (const SharedPtr<FeaturePoint3D>& p : *list) {
      // Points already marked are passed over, so the result counts only new deletions and a
      // second call straight afterwards returns 0.
      if (p.IsNull() || !p->GetSelectionState() || p->GetBitMaskValue(kFP3DDeleted) ||
          KVRObject_FeaturePoints::GetFP3DColor(view, p.GetPtr()) == 0)
        continue;
      p->SetBitMaskValue(kFP3DDeleted, true);
      ++count;
    }
  }
  logging::Message(logging::Debug, "Scene::DeleteSelected3DPoints: delete %ld 3D points", count);
  return count;
}

KVRObject* Scene::AddSceneObject(ObjectType type, const std::vector<const FeaturePoint3D*>& points,
                                 unsigned colour) {
  if (m_point_cloud == nullptr) return nullptr;

  // Spherical points are directions: the object is built where the point cloud shows them.
  const FeatureMapper mapper(m_point_cloud->GetCamera());
  // Owns the converted points until the object has been built. The pointers collected in used stay
  // valid while this vector grows, because each point has its own allocation.
  std::vector<std::unique_ptr<FeaturePoint3D>> converted;
  std::vector<const FeaturePoint3D*> given;
  for (const FeaturePoint3D* p : points) {
    if (p == nullptr) continue;
    given.push_back(p);
    if (p->GetCoordSystemType() != FeaturePoint3D::eSpherical) continue;
    converted.push_back(std::make_unique<FeaturePoint3D>());
    mapper.ToCartesian(*p, converted.back().get());
  }
  std::vector<const FeaturePoint3D*> used;
  // As soon as one point is spherical, only the converted points are used: two spherical and five
  // Cartesian points give n = 2.
  if (converted.empty()) {
    used = std::move(given);
  } else {
    for (const std::unique_ptr<FeaturePoint3D>& p : converted) used.push_back(p.get());
  }
  const int n = static_cast<int>(used.size());
  logging::Message(logging::Debug, "Scene::AddSceneObject: 3D points %d, color 0x%x", n, colour);

  // Without points, the object is placed at this default position.
  vm::Vector3 centre(0.0, 0.0, 50.0);
  if (n > 0) {
    centre.Clear();
    for (const FeaturePoint3D* p : used) centre += *p;
    centre *= 1.0 / n;
  }
  logging::Message(logging::Debug, "Scene::AddSceneObject:");

  KVRObject* object = nullptr;
  const char* prefix = nullptr;
  switch (type) {
    case eCube:
      object = new KVRObject_Cuboid(colour, 0.0, kObjectSize);
      object->SetPosition(centre);
      prefix = "Cube_";
      break;
    case eCone:
      object = new KVRObject_Cone(KVROrientation::eAxisYFlipped, colour,
                                  static_cast<float>(0.3 * kObjectSize),
                                  static_cast<float>(kObjectSize), 20);
      object->SetPosition(centre);
      prefix = "Cone_";
      break;
    case ePlane:
      // Fewer than three points define no plane, so a 5 by 5 square facing along z is placed at
      // the centre. Three points are named Plane_, and four or more ApproxPlane_, since a plane
      // can then only approximate them.
      if (n < 3) {
        const float h = static_cast<float>(kObjectSize / 2);
        object = new KVRObject_Rect(-h, -h, h, h, colour, KVROrientation::eAxisZ);
        object->SetPosition(centre);
      } else {
        object = gen_approx_plane(colour, used);
      }
      prefix = n > 3 ? "ApproxPlane_" : "Plane_";
      break;
    case eTriangleMesh:
    case eTexturedTriangleMesh:
      if (n < 3) {
        logging::Message(logging::Info,
                         "Scene::AddSceneObject: need at least 3 points for triangle mesh (%d)", n);
        break;
      }
      object = type == eTexturedTriangleMesh
                   ? gen_triangle_mesh(0xFFFFFF, 1.0, used, &centre, m_current_frame, true)
                   : gen_triangle_mesh(colour, 1.0, used, &centre, m_current_frame, false);
      prefix = "TriangleMesh_";
      break;
    default:
      logging::Message(logging::Info, "Scene::AddSceneObject: unknown type %ld",
                       static_cast<long>(type));
      break;
  }
  // Covers the unknown type, a mesh from too few points and a generator that returned nothing.
  // Beyond this point prefix is set, as each case that makes an object also sets it.
  if (object == nullptr) return nullptr;

  UIDManager::GetGlobalUIDManager()->SetPrefixName(object->GetUID(), prefix);
  logging::Message(logging::Debug, "Scene::AddSceneObject: name \"%s\"", object->GetName());
  // The points are in the manager's coordinates, while the cloud on screen already carries the
  // pending scene move. The new object gets the same move, so it appears at its points.
  object->ApplyTransform(m_scene_transform);
  Insert(object);
  return object;
}

// Uses only the low eight bits, so callers may pass a shifted word without masking it: 0x1A2B is
// written as 2B.
void Scene::PutHexByte(DataBaseOut& out, unsigned b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.PutBytes(kDigits[(b >> 4) & 15], kDigits[b & 15]);
}

unsigned Scene::GetHexByte(DataBaseIn& in) {
  // Two separate statements fix the reading order, high digit first; within one expression the
  // order of the two calls would be unspecified. '3' and 'F' give 3 * 16 + 15 = 63.
  const int c1 = in.GetScanner().GetByte();
  const int c2 = in.GetScanner().GetByte();
  return ((hex_value(c1) << 4) | hex_value(c2)) & 0xFF;
}

void Scene::Save3DObjects(DataBaseOut& out) const {
  Serializer s;
  for (const KVRObject* o = GetChildrenBegin(); o != GetChildrenEnd(); o = o->GetNext()) {
    if (!o->IsUser3DObject()) continue;
    s.Clear();
    o->DumpData(s);
    const std::vector<Serializer::Token>& words = s.GetData();
    out.PutID(kObj3DId, "Obj3D");
    // A typed 1e39 would be written as infinity, and 1e-46 as 0.
    if (s.HasUnkept()) out.RefuseFloat(s.GetUnkept());
    out.PutStartSeparator();
    out.PutInt(static_cast<long>(words.size()));
    // Both modes write each word with its highest byte first, whatever the byte order of the
    // machine, and Load3DObject puts it together the same way.
    if (out.IsBinaryMode()) {
      for (const Serializer::Token& t : words)
        out.PutBytes(t.m_value >> 24, (t.m_value >> 16) & 0xFF, (t.m_value >> 8) & 0xFF,
                     t.m_value & 0xFF);
    } else {
      out.PutByte('\n');
      for (size_t i = 0; i < words.size(); ++i) {
        // Together with the line feed above, this puts one before words 0, 8, 16 and so on,
        // exactly where Load3DObject expects it. Ten words make one line of 64 digits and one of
        // 16.
        if (i != 0 && i % kWordsPerLine == 0) out.PutByte('\n');
        for (int shift = 24; shift >= 0; shift -= 8) PutHexByte(out, words[i].m_value >> shift);
      }
    }
  }
  out.PutEndSeparator();
}

void Scene::Load3DObject(DataBaseIn& in) {
  FileScanner& scanner = in.GetScanner();
  const bool binary = in.IsBinaryMode();
  if (binary) {
    // The byte that is not what it should be is named.
    if (scanner.GetByte() != kObj3DId)
      in.RefuseByte("Scene3D::LoadObject: 3DObject id expected", scanner.GetOffset() - 1);
    if (scanner.GetByte() != 0x10)
      in.RefuseByte("Scene3D::LoadObject: missing separator", scanner.GetOffset() - 1);
  } else {
    char token[16];
    scanner.GetAToken(token, sizeof(token));
    if (std::strcmp(token, "Obj3D") != 0) throw "3DObject id expected";
    if (in.GetChar() != '{') throw "missing {";
  }

  // The count is outside input: the stream grows only by words actually read.
  const long count = in.GetInt();
  Serializer s;
  for (long i = 0; i < count; ++i) {
    // Tested for each word, so an overlong count fails once the limit is reached and not before
    // the words are read. A count of zero or less skips the loop and leaves the stream empty.
    if (static_cast<unsigned long>(i) >= kMaxRecordWords)
      throw "Scene3D::LoadObject: Object reconstruction error";
    unsigned b[4];
    if (binary) {
      for (unsigned& x : b) x = scanner.GetByte();
    } else {
      if (i % kWordsPerLine == 0 && scanner.GetByte() != '\n')
        throw "Scene3D::LoadObject: LF expected";
      for (unsigned& x : b) x = GetHexByte(in);
    }
    // Rebuilds the word from its highest byte down: 3F 80 00 00 becomes 0x3F800000.
    s.PutU32(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
  }

  s.StartReading();
  std::unique_ptr<KVRObject> object;
  try {
    // Held by a unique_ptr until Insert takes it over. Only Serializer::Error is turned into the
    // message that callers of this loader get; other exceptions pass through.
    object.reset(KVRRestoreScene(s));
  } catch (Serializer::Error) {
    throw "Scene3D::LoadObject: Object reconstruction error";
  }
  // Behind the user objects before it: a save writes them in child order, and a reopened project
  // keeps that order (each object first would reverse it on every load).
  KVRObject* last = nullptr;
  for (KVRObject* o = GetChildrenBegin(); o != GetChildrenEnd(); o = o->GetNext())
    if (o->IsUser3DObject()) last = o;
  // Insertion is the last step, so a record that fails earlier adds nothing to the scene.
  Insert(object.release(), last);
}
