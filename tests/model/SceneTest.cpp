#include "model/Scene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Preferences.h"
#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "model/SceneFixture.h"
#include "render/KVRObject_Camera.h"
#include "render/KVRObject_CameraTrack.h"
#include "render/KVRObject_Cross3D.h"
#include "render/KVRObject_EditableTriQuadMesh.h"
#include "render/KVRObject_FeaturePoints.h"
#include "render/KVRObject_Grid.h"
#include "render/KVRObject_Handle.h"
#include "render/KVRObject_OrbitCenter.h"
#include "render/RecordingRender.h"
#include "render/RenderFrame.h"

namespace {

std::vector<KVRObject*> children(const KVRObject& o) {
  std::vector<KVRObject*> list;
  for (KVRObject* c = o.GetChildrenBegin(); c != o.GetChildrenEnd(); c = c->GetNext())
    list.push_back(c);
  return list;
}

vm::Matrix4 identity4() {
  vm::Matrix4 m;
  m.Identity();
  return m;
}

// A rotation about `axis` by `angle` radians, scaled by `scale`, then moved by t.
vm::Matrix4 similarity(const vm::Vector3& axis, double angle, double scale, const vm::Vector3& t) {
  vm::Matrix3 R;
  R.Identity();
  R.SetRotation(axis, angle);
  vm::Matrix4 M = identity4();
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned j = 0; j < 3; ++j) M(i, j) = scale * R(i, j);
    M(i, 3) = t[i];
  }
  return M;
}

double max_difference(const vm::Matrix34& a, const vm::Matrix34& b) {
  double d = 0;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j) d = std::max(d, std::fabs(a(i, j) - b(i, j)));
  return d;
}

double max_difference(const vm::Matrix4& a, const vm::Matrix4& b) {
  double d = 0;
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) d = std::max(d, std::fabs(a(i, j) - b(i, j)));
  return d;
}

double dist(const vm::Vector3& a, const vm::Vector3& b) { return (a - b).Length(); }

vm::Matrix34 top(const vm::Matrix4& m) {
  vm::Matrix34 t;
  t.CopyTopLeft(m);
  return t;
}

vm::Matrix34 identity34() { return top(identity4()); }

bool is_identity(const KVRObject& o) {
  return max_difference(o.GetTransPosMat(), identity34()) == 0;
}

vm::Vector3 moved(const vm::Matrix4& M, const vm::Vector3& p) {
  vm::Vector3 q;
  q.MulEx(M, p);
  return q;
}

// The red, green and blue lines the world axes draw, as "(x y z)-(x y z)" in that order.
std::string axis_lines(const Scene& scene) {
  RecordingRender r;
  scene.GetWCSAxes()->Render(r, identity34());
  const unsigned colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  std::string text;
  for (unsigned colour : colours)
    for (const RecordingRender::Element& e : r.GetElements()) {
      if (e.kind != RecordingRender::eLine || e.colour != colour) continue;
      char line[96];
      std::snprintf(line, sizeof(line), "%s(%g %g %g)-(%g %g %g)", text.empty() ? "" : " ",
                    e.points[0][0], e.points[0][1], e.points[0][2], e.points[1][0], e.points[1][1],
                    e.points[1][2]);
      text += line;
    }
  return text;
}

// The identifiers of the points the point cloud draws, in drawing order.
std::vector<unsigned> drawn_points(const Scene& scene) {
  RecordingRender r;
  scene.GetPointCloud()->Render(r, identity34());
  std::vector<unsigned> uids;
  for (const RecordingRender::Element& e : r.GetElements()) uids.push_back(e.uid);
  return uids;
}

// The view flags that draw ordinary (0x8) and currently observed (0x4) points, not deleted ones.
constexpr unsigned kOrdinaryPoints = 0x8 | 0x4;

// A user object (a group: type 13) under the scene.
KVRObject* add_user_object(Scene& scene) {
  auto* o = new KVRObject(UIDBase::eGroup);
  scene.Insert(o);
  return o;
}

TEST(Scene, ConstructionBuildsTheSixFixedObjects) {
  Scene scene;
  struct Expected {
    const char* name;
    UIDBase::ObjectType type;
  };
  const Expected expected[] = {
      {"Point_Cloud", UIDBase::ePointCloud}, {"Camera_Track", UIDBase::eCameraPath},
      {"Camera", UIDBase::eCamera},          {"Orbit_Center", UIDBase::eOrbitCentre},
      {"WCS_Grid", UIDBase::eGrid},          {"WCS_Axes", UIDBase::eCross3D}};
  const std::vector<KVRObject*> list = children(scene);
  ASSERT_EQ(list.size(), 6u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_STREQ(list[i]->GetName(), expected[i].name) << i;
    EXPECT_EQ(list[i]->GetObjectType(), expected[i].type) << expected[i].name;
    EXPECT_TRUE(list[i]->GetFlag(UIDBase::eUnselectable)) << expected[i].name;
    EXPECT_TRUE(is_identity(*list[i])) << expected[i].name;
  }
  EXPECT_EQ(scene.GetGroundGrid(), list[4]);
  EXPECT_EQ(scene.GetPointCloud(), list[0]);
  // Default preferences: roles 22, 23, 24 are palette entries 56, 26 and 61.
  EXPECT_EQ(scene.GetGroundGrid()->GetObjectColor().GetColor(), 0xFF555753u);
  EXPECT_EQ(scene.GetCameraObject()->GetObjectColor().GetColor(), 0xFFFFFFFFu);
  EXPECT_EQ(scene.GetCameraTrack()->GetObjectColor().GetColor(), 0xFFFFFF00u);
  EXPECT_EQ(axis_lines(scene), "(0 0 0)-(50 0 0) (0 0 0)-(0 50 0) (0 0 0)-(0 0 50)");
  EXPECT_EQ(max_difference(scene.GetSceneTransform(), identity4()), 0);
  EXPECT_EQ(scene.GetTextureFrameIndex(), -1);
  EXPECT_EQ(scene.GetCurrentFrame(), nullptr);
  EXPECT_TRUE(scene.GetMovingPointClouds().empty());

  scene.SetWCSAxesObject(Scene::eWCSAxesYDown);
  EXPECT_EQ(axis_lines(scene), "(0 0 0)-(50 0 0) (0 0 0)-(0 -50 0) (0 0 0)-(0 0 50)");
}

