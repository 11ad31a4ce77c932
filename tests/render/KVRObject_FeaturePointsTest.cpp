// The point cloud: which points it draws in which colour and size, where it places them, which
// container it walks, and its markers through the rasteriser.

#include "render/KVRObject_FeaturePoints.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "calib/CalibFixture.h"
#include "model/TrackingFixture.h"
#include "render/KVRObject_Scene.h"
#include "render/RecordingRender.h"
#include "render/RenderFrame.h"

namespace {

// The default colours of the roles the cloud draws with.
constexpr unsigned kSelected = 0xFFFF00FF;      // role 11
constexpr unsigned kCurrentFrame = 0xFF22DDFF;  // role 16
constexpr unsigned kPoint = 0xFF0000FF;         // role 17
constexpr unsigned kDeleted = 0xFFFF0000;       // role 18
constexpr unsigned kGreen = 0xFF00FF00;

vm::Matrix34 identity() {
  vm::Matrix34 m;
  m.SetScaleTrans(1, 1, 1, 0, 0, 0);
  return m;
}

std::vector<RecordingRender::Element> draw(const KVRObject_FeaturePoints& cloud,
                                           const vm::Matrix34& m = identity()) {
  RecordingRender r;
  cloud.Render(r, m);
  return r.GetElements();
}

struct FlagCase {
  unsigned view, point;
  bool selected;
  unsigned colour;  // 0: not drawn
  double size;      // default point size 4
};

TEST(KVRObject_FeaturePoints, FlagsChooseColourAndSize) {
  const FlagCase cases[] = {
      {0x0, 0x0, false, 0, 0},
      {0x7F, 0x0, false, kPoint, 1.5},  // the rows decide, whatever else is shown
      {0x8, 0x0, false, kPoint, 1.5},
      {0x8, 0x40, false, 0, 0},
      {0x8, 0x400, false, kGreen, 1.5},
      {0x4, 0x0, false, 0, 0},
      {0xC, 0x40, false, kCurrentFrame, 2.0},
      {0x4, 0x440, false, 0, 0},  // green points need 0x8
      {0x40, 0x140, false, kPoint, 4.0},
      {0x40, 0x100, false, kPoint, 3.0},
      {0xC, 0x100, false, 0, 0},
      {0x4C, 0x102, false, 0, 0},
      {0x10, 0x102, false, kDeleted, 1.5},  // deleted manual points are not doubled
      {0x10, 0x142, false, kDeleted, 2.0},
      {0x20, 0x0, false, kPoint, 1.5},
      {0x20, 0x40, false, kPoint, 2.0},
      {0x20, 0x500, false, kPoint, 3.0},
      {0x20, 0x2, false, 0, 0},
      {0x7F, 0x20, false, 0, 0},  // single-colour mode never shows 0x20
      {0x7F, 0x20, true, 0, 0},
      {0x1F, 0x20, false, kPoint, 1.5},  // outside it 0x20 means nothing
      {0x8, 0x0, true, kSelected, 1.5},
      {0x8, 0x40, true, 0, 0},  // a selected hidden point stays hidden
      {0x10, 0x2, true, kSelected, 1.5},
  };
  for (const FlagCase& c : cases) {
    ListFP3D list;
    list.push_back(new_point3d(1, 2, 3));
    list[0]->SetBitMask(c.point);
    list[0]->SetSelectionState(c.selected);
    KVRObject_FeaturePoints cloud;
    cloud.SetViewFlags(c.view);
    cloud.SetFPoint3DList(&list);
    EXPECT_EQ(KVRObject_FeaturePoints::GetFP3DColor(c.view, list[0].GetPtr()), c.colour)
        << std::hex << "view " << c.view << " point " << c.point << " selected " << c.selected;
    const auto e = draw(cloud);
    ASSERT_EQ(e.size(), c.colour != 0 ? 1u : 0u)
        << std::hex << "view " << c.view << " point " << c.point << " selected " << c.selected;
    if (e.empty()) continue;
    EXPECT_EQ(e[0].kind, RecordingRender::eMarker);
    EXPECT_EQ(e[0].type, KVRElementRender::eCircle);
    // The marker item takes 0x01000000 off again.
    EXPECT_EQ(e[0].colour, c.colour + 0x01000000u) << std::hex << c.view << " " << c.point;
    EXPECT_DOUBLE_EQ(e[0].size, c.size) << std::hex << c.view << " " << c.point;
    EXPECT_EQ(e[0].uid, list[0]->GetUID());
  }
}

// Cartesian points are mapped by M; spherical ones first go to the camera centre plus radius times
// the normalised (sin az, -tan el, cos az), whatever the camera's orientation. Null entries and
// null points are skipped.
TEST(KVRObject_FeaturePoints, PointsArePlacedByTheirCoordinateSystem) {
  const PerspectiveCamera camera =
      make_camera(pan_tilt_roll(0.4, -0.2, 0.1), vm::Vector3(1.5, -2, 0.5));
  const double az = 0.7, el = -0.3, radius = 40;
  ListFP3D list;
  list.push_back(new_point3d(1, 2, 3));
  list.push_back(SharedPtr<FeaturePoint3D>());
  SharedPtr<FeaturePoint3D> sphere;
  sphere.AllocNew(az, el, radius, FeaturePoint3D::eSpherical);
  list.push_back(sphere);
  const vm::Matrix34 m(0, -2, 0, 1, 2, 0, 0, -3, 0, 0, 2, 50);
  KVRObject_FeaturePoints cloud;
  cloud.SetViewFlags(0x8);
  cloud.SetCamera(camera);
  cloud.SetFPoint3DList(&list);
  const auto e = draw(cloud, m);
  ASSERT_EQ(e.size(), 2u);
  const double expected_cartesian[3] = {-4 + 1, 2 - 3, 6 + 50};
  vm::Vector3 d(std::sin(az), -std::tan(el), std::cos(az));
  d.Normalize();
  const vm::Vector3 X = camera.C() + d * radius;
  const double expected_sphere[3] = {-2 * X[1] + 1, 2 * X[0] - 3, 2 * X[2] + 50};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(e[0].points[0][k], expected_cartesian[k], 1e-12) << k;
    EXPECT_NEAR(e[1].points[0][k], expected_sphere[k], 1e-9) << k;
  }
  EXPECT_EQ(e[1].uid, sphere->GetUID());
  // The point itself keeps its spherical coordinates.
  EXPECT_EQ(sphere->GetCoordSystemType(), FeaturePoint3D::eSpherical);
  EXPECT_EQ((*sphere)[0], az);
}

