#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/UIDManager.h"
#include "model/PerspectiveCamera.h"
#include "model/Scene.h"
#include "render/KVRObject.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/ViewerBase.h"

namespace {

using Anchor = uic::ViewerBase::LockViewAnchor;
using vm::Vector3;

void select(const UIDBase& object) {
  UIDManager::GetGlobalUIDManager()->SetSelectionState(object.GetUID(), true);
}

// Frames 0 to 3 of default cameras (720 x 576, 72 mm, C = 0, A = (0, 0, 1)); nothing selected
// before or after.
struct AnchorFrames : TrackerWithFrames {
  AnchorFrames() : TrackerWithFrames(4) { uic::Controller::GetInstance()->Deselect(true); }
  ~AnchorFrames() { uic::Controller::GetInstance()->Deselect(true); }
};

TEST(LockViewAnchor, SelectedPointsWith3DPointsGiveTheirMean) {
  AnchorFrames f;
  const SharedPtr<FeaturePoint2D> a = add_point(f.Frame(1), 1.0, 1.0);
  const SharedPtr<FeaturePoint2D> b = add_point(f.Frame(1), 5.0, 1.0);
  const SharedPtr<FeaturePoint2D> removed = add_point(f.Frame(1), 9.0, 1.0);
  const SharedPtr<FeaturePoint2D> none = add_point(f.Frame(1), 9.0, 9.0);
  a->SetFeaturePoint3D(new_point3d(0.0, 0.0, 10.0));
  b->SetFeaturePoint3D(new_point3d(2.0, 0.0, 10.0));
  // A removed point is not shown any more and does not count.
  removed->SetFeaturePoint3D(new_point3d(50.0, 50.0, 50.0));
  removed->GetFeaturePoint3D()->SetBitMaskValue(Scene::kFP3DDeleted, true);
  for (const auto& p : {a, b, removed, none}) select(*p);

  Anchor anchor;
  ASSERT_TRUE(anchor.UpdateAnchor());
  EXPECT_EQ(anchor.GetMode(), Anchor::ePoint3D);
  EXPECT_EQ(anchor.GetPosition()[0], 1.0);
  EXPECT_EQ(anchor.GetPosition()[1], 0.0);
  EXPECT_EQ(anchor.GetPosition()[2], 10.0);
  EXPECT_TRUE(anchor.GetTrack().empty());
}

TEST(LockViewAnchor, ASphericalPointLiesFiveFocalLengthsAlongItsRay) {
  AnchorFrames f;
  PerspectiveCamera& camera = f.Frame(0)->GetCameraRef();
  camera.SetPosition(Vector3(1.0, 2.0, 3.0));
  const SharedPtr<FeaturePoint2D> p = add_point(f.Frame(0));
  SharedPtr<FeaturePoint3D> sphere;
  // Azimuth 90 degrees, elevation 0: along +x; the stored radius plays no role.
  sphere.AllocNew(M_PI / 2.0, 0.0, 1.0, FeaturePoint3D::eSpherical);
  p->SetFeaturePoint3D(sphere);
  select(*p);
  Anchor anchor;
  ASSERT_TRUE(anchor.UpdateAnchor());
  EXPECT_EQ(anchor.GetMode(), Anchor::ePoint3D);
  const double r = 5.0 * camera.FocalLength();  // 360
  EXPECT_NEAR(anchor.GetPosition()[0], 1.0 + r, 1e-9);
  EXPECT_NEAR(anchor.GetPosition()[1], 2.0, 1e-9);
  EXPECT_NEAR(anchor.GetPosition()[2], 3.0, 1e-9);
}

TEST(LockViewAnchor, WithoutA3DPointTheFirstPointsTrackIsFollowed) {
  AnchorFrames f;
  // Two tracks through frames 1 to 3, at x = 0, 10, 20 and y = 5 or 50.
  const auto track = make_track(f.Frames(1, 3));
  const auto other = make_track(f.Frames(1, 3));
  for (const auto& p : other) (*p)[1] = 50.0;
  select(*track[1]);
  select(*other[2]);
  // The first selected point is the one of the lower identifier (identifiers are reused).
  const auto& first = track[1]->GetUID() < other[2]->GetUID() ? track : other;
  Anchor anchor;
  ASSERT_TRUE(anchor.UpdateAnchor());
  EXPECT_EQ(anchor.GetMode(), Anchor::eTrack2D);
  ASSERT_EQ(anchor.GetTrack().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(anchor.GetTrack()[i].GetPtr(), first[i].GetPtr());

  double x = -1.0, y = -1.0;
  EXPECT_FALSE(anchor.GetLockImageCoord(&x, &y, *f.Frame(0)));  // before the track
  EXPECT_EQ(x, -1.0);
  for (int frame = 1; frame <= 3; ++frame) {
    ASSERT_TRUE(anchor.GetLockImageCoord(&x, &y, *f.Frame(frame))) << frame;
    EXPECT_EQ(x, (*first[frame - 1])[0]) << frame;
    EXPECT_EQ(y, (*first[frame - 1])[1]) << frame;
  }
}

TEST(LockViewAnchor, NoSelectedPointKeepsTheAnchor) {
  AnchorFrames f;
  const SharedPtr<FeaturePoint2D> p = add_point(f.Frame(0));
  p->SetFeaturePoint3D(new_point3d(3.0, 4.0, 5.0));
  select(*p);
  Anchor anchor;
  ASSERT_TRUE(anchor.UpdateAnchor());
  uic::Controller::GetInstance()->Deselect(true);
  EXPECT_FALSE(anchor.UpdateAnchor());
  EXPECT_EQ(anchor.GetMode(), Anchor::ePoint3D);
  EXPECT_EQ(anchor.GetPosition()[2], 5.0);
  anchor.Clear();
  EXPECT_EQ(anchor.GetMode(), Anchor::eNone);
  double x, y;
  EXPECT_FALSE(anchor.GetLockImageCoord(&x, &y, *f.Frame(0)));
}

// Where the picture shows the position, lens distortion included: the distorted radius rd (mm)
// of the returned pixel maps back to the pinhole radius rd (1 + k rd^2).
TEST(LockViewAnchor, A3DAnchorProjectsWithLensDistortionAndOnlyInFront) {
  AnchorFrames f;
  PerspectiveCamera& camera = f.Frame(0)->GetCameraRef();
  const double k = 0.001;  // per mm squared; pixels are 0.1 mm
  camera.SetRadialDistortion(k, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  struct Case {
    Vector3 p;
    bool found;
  };
  // 72 and 720 pinhole pixels right of the centre (the second outside the picture), behind.
  const Case cases[] = {{{1.0, 0.0, 10.0}, true},
                        {{10.0, 0.0, 10.0}, true},
                        {{1.0, 0.0, -10.0}, false},
                        {{1.0, 0.0, 0.0}, false}};
  for (const Case& c : cases) {
    const SharedPtr<FeaturePoint2D> p = add_point(f.Frame(0));
    p->SetFeaturePoint3D(new_point3d(c.p[0], c.p[1], c.p[2]));
    uic::Controller::GetInstance()->Deselect(true);
    select(*p);
    Anchor anchor;
    ASSERT_TRUE(anchor.UpdateAnchor());
    double x = -1.0, y = -1.0;
    EXPECT_EQ(anchor.GetLockImageCoord(&x, &y, *f.Frame(0)), c.found) << c.p[0] << " " << c.p[2];
    if (!c.found) {
      EXPECT_EQ(x, -1.0);
      continue;
    }
    const double rd = (x - 359.5) * 0.1;
    const double pinhole = 720.0 * c.p[0] / c.p[2];
    EXPECT_GT(std::fabs(x - 359.5 - pinhole), 1.0) << "distortion applied";
    EXPECT_NEAR(rd * (1.0 + k * rd * rd) / 0.1, pinhole, 1e-6) << c.p[0];
    EXPECT_NEAR(y, 287.5, 1e-9);
  }
}

TEST(LockViewAnchor, FromTheSceneTheSelectedObjectComesFirst) {
  AnchorFrames f;
  Scene& scene = f.tracker.GetSceneRef();
  Anchor anchor;
  EXPECT_FALSE(anchor.UpdateAnchor(nullptr));
  EXPECT_FALSE(anchor.UpdateAnchor(&scene));  // nothing selected
  EXPECT_EQ(anchor.GetMode(), Anchor::eNone);

  auto* parent = new KVRObject(UIDBase::eCuboid);
  auto* cube = new KVRObject(UIDBase::eCuboid);
  scene.Insert(parent);
  parent->Insert(cube);
  parent->SetPosition(Vector3(1.0, 2.0, 3.0));
  cube->SetPosition(Vector3(10.0, 0.0, 0.0));
  ASSERT_TRUE(scene.SetSelected(cube->GetUID()));
  ASSERT_TRUE(anchor.UpdateAnchor(&scene));
  EXPECT_EQ(anchor.GetMode(), Anchor::ePoint3D);
  EXPECT_EQ(anchor.GetPosition()[0], 11.0);
  EXPECT_EQ(anchor.GetPosition()[1], 2.0);
  EXPECT_EQ(anchor.GetPosition()[2], 3.0);
  scene.SetSelected(0);
}

// The viewer forgets its anchor with its frame: the track's points may outlive their frames.
TEST(LockViewAnchor, AnEmptyFrameClearsTheViewersAnchor) {
  AnchorFrames f;
  const auto track = make_track(f.Frames(0, 1));
  select(*track[0]);
  TestViewer viewer;
  ASSERT_TRUE(viewer.GetLockViewAnchor().UpdateAnchor());
  viewer.SetFImage(SharedPtr<FeatureImage>());
  EXPECT_EQ(viewer.GetLockViewAnchor().GetMode(), Anchor::eNone);
  EXPECT_TRUE(viewer.GetLockViewAnchor().GetTrack().empty());
}

}  // namespace