TEST(Scene, FixedObjectColoursFollowTheColourRoles) {
  uic::Preferences::Parameter* p = uic::Preferences::GetGlobalParams();
  const int saved[3] = {p->m_color_index[22], p->m_color_index[23], p->m_color_index[24]};
  Scene scene;
  p->m_color_index[22] = 26;
  p->m_color_index[23] = 61;
  p->m_color_index[24] = 56;
  scene.SetGlobalObjectDefaultDefaults();
  EXPECT_EQ(scene.GetGroundGrid()->GetObjectColor().GetColor(), 0xFFFFFFFFu);
  EXPECT_EQ(scene.GetCameraObject()->GetObjectColor().GetColor(), 0xFFFFFF00u);
  EXPECT_EQ(scene.GetCameraTrack()->GetObjectColor().GetColor(), 0xFF555753u);
  for (int i = 0; i < 3; ++i) p->m_color_index[22 + i] = saved[i];
}

TEST(Scene, SetDataWithoutFeatureMapChangesNothing) {
  SyntheticTracking t;
  Scene scene;
  ASSERT_TRUE(scene.SetData(t.manager));
  const vm::Matrix4 M = similarity(vm::Vector3(0, 0, 1), 0.3, 1.0, vm::Vector3(1, 2, 3));
  scene.ApplySceneTransform(M);
  t.manager.SetFeatureMap(SharedPtr<FeatureMap>());
  LogCapture log;
  EXPECT_FALSE(scene.SetData(t.manager));
  EXPECT_TRUE(log.Has("Warning: feature map Null"));
  EXPECT_EQ(max_difference(scene.GetSceneTransform(), M), 0);
  EXPECT_EQ(scene.GetCameraTrack()->GetPoints().size(), 6u);
  EXPECT_EQ(scene.GetPointCloud()->GetFPoint3DList(), &t.map->GetFPoint3DList());
  EXPECT_NE(scene.GetCurrentFrame(), nullptr);
}

TEST(Scene, SetDataShowsTheReconstructionInProgress) {
  SyntheticTracking t;
  FeatureMap::MovingObject moving;
  moving.m_point_list.push_back(new_point3d(1, 2, 3));
  t.map->GetMovingObjectsRef().assign(2, moving);
  Scene scene;
  scene.ApplySceneTransform(similarity(vm::Vector3(1, 0, 0), 0.5, 2.0, vm::Vector3(0, 0, 1)));
  LogCapture log;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(scene.SetData(t.manager));
  const std::string err = testing::internal::GetCapturedStderr();
  // The frame is chosen only after the points were handed over.
  EXPECT_TRUE(log.Has("Debug: Scene::SetFPoints3D: no current image set"));
  EXPECT_EQ(max_difference(scene.GetSceneTransform(), identity4()), 0);
  EXPECT_EQ(scene.GetPointCloud()->GetFPoint3DList(), &t.map->GetFPoint3DList());
  EXPECT_TRUE(is_identity(*scene.GetPointCloud()));
  EXPECT_TRUE(is_identity(*scene.GetCameraTrack()));
  const std::vector<vm::Vector3>& path = scene.GetCameraTrack()->GetPoints();
  ASSERT_EQ(path.size(), 6u);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(dist(path[f], t.Frame(f)->GetCamera().C()), 0) << f;
  EXPECT_EQ(scene.GetCurrentFrame(), t.Frame(0).GetPtr());
  EXPECT_EQ(dist(scene.GetPointCloud()->GetCamera().C(), t.Frame(0)->GetCamera().C()), 0);
  // One cloud per moving object, named by its number.
  const std::vector<KVRObject_FeaturePoints*>& clouds = scene.GetMovingPointClouds();
  ASSERT_EQ(clouds.size(), 2u);
  EXPECT_STREQ(clouds[0]->GetName(), "Moving_Point_Cloud_00");
  EXPECT_STREQ(clouds[1]->GetName(), "Moving_Point_Cloud_01");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(clouds[i]->GetFlag(UIDBase::eUnselectable));
    EXPECT_EQ(clouds[i]->GetParent(), &scene);
    EXPECT_EQ(clouds[i]->GetFPoint3DList(), &t.map->GetMovingObjects()[i].m_point_list);
  }
  EXPECT_EQ(err,
            "HHHH Scene::SetMovingFPoints3D:: transform fp3d 1\n"
            "HHHH Scene::SetMovingFPoints3D:: transform fp3d 1\n");
  // Fewer moving objects later: the clouds beyond stay; an empty list changes nothing.
  t.map->GetMovingObjectsRef().resize(1);
  testing::internal::CaptureStderr();
  scene.SetMovingFPoints3D(t.map->GetMovingObjects());
  scene.SetMovingFPoints3D({});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "HHHH Scene::SetMovingFPoints3D:: transform fp3d 1\n");
  EXPECT_EQ(scene.GetMovingPointClouds().size(), 2u);
}

