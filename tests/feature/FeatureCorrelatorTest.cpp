/*
 * Checks the state and notifications that the correlator base class manages for its subclasses. A
 * small subclass stands in for a real algorithm: it counts the hook calls triggered by the
 * setters, records the mode seen by Compute and can add results to the inherited list.
 */
#include "feature/FeatureCorrelator.h"

#include <gtest/gtest.h>

#include "model/TrackingFixture.h"

namespace {

// A correlator that counts its hooks and reports the mode it would run in.
class CountingCorrelator : public FeatureCorrelator {
 public:
  unsigned int Compute() override {
    computed_mode = GetBitMask();
    return 0;
  }
  SharedPtr<FeatureCorrelator> Clone() const override { return {}; }
  void OnNewFeatureImages() override { ++images_set; }
  void OnNewPresetCamera() override { ++cameras_set; }
  void AddResult() { m_fcorr_list.push_back(alloc_shared<FeatureCorrespondence>()); }

  int images_set = 0;
  int cameras_set = 0;
  // All bits set cannot be confused with the empty mode, so a later value of 0 proves that Compute
  // ran.
  unsigned computed_mode = ~0u;
};

}  // namespace

TEST(FeatureCorrelator, StartsEmptyAndResetClearsResultsAndModes) {
  CountingCorrelator c;
  EXPECT_EQ(c.GetNumberOfLostFeatures(), 0u);
  EXPECT_EQ(c.GetNumberOfTrackedFeatures(), 0u);
  // Nothing was lost or tracked, so this fraction must be defined as 0 instead of dividing zero by
  // zero.
  EXPECT_EQ(c.GetFractionOfLostFeatures(), 0.0);
  EXPECT_EQ(c.GetBitMask(), 0u);
  EXPECT_EQ(c.GetFirstImage(), nullptr);
  EXPECT_TRUE(c.GetJobServer().IsNull());

  c.SetBitMaskValue(FeatureCorrelator::eReverse | FeatureCorrelator::eTaggedOnly, true);
  c.AddResult();
  // Has to clear both the two mode bits and the stored result; Compute then reports the remaining
  // mode.
  c.Reset();
  c.Compute();
  EXPECT_EQ(c.computed_mode, 0u);
  EXPECT_TRUE(c.GetFCorrList().empty());
}

TEST(FeatureCorrelator, HooksRunOnEveryChange) {
  CountingCorrelator c;
  CameraTrackingManager manager;
  const auto a = make_frame(&manager, 0), b = make_frame(&manager, 1);
  c.SetFeatureImages(*a, *b);
  EXPECT_EQ(c.GetFirstImage(), a.GetPtr());
  EXPECT_EQ(c.GetSecondImage(), b.GetPtr());
  EXPECT_EQ(c.images_set, 1);

  PerspectiveCamera camera;
  camera.SetImageSize(321, 123);
  c.SetPresetCamera(camera);
  c.SetPresetCamera(camera);  // unchanged: still notified
  EXPECT_EQ(c.cameras_set, 2);
  EXPECT_EQ(c.GetPresetCamera().Width(), 321u);

  SharedPtr<js::JobServer> server;
  server.AllocNew();
  c.SetJobServer(server);
  // Compares addresses, since the correlator must use the given server and not another one.
  EXPECT_EQ(c.GetJobServer().GetPtr(), server.GetPtr());
  c.AddResult();
  c.ClearFCorrList();
  EXPECT_TRUE(c.GetFCorrList().empty());
}
