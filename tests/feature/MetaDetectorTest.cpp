/*
 * Drives the detector base class through a small subclass to check the luminance picture made by
 * Init() and the reuse of computed corners. The luminance tests read pixels back after Init(),
 * while the last test follows one detector through repeated GetCornerList() calls. Passing a
 * picture there starts a new computation; calling it without one returns the stored list.
 */
#include "feature/MetaDetector.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Counts its computations and finds one point per call.
class CountingDetector : public MetaDetector {
 public:
  unsigned Compute() override {
    ++computed;
    SharedPtr<FeaturePoint2D> p;
    p.AllocNew(static_cast<const FeatureImage*>(nullptr), 1.0, 2.0);
    m_corners.push_back(p);
    m_recompute = false;
    return 1;
  }
  int computed = 0;
};

unsigned char luminance_of(std::initializer_list<unsigned char> pixel) {
  CPicture<unsigned char> p(3, 2, static_cast<unsigned>(pixel.size()));
  unsigned b = 0;
  for (unsigned char v : pixel) p.FillBand(b++, v);
  CountingDetector d;
  d.Init(p);
  EXPECT_EQ(d.GetLuminance()->GetNz(), 1u);
  // This is the last pixel of the 3 by 2 picture, so the conversion has to reach the end of both
  // axes.
  return d.GetLuminance()->GetElementQ(2, 1);
}

TEST(MetaDetector, LuminanceOfOneToFourBands) {
  // The plain mean would be 20, so 18 shows unequal band weights; a fourth band changes nothing,
  // and with two bands the first is taken.
  EXPECT_EQ(luminance_of({10, 20, 30}), 18);
  EXPECT_EQ(luminance_of({10, 20, 30, 99}), 18);
  EXPECT_EQ(luminance_of({255, 255, 255, 0}), 255);
  EXPECT_EQ(luminance_of({7, 200}), 7);
  EXPECT_EQ(luminance_of({77}), 77);
}

TEST(MetaDetector, UnsupportedBandCountsGiveABlackPictureOfTheSameSize) {
  for (unsigned bands : {5u, 0u}) {
    CPicture<unsigned char> p;
    if (bands > 0) {
      p.Resize(6, 4, bands);
      p.Fill(120);
    }
    CountingDetector d;
    testing::internal::CaptureStderr();
    d.Init(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " MetaDetector::MetaDetector: bad no. of bands: " + std::to_string(bands) + "\n");
    EXPECT_EQ(d.GetLuminance()->GetNx(), p.GetNx());
    EXPECT_EQ(d.GetLuminance()->GetNy(), p.GetNy());
    for (unsigned y = 0; y < p.GetNy(); ++y)
      for (unsigned x = 0; x < p.GetNx(); ++x) EXPECT_EQ(d.GetLuminance()->GetElementQ(x, y), 0);
  }
}

TEST(MetaDetector, ComputesOncePerPicture) {
  CPicture<unsigned char> p(8, 8, 1);
  p.Fill(5);
  CountingDetector d;
  EXPECT_EQ(d.GetLuminance(), nullptr);
  const ListFeaturePoint2D& first = d.GetCornerList(p);
  ASSERT_EQ(first.size(), 1u);
  const FeaturePoint2D* point = first[0].GetPtr();
  const ListFeaturePoint2D& again = d.GetCornerList();
  EXPECT_EQ(d.computed, 1);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again[0].GetPtr(), point);
  // Copying the list shares the points, so they outlive the emptying of the detector's own list.
  ListFeaturePoint2D kept = d.GetCornerList();
  d.GetCornerList(p);
  EXPECT_EQ(d.computed, 2);
  EXPECT_EQ(d.GetCornerList().size(), 1u);  // emptied before the new computation
  EXPECT_EQ(kept[0].GetPtr(), point);       // a caller's copy keeps its points
}

}  // namespace