TEST(Scene, CameraTrackCoversTheRangeAndKeepsTheTexturedFrame) {
  SyntheticTracking t;
  t.manager.SetStartFrame(2);
  t.manager.SetEndFrame(4);
  Scene scene;
  ASSERT_TRUE(scene.SetData(t.manager));
  const std::vector<vm::Vector3>& path = scene.GetCameraTrack()->GetPoints();
  ASSERT_EQ(path.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dist(path[i], t.Frame(2 + i)->GetCamera().C()), 0) << i;
  // No texture yet: the first frame inside the range, not the first of the list.
  EXPECT_EQ(scene.GetCurrentFrame(), t.Frame(2).GetPtr());
  // Once the object carries frame 3's image, a refresh keeps it on frame 3.
  scene.SetCameraObjectParams(t.Frame(3).GetPtr(), &t.manager.GetImageCache(), false);
  scene.RefreshCameraObject();
  ASSERT_EQ(scene.GetTextureFrameIndex(), 3);
  ASSERT_TRUE(scene.SetData(t.manager));
  EXPECT_EQ(scene.GetCurrentFrame(), t.Frame(3).GetPtr());
  // The point cloud's camera is the list's first, whatever the range.
  EXPECT_EQ(dist(scene.GetPointCloud()->GetCamera().C(), t.Frame(0)->GetCamera().C()), 0);
}

TEST(Scene, SolutionFormsShowTheLinkedPointsAndCameras) {
  SyntheticTracking t;
  Solution solution;
  ASSERT_TRUE(Solution::ConvertFeatureMapToSolution(*t.map, &solution));
  ASSERT_EQ(solution.GetLinkedCameras().size(), 6u);
  Scene scene;
  ASSERT_TRUE(scene.SetFPoints3D(solution.GetLinkedPoints()));
  scene.UpdateObjectFlags(1, BitMask(kOrdinaryPoints));
  std::vector<unsigned> linked;
  for (const Solution::LinkedPoint3D& p : solution.GetLinkedPoints())
    linked.push_back(p.m_fpoint3d->GetUID());
  EXPECT_EQ(drawn_points(scene), linked);
  ASSERT_TRUE(scene.SetCameraTrack(t.manager, solution));
  ASSERT_EQ(scene.GetCameraTrack()->GetPoints().size(), 6u);
  EXPECT_EQ(
      dist(scene.GetCameraTrack()->GetPoints()[5], solution.GetLinkedCameras()[5].m_camera.C()), 0);
  EXPECT_EQ(scene.GetCurrentFrame(), t.Frame(0).GetPtr());

  // With a frame shown, flag 64 marks the points it observes, each logged.
  for (const SharedPtr<FeaturePoint3D>& p : t.map->GetFPoint3DList()) p->SetBitMaskValue(64, true);
  LogCapture log;
  scene.SetFPoints3D(solution.GetLinkedPoints());
  size_t observed = 0;
  for (const SharedPtr<FeaturePoint2D>& p : t.Frame(0)->GetFPointList())
    observed += !p->GetFeaturePoint3D().IsNull();
  size_t marked = 0;
  for (const SharedPtr<FeaturePoint3D>& p : t.map->GetFPoint3DList())
    marked += p->GetBitMaskValue(64);
  EXPECT_EQ(marked, observed);
  ASSERT_GT(observed, 1u);
  logging::Message(logging::Debug, "SceneTest: the repetitions are counted");
  EXPECT_TRUE(log.Has("Debug: Scene::SetFPoints3D Solution 1"));
  EXPECT_TRUE(log.Has("Last message repeated " + std::to_string(observed - 1) + " times"));
}

TEST(Scene, SetFPoints3DMarksExactlyThePointsOfTheShownFrame) {
  SyntheticTracking t;
  Scene scene;
  ASSERT_TRUE(scene.SetData(t.manager));
  for (int f : {0, 5}) {
    scene.SetCameraObjectParams(t.Frame(f).GetPtr(), &t.manager.GetImageCache(), false);
    for (const SharedPtr<FeaturePoint3D>& p : t.map->GetFPoint3DList())
      p->SetBitMaskValue(64, true);
    scene.GetPointCloud()->ApplyTransform(similarity(vm::Vector3(0, 1, 0), 1, 1, {}));
    ASSERT_TRUE(scene.SetFPoints3D(t.map->GetFPoint3DList()));
    EXPECT_TRUE(is_identity(*scene.GetPointCloud()));
    int seen = 0, unseen = 0;
    for (const SharedPtr<FeaturePoint3D>& p : t.map->GetFPoint3DList()) {
      double x, y;
      const bool in_frame = SyntheticTracking::Project(t.Frame(f)->GetCamera(), *p, x, y);
      EXPECT_EQ(p->GetBitMaskValue(64), in_frame) << "frame " << f << " point " << p->GetIdent();
      (in_frame ? seen : unseen)++;
    }
    EXPECT_GT(seen, 10) << f;
    EXPECT_GT(unseen, 0) << f;  // the table shows both outcomes
  }
}