// A solution's points win over the list: then the list is neither drawn nor locked. Back at an
// empty solution (or after Clear, or null references) the list rules again.
TEST(KVRObject_FeaturePoints, SolutionPointsWinAndLeaveTheListUnlocked) {
  ListFP3D list;
  for (int i = 0; i < 3; ++i) list.push_back(new_point3d(i, 0, 1));
  std::vector<Solution::LinkedPoint3D> solution(2);
  solution[0].m_fpoint3d = new_point3d(10, 0, 1);
  solution[1].m_fpoint3d = new_point3d(11, 0, 1);
  KVRObject_FeaturePoints cloud;
  cloud.SetViewFlags(0x8);
  cloud.SetFPoint3DList(&list);
  cloud.SedLinkedPoint3DList(&solution);
  EXPECT_EQ(cloud.GetFPoint3DList(), &list);

  // A writer holds the list: drawing it would wait until the writer lets go.
  list.m_lock.WriteLock();
  std::atomic<bool> finished{false};
  std::vector<RecordingRender::Element> e;
  std::thread t([&] {
    e = draw(cloud);
    finished.store(true);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool drawn_while_locked = finished.load();
  list.m_lock.WriteUnlock();
  t.join();
  EXPECT_TRUE(drawn_while_locked);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].uid, solution[0].m_fpoint3d->GetUID());
  EXPECT_EQ(e[1].uid, solution[1].m_fpoint3d->GetUID());

  const std::vector<Solution::LinkedPoint3D> none;
  cloud.SedLinkedPoint3DList(&none);
  EXPECT_EQ(draw(cloud).size(), 3u);
  cloud.SedLinkedPoint3DList(nullptr);
  EXPECT_EQ(draw(cloud).size(), 3u);
  cloud.SetFPoint3DList(nullptr);
  EXPECT_TRUE(draw(cloud).empty());
  cloud.SetFPoint3DList(&list);
  cloud.SedLinkedPoint3DList(&solution);
  cloud.Clear();
  EXPECT_TRUE(draw(cloud).empty());
  EXPECT_NE(cloud.GetFPoint3DList(), &list);
}

// Through the rasteriser (anti-aliasing 2): each marker's centroid, weighted by how far its pixels
// moved from the background, lies within 0.5 px of the point's projection computed here.
TEST(KVRObject_FeaturePoints, RenderedMarkersSitAtTheProjections) {
  constexpr unsigned kWidth = 240, kHeight = 180, kBackground = 0xFF000000;
  const PinholeCamera camera =
      PinholeCamera::LookAt(vm::Vector3(0.3, -1, -12), vm::Vector3(0, 0, 0), vm::Vector3(0, -1, 0),
                            300, vm::Vector2(kWidth / 2.0 + 0.3, kHeight / 2.0 - 0.2));
  ListFP3D list;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      list.push_back(new_point3d(-3.1 + 1.53 * i, -2.2 + 1.47 * j, 0.37 * (i - j)));
  auto* cloud = new KVRObject_FeaturePoints;
  cloud->SetViewFlags(0x8);
  cloud->SetFPoint3DList(&list);
  KVRObject_Scene root;
  root.Insert(cloud);
  const Picture image = render_frame(root, camera, kWidth, kHeight, 2, kBackground);
  Picture reference(kWidth, kHeight, kBackground);
  for (const auto& p : list) {
    const vm::Vector2 u = camera.Project(*p);
    double sum = 0, sx = 0, sy = 0;
    // The markers are 3 px across and lie at least 20 px apart.
    for (long y = long(u[1]) - 6; y <= long(u[1]) + 6; ++y) {
      for (long x = long(u[0]) - 6; x <= long(u[0]) + 6; ++x) {
        ASSERT_TRUE(x >= 0 && y >= 0 && x < long(kWidth) && y < long(kHeight));
        const double w = image.at(x, y) & 0xFF;  // blue: the point colour's only channel
        sum += w;
        sx += w * (x + 0.5);
        sy += w * (y + 0.5);
      }
    }
    reference.at(unsigned(u[0]), unsigned(u[1])) = kPoint;
    ASSERT_GT(sum, 0) << u[0] << ", " << u[1];
    EXPECT_NEAR(sx / sum, u[0], 0.5) << u[0] << ", " << u[1];
    EXPECT_NEAR(sy / sum, u[1], 0.5) << u[0] << ", " << u[1];
  }
  write_comparison("point-cloud", image, reference);
  long lit = 0;
  for (unsigned p : image.pixels) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, 20 * 6);  // every marker, none vanishing into a pixel
}

}  // namespace
