#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/LogCapture.h"
#include "model/TrackingFixture.h"
#include "pipeline/CameraTrackingManager.h"

namespace {

// Two frames with an automatic and a manual track, both observing a 3-D point of the current
// reconstruction; the links carry support 97.
struct ClearScene {
  ClearScene() {
    map.AllocNew();
    manager.SetFeatureMap(map);
    for (int i = 0; i < 2; ++i) manager.AddFImage(make_frame(&manager, 0));
    frames = manager.GetFeatureImageList();
    automatic = make_track(frames);
    manual = make_track(frames);
    map->AddFPoint3D(new_point3d());
    for (const auto& track : {automatic, manual}) {
      for (const auto& p : track) p->SetFeaturePoint3D(map->GetFPoint3DList()[0]);
      track[0]->GetNextCorrespondence()->SetSupport(97, true);
    }
    for (const auto& p : manual) p->SetManual(true);
  }

  // "a" or "m" for each point of frame 1 still there, "+" linked, "3" with a 3-D point,
  // "s" with support, then "|map" while the reconstruction holds points.
  std::string State() const {
    std::string s;
    for (const auto& p : frames[1]->GetFPointList()) {
      s += p->IsManual() ? "m" : "a";
      const auto& c = p->GetPreviousCorrespondence();
      if (!c.IsNull()) s += c->GetSupport(0) ? "+" : "+s";
      if (!p->GetFeaturePoint3D().IsNull()) s += "3";
      s += " ";
    }
    return s + (map->GetFPoint3DList().empty() ? "" : "|map");
  }

  CameraTrackingManager manager;
  SharedPtr<TestFeatureMap> map;
  std::vector<SharedPtr<FeatureImage>> frames;
  std::vector<SharedPtr<FeaturePoint2D>> automatic, manual;
};

TEST(CameraTrackingManager, ClearingFollowsTheMask) {
  struct Case {
    unsigned mask;
    const char* state;
  };
  const Case cases[] = {
      {0, "a+s3 m+s3 |map"}, {1, "a+s3 m+s3 "},    {2, "a+s m+s "},
      {4, "a3 m+s3 |map"},   {8, "a+s3 m3 |map"},  {16, "m+s3 |map"},
      {32, "a+s3 |map"},     {64, "a+3 m+3 |map"}, {0x3F, ""},
  };
  for (const auto& c : cases) {
    ClearScene scene;
    ASSERT_EQ(scene.State(), "a+s3 m+s3 |map");
    scene.manager.ClearAllFeaturePointsAndResetFeatureMap(c.mask);
    EXPECT_EQ(scene.State(), c.state) << "mask " << c.mask;
    // A cleared link is gone on both sides.
    if (scene.automatic[1]->GetPreviousCorrespondence().IsNull()) {
      EXPECT_TRUE(scene.automatic[0]->GetNextCorrespondence().IsNull()) << "mask " << c.mask;
    }
  }
}

TEST(CameraTrackingManager, FramesByListIndex) {
  LogCapture log;
  CameraTrackingManager manager;
  EXPECT_EQ(manager.AddFImage(make_frame(&manager, 7)), 1);
  EXPECT_EQ(manager.AddFImage(make_frame(&manager, 7)), 2);
  EXPECT_EQ(manager.GetNumImages(), 2);
  EXPECT_EQ(manager.GetFeatureImageFromListIndex(1)->GetIndex(), 1);
  EXPECT_TRUE(manager.GetFeatureImageFromListIndex(-1).IsNull());
  EXPECT_TRUE(manager.GetFeatureImageFromListIndex(2).IsNull());
  const std::string tail = "bad index: 2 [0, 2]!";
  ASSERT_FALSE(log.lines.empty());
  const std::string& last = log.lines.back();
  EXPECT_EQ(last.compare(last.size() - tail.size(), tail.size(), tail), 0) << last;
  // The warning names the frames' sequence, not the manager's address.
  manager.GetFeatureImageFromListIndex(0)->SetFileName("/shot/a0001.png");
  manager.GetFeatureImageFromListIndex(5);
  EXPECT_EQ(log.lines.back(), "Warning: (frames from \"/shot/a0001.png\") bad index: 5 [0, 2]!");
  EXPECT_EQ(log.lines.back().find(std::to_string(reinterpret_cast<long>(&manager))),
            std::string::npos);
}

}  // namespace