TEST(Scene, CameraObjectReloadsItsTextureOnlyForAnotherFrame) {
  SyntheticTracking t;
  Scene scene;
  ASSERT_TRUE(scene.SetData(t.manager));
  const ImageCache* cache = &t.manager.GetImageCache();
  KVRObject_Camera& camera = *scene.GetCameraObject();
  // Construction asks for a load: the first refresh brings frame 0's image.
  scene.RefreshCameraObject();
  ASSERT_FALSE(camera.GetTexture().IsNull());
  EXPECT_EQ(scene.GetTextureFrameIndex(), 0);
  EXPECT_EQ(dist(camera.GetPosition(), t.Frame(0)->GetCamera().C()), 0);

  struct Step {
    int frame;
    bool reload;
    bool new_texture;
    long texture_frame;
  };
  const Step steps[] = {
      {0, false, false, 0},  // same frame: kept
      {3, false, true, 3},   // another frame: loaded
      {3, true, true, 3},    // a reload request loads even the same frame
      {3, false, false, 3},
  };
  for (const Step& s : steps) {
    const KVRTexture* before = camera.GetTexture().GetPtr();
    scene.SetCameraObjectParams(t.Frame(s.frame).GetPtr(), cache, s.reload);
    scene.RefreshCameraObject();
    EXPECT_EQ(camera.GetTexture().GetPtr() != before, s.new_texture) << s.frame << s.reload;
    EXPECT_EQ(scene.GetTextureFrameIndex(), s.texture_frame) << s.frame << s.reload;
    EXPECT_EQ(dist(camera.GetPosition(), t.Frame(s.frame)->GetCamera().C()), 0) << s.frame;
  }
  // Nothing recorded since the last refresh: the object stays where it is.
  camera.SetPosition(vm::Vector3(7, 7, 7));
  scene.RefreshCameraObject();
  EXPECT_EQ(dist(camera.GetPosition(), vm::Vector3(7, 7, 7)), 0);
  // Without a cache the object moves, loads nothing and carries no frame's image any more.
  LogCapture log;
  scene.SetCameraObjectParams(t.Frame(1).GetPtr(), nullptr, true);
  EXPECT_TRUE(log.Has("Warning: image cache not set"));
  const KVRTexture* before = camera.GetTexture().GetPtr();
  scene.RefreshCameraObject();
  EXPECT_EQ(camera.GetTexture().GetPtr(), before);
  EXPECT_EQ(scene.GetTextureFrameIndex(), -1);
  EXPECT_EQ(dist(camera.GetPosition(), t.Frame(1)->GetCamera().C()), 0);
  scene.SetCameraObjectParams(nullptr, cache, false);
  EXPECT_TRUE(log.Has("Warning: image not set"));
}

// The frame and the cache are the manager's: a cleared scene must not reach into them after the
// manager let them go (a project load that fails after the manager was cleared).
TEST(Scene, ClearSceneForgetsTheManagersFrameAndCache) {
  SyntheticTracking t;
  Scene scene;
  ASSERT_TRUE(scene.SetData(t.manager));
  scene.RefreshCameraObject();
  const KVRTexture* texture = scene.GetCameraObject()->GetTexture().GetPtr();
  ASSERT_NE(texture, nullptr);
  FeatureMap::MovingObject moving;
  t.map->GetMovingObjectsRef().assign(1, moving);
  testing::internal::CaptureStderr();
  scene.SetData(t.manager);
  testing::internal::GetCapturedStderr();
  KVRObject* user = add_user_object(scene);
  user->Insert(new KVRObject(UIDBase::eGroup));
  scene.SetCameraObjectParams(t.Frame(2).GetPtr(), &t.manager.GetImageCache(), false);

  scene.ClearScene();
  EXPECT_EQ(scene.GetCurrentFrame(), nullptr);
  EXPECT_EQ(scene.GetTextureFrameIndex(), -1);
  EXPECT_EQ(scene.GetCameraObject()->GetTexture().GetPtr(), texture);
  EXPECT_EQ(children(scene).size(), 6u);  // the fixed objects only
  EXPECT_TRUE(scene.GetMovingPointClouds().empty());
  EXPECT_TRUE(scene.GetPointCloud()->GetFPoint3DList()->empty());

  t.manager.Clear();
  t.map = SharedPtr<TestFeatureMap>();
  // Under ASan a read of a freed frame fails here.
  ListFP3D points;
  points.push_back(new_point3d());
  LogCapture log;
  EXPECT_TRUE(scene.SetFPoints3D(points));
  EXPECT_TRUE(log.Has("Debug: Scene::SetFPoints3D: no current image set"));
  scene.RefreshCameraObject();
  EXPECT_EQ(scene.GetCameraObject()->GetTexture().GetPtr(), texture);
  scene.GetPointCloud()->Clear();
}

TEST(Scene, MovingObjectCloudsFollowTheirObjects) {
  SyntheticTracking t;
  FeatureMap::MovingObject a, b;
  a.m_transformations[2] = similarity(vm::Vector3(0, 0, 1), 0.2, 1, vm::Vector3(0, 0, 5));
  b.m_scale = 2.0;
  b.m_transformations[2] = similarity(vm::Vector3(1, 0, 0), -0.4, 1, vm::Vector3(1, 0, 4));
  t.map->GetMovingObjectsRef() = {a, b};
  Scene scene;
  testing::internal::CaptureStderr();
  scene.SetData(t.manager);
  testing::internal::GetCapturedStderr();
  const std::vector<KVRObject_FeaturePoints*>& clouds = scene.GetMovingPointClouds();
  ASSERT_EQ(clouds.size(), 2u);

  scene.UpdateMovingObjectTransform(2, t.manager);
  vm::Matrix4 W;
  t.Frame(2)->GetCamera().WorldTransformation(W);
  for (int i = 0; i < 2; ++i) {
    vm::Matrix4 R, expected;
    ASSERT_TRUE(t.map->GetMovingObjects()[i].GetRelativeTransformation(2, &R));
    expected.Mul(W, R);
    EXPECT_LT(max_difference(clouds[i]->GetTransPosMat(), top(expected)), 1e-12) << i;
  }
  // A frame without a pose leaves the clouds where they are.
  const vm::Matrix34 kept = clouds[1]->GetTransPosMat();
  scene.UpdateMovingObjectTransform(4, t.manager);
  EXPECT_EQ(max_difference(clouds[1]->GetTransPosMat(), kept), 0);

  // More moving objects than clouds: reported, nothing changed.
  t.map->GetMovingObjectsRef().push_back(a);
  LogCapture log;
  scene.UpdateMovingObjectTransform(4, t.manager);
  EXPECT_TRUE(log.Has("Warning: different list sizes 3 (2)"));
  t.manager.SetFeatureMap(SharedPtr<FeatureMap>());
  scene.UpdateMovingObjectTransform(4, t.manager);
  EXPECT_TRUE(log.Has("Warning: feature map Null"));
  EXPECT_EQ(max_difference(clouds[1]->GetTransPosMat(), kept), 0);
}

TEST(Scene, ObjectFlagsFollowViewingModeAndDrawFlags) {
  Scene scene;
  scene.SetMovingFPoints3D(std::vector<FeatureMap::MovingObject>(1));
  KVRObject* user = add_user_object(scene);
  KVRObject_FeaturePoints* moving = scene.GetMovingPointClouds()[0];
  // Hidden state of: axes, grid, orbit centre, camera, camera track, user object.
  struct Case {
    int mode;
    unsigned flags;
    vm::Vector3 orbit;
    const char* hidden;  // 1 = hidden, in the order above
  };
  const vm::Vector3 origin(0, 0, 0), near(0.005, 0.005, 0.005), away(0, 0, 0.02);
  const Case cases[] = {
      {1, 0, away, "111111"},
      {1, 0x400000, away, "011111"},
      {1, 0x1000000, away, "101111"},
      {1, 0x200000, away, "111011"},
      {1, 0x100000, away, "111101"},
      {1, 0x80, away, "111110"},
      {1, 0x800000, origin, "110111"},
      {1, 0x800000 | 0x400000, origin, "011111"},  // on the axes' origin the centre hides
      {1, 0x800000 | 0x400000, near, "011111"},
      {1, 0x800000 | 0x400000, away, "010111"},
      {1, 0x10000, away, "111111"},  // the image view's grid bit
      {0, 0x1FFFFFF & ~0x10000u, away, "111110"},
      {0, 0x10000, away, "101111"},
      {0, 0x10000 | 0x80, away, "101110"},
  };
  for (const Case& c : cases) {
    scene.SetOrbitCenter(c.orbit);
    scene.UpdateObjectFlags(c.mode, BitMask(c.flags));
    const KVRObject* objects[] = {scene.GetWCSAxes(),           scene.GetGroundGrid(),
                                  scene.GetOrbitCenterObject(), scene.GetCameraObject(),
                                  scene.GetCameraTrack(),       user};
    std::string hidden;
    for (const KVRObject* o : objects) hidden += o->GetHiddenState() ? '1' : '0';
    EXPECT_EQ(hidden, c.hidden) << "mode " << c.mode << " flags 0x" << std::hex << c.flags;
    EXPECT_FALSE(scene.GetPointCloud()->GetHiddenState());
    EXPECT_FALSE(moving->GetHiddenState());
    EXPECT_EQ(scene.GetPointCloud()->GetViewFlags().GetBitMask(), c.flags);
    EXPECT_EQ(moving->GetViewFlags().GetBitMask(), c.flags);
  }
  // The centre hides at the axes' position, wherever the axes were moved to.
  scene.ApplyWCSGoundGridTransform(similarity(vm::Vector3(0, 0, 1), 0, 1, vm::Vector3(3, 0, 0)));
  scene.SetOrbitCenter(vm::Vector3(3, 0, 0));
  scene.UpdateObjectFlags(1, BitMask(0xC00000));
  EXPECT_TRUE(scene.GetOrbitCenterObject()->GetHiddenState());
  EXPECT_EQ(dist(scene.GetOrbitCenter(), vm::Vector3(3, 0, 0)), 0);

  LogCapture log;
  scene.UpdateObjectFlags(2, BitMask(0));
  EXPECT_TRUE(log.Has("Warning: unknown viewing mode: 2"));
  EXPECT_EQ(scene.GetPointCloud()->GetViewFlags().GetBitMask(), 0xC00000u);
  EXPECT_FALSE(scene.GetWCSAxes()->GetHiddenState());
}

TEST(Scene, SelectedMarkersAreTheSelectedVisiblePoints) {
  ListFP3D list;
  const double xs[] = {1, 2, 6, 10, 20};
  for (double x : xs) list.push_back(new_point3d(x, 2 * x, 3));
  list[4]->SetBitMaskValue(2, true);  // deleted: not drawn with the flags below
  Scene scene;
  scene.SetFPoints3D(list);
  scene.UpdateObjectFlags(1, BitMask(kOrdinaryPoints));

  vm::Vector3 mean(9, 9, 9);
  EXPECT_EQ(scene.GetSelectedMarkers(&mean, nullptr), 0);
  EXPECT_EQ(dist(mean, vm::Vector3(0, 0, 0)), 0);

  list[2]->SetSelectionState(true);
  ListFP3D out;
  EXPECT_EQ(scene.GetSelectedMarkers(&mean, &out), 1);
  EXPECT_EQ(dist(mean, *list[2]), 0);  // its own mean
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].GetPtr(), list[2].GetPtr());

  for (int i : {0, 1, 4}) list[i]->SetSelectionState(true);
  out.clear();
  EXPECT_EQ(scene.GetSelectedMarkers(&mean, &out), 3);
  EXPECT_EQ(dist(mean, vm::Vector3(3, 6, 3)), 0);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(scene.GetSelectedMarkers(nullptr, nullptr), 3);

  LogCapture log;
  EXPECT_EQ(scene.DeleteSelected3DPoints(), 3);
  EXPECT_TRUE(log.Has("Debug: Scene::DeleteSelected3DPoints: delete 3 3D points"));
  const bool deleted[] = {true, true, true, false, true};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i]->GetBitMaskValue(2), deleted[i]) << i;
  EXPECT_EQ(list.size(), 5u);  // marked, never removed
  // Deleted points are drawn (0x10) yet not deleted twice.
  scene.UpdateObjectFlags(1, BitMask(kOrdinaryPoints | 0x10));
  EXPECT_EQ(scene.GetSelectedMarkers(nullptr, nullptr), 4);
  EXPECT_EQ(scene.DeleteSelected3DPoints(), 0);
  EXPECT_TRUE(log.Has("Debug: Scene::DeleteSelected3DPoints: delete 0 3D points"));
  scene.GetPointCloud()->Clear();
}

// The tracking thread appends to the list the scene walks: the walks hold the list's lock, so they
// never read a list while it grows (ASan reports a read of the storage a growth freed).
TEST(SceneConcurrency, SelectionWalksHoldTheListLockWhileTheTrackingThreadAppends) {
  SharedPtr<TestFeatureMap> map;
  map.AllocNew();
  for (int i = 0; i < 64; ++i) {
    map->AddFPoint3D(new_point3d(i, 0, 1));
    map->GetFPoint3DList().back()->SetSelectionState(true);
  }
  Scene scene;
  scene.SetFPoints3D(map->GetFPoint3DList());
  scene.UpdateObjectFlags(1, BitMask(kOrdinaryPoints));
  std::atomic<bool> done{false};
  std::thread tracking([&] {
    for (int i = 0; i < 20000; ++i) map->AddFPoint3D(new_point3d(i, 1, 1));
    done = true;
  });
  long deleted = 0;
  while (!done) {
    EXPECT_GE(scene.GetSelectedMarkers(nullptr, nullptr), 0);
    deleted += scene.DeleteSelected3DPoints();
  }
  tracking.join();
  deleted += scene.DeleteSelected3DPoints();
  EXPECT_EQ(deleted, 64);  // the appended points are not selected
  scene.GetPointCloud()->Clear();
}

TEST(Scene, SelectGroundGridSelectsTheUnselectableGridWithAHandle) {
  Scene scene;
  KVRObject_Grid* grid = scene.GetGroundGrid();
  ASSERT_TRUE(grid->GetFlag(UIDBase::eUnselectable));
  scene.SelectGroundGrid(true, false, true);
  EXPECT_TRUE(UIDManager::GetGlobalUIDManager()->GetSelectionState(grid->GetUID()));
  EXPECT_EQ(scene.GetSelected(), grid->GetUID());
  ASSERT_NE(scene.GetHandle(), nullptr);
  EXPECT_EQ(scene.GetHandle()->GetParent(), &scene);
  // (rotate, scale, move): rings and arrows, no boxes.
  EXPECT_EQ(scene.GetHandle()->GetPresence(), 0xEu | 0x1C000u);
  scene.SelectGroundGrid(false, true, false);
  EXPECT_EQ(scene.GetHandle()->GetPresence(), 0x2380u);
  scene.SetSelected(0);
}

// Selecting A puts the handle first among the root's children; B inserted and selected then sits
// right before the handle, which deleting B deletes.
TEST(Scene, ClearSceneDeletesUserObjectsWhileTheHandleGoes) {
  Scene scene;
  auto* a = new KVRObject_EditableTriQuadMesh(0xFF808080);
  auto* b = new KVRObject_EditableTriQuadMesh(0xFF808080);
  auto* other = new KVRObject(UIDBase::eGrid);  // not a user 3-D object: stays
  scene.Insert(other);
  scene.Insert(a);
  ASSERT_TRUE(scene.SetSelected(a->GetUID()));
  scene.Insert(b);
  ASSERT_TRUE(scene.SetSelected(b->GetUID()));
  ASSERT_EQ(b->GetNext(), scene.GetHandle());
  const unsigned ua = a->GetUID(), ub = b->GetUID();

  scene.ClearScene();
  EXPECT_EQ(scene.GetSelected(), 0u);
  EXPECT_EQ(scene.GetHandle(), nullptr);
  EXPECT_EQ(g_uid_data_base.GetPointer(ua), nullptr);
  EXPECT_EQ(g_uid_data_base.GetPointer(ub), nullptr);
  EXPECT_EQ(scene.GetChildrenBegin(), other);
  EXPECT_EQ(other->GetNext(), scene.GetPointCloud());  // then the fixed objects
}

// Which children a move reaches.
TEST(Scene, EachMoveReachesExactlyItsObjects) {
  const vm::Matrix4 A = similarity(vm::Vector3(1, 2, 3), 0.7, 1.0, vm::Vector3(4, -5, 6));
  const vm::Matrix4 B = similarity(vm::Vector3(0, 0, 1), -0.2, 2.0, vm::Vector3(0, 1, 0));
  enum Move { eScene, eAll, eGrid };
  struct Case {
    Move move;
    const char* moved;  // axes, grid, orbit centre, camera, camera track, cloud,
                        // moving, user, handle
    bool scene_transform;
  };
  const Case cases[] = {
      {eScene, "000111010", true},
      {eAll, "111110111", true},
      {eGrid, "110000000", false},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.SetMovingFPoints3D(std::vector<FeatureMap::MovingObject>(1));
    KVRObject* user = add_user_object(scene);
    scene.SelectGroundGrid(true, true, true);
    ASSERT_NE(scene.GetHandle(), nullptr);
    for (const vm::Matrix4& M : {A, B}) {
      if (c.move == eScene) scene.ApplySceneTransform(M);
      if (c.move == eAll) scene.ApplyAllTransform(M);
      if (c.move == eGrid) scene.ApplyWCSGoundGridTransform(M);
    }
    vm::Matrix4 BA;
    BA.Mul(B, A);  // the newest move on the left
    const KVRObject* objects[] = {scene.GetWCSAxes(),
                                  scene.GetGroundGrid(),
                                  scene.GetOrbitCenterObject(),
                                  scene.GetCameraObject(),
                                  scene.GetCameraTrack(),
                                  scene.GetPointCloud(),
                                  scene.GetMovingPointClouds()[0],
                                  user,
                                  scene.GetHandle()};
    std::string moved;
    for (const KVRObject* o : objects)
      moved += max_difference(o->GetTransPosMat(), top(BA)) < 1e-12 ? '1'
               : is_identity(*o)                                    ? '0'
                                                                    : '?';
    EXPECT_EQ(moved, c.moved) << c.move;
    EXPECT_LT(max_difference(scene.GetSceneTransform(), c.scene_transform ? BA : identity4()),
              1e-12)
        << c.move;
    scene.SetSelected(0);
  }
}

TEST(Scene, SyncedSceneMoveKeepsEveryReprojection) {
  SyntheticTracking t;
  Scene scene;
  ASSERT_TRUE(scene.SetData(t.manager));
  KVRObject* user = add_user_object(scene);
  ASSERT_LT(t.MaxReprojectionError(), 1e-9);
  std::vector<vm::Vector3> centres, points;
  for (const auto& f : t.manager.GetFeatureImageList()) centres.push_back(f->GetCamera().C());
  for (const auto& p : t.map->GetFPoint3DList()) points.push_back(*p);

  // Two moves, the second with a uniform scale, accumulate before the sync.
  const vm::Matrix4 A = similarity(vm::Vector3(1, 1, 0), 0.6, 1.0, vm::Vector3(2, 0, -1));
  const vm::Matrix4 B = similarity(vm::Vector3(0, 0, 1), 1.1, 0.5, vm::Vector3(0, 3, 0));
  scene.ApplySceneTransform(A);
  scene.ApplySceneTransform(B);
  vm::Matrix4 M;
  M.Mul(B, A);
  scene.SyncMovedScene(&t.manager);

  EXPECT_LT(t.MaxReprojectionError(), 1e-9);
  EXPECT_EQ(max_difference(scene.GetSceneTransform(), identity4()), 0);
  for (size_t f = 0; f < centres.size(); ++f) {
    const vm::Vector3 expected = moved(M, centres[f]);
    EXPECT_LT((t.Frame(f)->GetCamera().C() - expected).Length(), 1e-9) << f;
    EXPECT_LT((scene.GetCameraTrack()->GetPoints()[f] - expected).Length(), 1e-9) << f;
  }
  for (size_t i = 0; i < points.size(); ++i)
    EXPECT_LT((*t.map->GetFPoint3DList()[i] - moved(M, points[i])).Length(), 1e-9) << i;
  // Track and cloud show the moved data directly; user objects keep the move.
  EXPECT_TRUE(is_identity(*scene.GetCameraTrack()));
  EXPECT_TRUE(is_identity(*scene.GetPointCloud()));
  EXPECT_LT(max_difference(user->GetTransPosMat(), top(M)), 1e-12);
  scene.RefreshCameraObject();
  EXPECT_LT((scene.GetCameraObject()->GetPosition() - moved(M, centres[0])).Length(), 1e-9);

  LogCapture log;
  scene.SyncMovedScene(nullptr);
  EXPECT_TRUE(log.Has("Warning: camera tracking manager not set!"));
}

TEST(Scene, SyncedGroundGridMoveReturnsItsInverse) {
  struct Case {
    const char* name;
    vm::Matrix4 G;
  };
  const Case cases[] = {
      {"rigid", similarity(vm::Vector3(1, -2, 0.5), 0.8, 1.0, vm::Vector3(3, -1, 2))},
      {"scaled", similarity(vm::Vector3(0, 0, 1), -0.3, 2.5, vm::Vector3(0, 1, 0))},
  };
  for (const Case& c : cases) {
    SyntheticTracking t;
    Scene scene;
    ASSERT_TRUE(scene.SetData(t.manager));
    std::vector<vm::Vector3> points;
    for (const auto& p : t.map->GetFPoint3DList()) points.push_back(*p);
    const vm::Vector3 centre = t.Frame(1)->GetCamera().C();
    scene.ApplyWCSGoundGridTransform(c.G);

    const vm::Matrix4 M = scene.SyncMovedGroundGrid(&t.manager);
    vm::Matrix4 GM;
    GM.Mul(c.G, M);
    EXPECT_LT(max_difference(GM, identity4()), 1e-12) << c.name;
    EXPECT_LT(t.MaxReprojectionError(), 1e-9) << c.name;
    for (size_t i = 0; i < points.size(); ++i)
      EXPECT_LT((*t.map->GetFPoint3DList()[i] - moved(M, points[i])).Length(), 1e-9) << c.name;
    EXPECT_LT((t.Frame(1)->GetCamera().C() - moved(M, centre)).Length(), 1e-9) << c.name;
    EXPECT_TRUE(is_identity(*scene.GetGroundGrid())) << c.name;
    EXPECT_TRUE(is_identity(*scene.GetWCSAxes())) << c.name;
    EXPECT_EQ(max_difference(scene.GetSceneTransform(), identity4()), 0) << c.name;
    // The orbit centre went with the data.
    EXPECT_LT(max_difference(scene.GetOrbitCenterObject()->GetTransPosMat(), top(M)), 1e-12);
  }
}

// The manager moves cameras rigidly but points by the whole matrix: only a similarity can reach
// the data, or points leave the rays their cameras see them on.
TEST(Scene, GroundGridPosesBeyondASimilarityNeverCorruptTheData) {
  {
    SyntheticTracking t;
    Scene scene;
    ASSERT_TRUE(scene.SetData(t.manager));
    vm::Matrix4 G = similarity(vm::Vector3(0, 1, 0), 0.4, 1.0, vm::Vector3(1, 2, 3));
    for (unsigned i = 0; i < 3; ++i) G(i, 0) *= 3.0;  // stretched along its x axis
    scene.ApplyWCSGoundGridTransform(G);
    LogCapture log;
    const vm::Matrix4 M = scene.SyncMovedGroundGrid(&t.manager);
    EXPECT_TRUE(log.Has(
        "Warning: ground grid scaled unevenly or sheared, only its rotation, uniform scale and "
        "position are passed on"));
    EXPECT_LT(t.MaxReprojectionError(), 1e-9);
    vm::Matrix3 L, P;
    L.ExtractRot(top(M));
    P.MulATA(L);
    const double s2 = std::cbrt(1.0 / 9.0);  // 1 / s^2: the volume is kept, s = 3^(1/3)
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) EXPECT_NEAR(P(i, j), i == j ? s2 : 0.0, 1e-12);
    EXPECT_TRUE(is_identity(*scene.GetGroundGrid()));
  }
  const double flat[] = {0.0, -1.0};  // scaled to nothing, mirrored
  for (double s : flat) {
    SyntheticTracking t;
    Scene scene;
    ASSERT_TRUE(scene.SetData(t.manager));
    const vm::Vector3 centre = t.Frame(0)->GetCamera().C();
    vm::Matrix4 G = identity4();
    G(2, 2) = s;
    G(0, 3) = 4;
    scene.ApplyWCSGoundGridTransform(G);
    LogCapture log;
    const vm::Matrix4 M = scene.SyncMovedGroundGrid(&t.manager);
    EXPECT_TRUE(log.Has("Warning: ground grid transform is singular or mirrored, nothing changed"))
        << s;
    EXPECT_EQ(max_difference(M, identity4()), 0) << s;
    EXPECT_EQ(dist(t.Frame(0)->GetCamera().C(), centre), 0) << s;
    EXPECT_EQ(max_difference(scene.GetGroundGrid()->GetTransPosMat(), top(G)), 0) << s;
  }
  Scene scene;
  LogCapture log;
  EXPECT_EQ(max_difference(scene.SyncMovedGroundGrid(nullptr), identity4()), 0);
  EXPECT_TRUE(log.Has("Warning: camera tracking manager not set!"));
}

}  // namespace

// The default scene over the solved sequence, drawn by the rasteriser from an observer beside
// the origin: the axes show their colours at their ends, the camera object its frustum's corners
// where this test projects them.
TEST(Scene, DefaultSceneDrawsAxesAndFrustum) {
  SyntheticTracking t;
  Scene scene;
  ASSERT_TRUE(scene.SetData(t.manager));
  scene.RefreshCameraObject();
  scene.UpdateObjectFlags(1, BitMask(0x1F026CF));  // the scene view's default draw flags
  const unsigned width = 640, height = 480;
  const PinholeCamera observer =
      PinholeCamera::LookAt(vm::Vector3(120, 90, 150), vm::Vector3(10, 5, 10), vm::Vector3(0, 1, 0),
                            520, vm::Vector2(width / 2.0, height / 2.0));
  const Picture picture = render_frame(scene, observer, width, height, 2, 0xFF000000);
  write_png(render_output_folder() + "/scene-default.png", picture);
  // Whether a pixel within one of the projection of P passes the test.
  const auto any_near = [&](const Picture& image, const PinholeCamera& camera, const vm::Vector3& P,
                            auto test) {
    const vm::Vector2 q = camera.Project(P);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = static_cast<int>(std::floor(q[0])) + dx;
        const int y = static_cast<int>(std::floor(q[1])) + dy;
        if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height))
          continue;
        const unsigned c = image.at(x, y);
        if (test(int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF))) return true;
      }
    return false;
  };

  // Each axis ends in a head of its own colour; the x and z lines run along grid lines, so the
  // heads are where the colour shows unmixed.
  const vm::Vector3 heads[3] = {{51, 0, 0}, {0, 51, 0}, {0, 0, 51}};
  for (int axis = 0; axis < 3; ++axis)
    EXPECT_TRUE(any_near(picture, observer, heads[axis],
                         [&](int r, int g, int b) {
                           const int c[3] = {r, g, b};
                           return c[axis] >= 100 && c[(axis + 1) % 3] * 2 <= c[axis] &&
                                  c[(axis + 2) % 3] * 2 <= c[axis];
                         }))
        << "axis " << axis;
  const auto bright = [](int r, int g, int b) { return r > 100 && g > 100 && b > 100; };
  // The frustum's image corners, seen from behind the shown frame's camera: its lines meet there
  // in the camera object's colour (white); nothing white lies a little further out.
  const KVRObject_Camera& camera = *scene.GetCameraObject();
  const vm::Vector3& s = camera.GetFrustumSize();
  const vm::Matrix34 world = camera.GetWorldTransform(false);
  const PerspectiveCamera& shown = t.Frame(0)->GetCamera();
  const PinholeCamera behind = PinholeCamera::LookAt(
      shown.C() - shown.A() * 40.0 - shown.V0() * 5.0, shown.C() + shown.A() * s[2], -shown.V0(),
      400, vm::Vector2(width / 2.0, height / 2.0));
  const Picture from_behind = render_frame(scene, behind, width, height, 2, 0xFF000000);
  write_png(render_output_folder() + "/scene-camera.png", from_behind);
  for (double x : {-s[0], s[0]})
    for (double y : {-s[1], s[1]}) {
      vm::Vector3 corner, outside;
      corner.MulEx(world, vm::Vector3(x, y, s[2]));
      outside.MulEx(world, vm::Vector3(1.4 * x, 1.4 * y, s[2]));
      EXPECT_TRUE(any_near(from_behind, behind, corner, bright)) << "corner " << x << " " << y;
      EXPECT_FALSE(any_near(from_behind, behind, outside, bright)) << "outside " << x << " " << y;
    }
  // The frustum is the shown frame's camera: its apex at the projection centre.
  EXPECT_LT(dist(world.GetColumn(3), t.Frame(0)->GetCamera().C()), 1e-12);
}
