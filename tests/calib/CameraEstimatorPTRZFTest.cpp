/*
 * Checks the search for an unknown focal length from a pair of views of a rotating, zooming
 * camera. The estimator scans a range of focal lengths, tries a fit at each one and starts a final
 * fit from the scan. The first tests read the scan's log to pin its range and step, and check what
 * is refused when cameras, result or pixel size are unusable. The others follow correspondences
 * from the iterator into the optimiser's data and run complete searches on generated pairs with
 * known motion.
 */
#include "calib/CameraEstimatorPTRZF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "calib/CalibFixture.h"
#include "model/LogCapture.h"
#include "robust/MotionPair.h"

namespace {

using EstimatorPTRZF = CameraEstimatorPTRZF<OptimizerLM_PTRZF>;

// The f values of the scan's log lines "step with f=%g failed, continue".
std::vector<double> scanned_focal_lengths(const LogCapture& log) {
  // Only lines that begin with this exact text count, and atof stops at the blank before "failed".
  // A change in the wording of the log leaves the list empty.
  const std::string head = "Debug: CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: step with f=";
  std::vector<double> f;
  for (const std::string& line : log.lines)
    if (line.compare(0, head.size(), head) == 0) f.push_back(std::atof(line.c_str() + head.size()));
  return f;
}

TEST(CameraEstimatorPTRZF, ScanCoversFiveToHundredDegreesIn400Steps) {
  // 720 pixels of 0.01 mm: h = 3.6 mm. Without elements every step throws and is skipped, and
  // without a converged step there is no start for the final fit.
  PerspectiveCamera camera;
  camera.SetPixelSize(0.01, 0.01);
  EstimatorPTRZF e;
  e.SetCurrentCamera(camera);
  e.SetCorrespondences(std::vector<SharedPtr<FeatureCorrespondence>>(), &camera, &camera);
  LogCapture log;
  PerspectiveCamera result;
  EXPECT_FALSE(e.Run(&result));
  const std::vector<double> f = scanned_focal_lengths(log);
  // The angles span the whole image while 3.6 mm is half of it, so they are halved: 3.6 / tan(50)
  // = 3.02 mm and 3.6 / tan(2.5) = 82.45 mm. The step is then (82.45 - 3.02) / 400, about 0.199
  // mm.
  const double f_min = 3.6 / std::tan(50 * M_PI / 180), f_max = 3.6 / std::tan(2.5 * M_PI / 180);
  const double step = (f_max - f_min) / 400;
  ASSERT_GE(f.size(), 400u);
  // One extra step is allowed, since rounding can leave a value just under the upper end.
  ASSERT_LE(f.size(), 401u);
  EXPECT_NEAR(f.front(), f_min, 1e-5 * f_min);
  // The log prints %g, which keeps six digits, so the difference of two logged values can be off
  // by about 1e-5 mm. The tolerance here is about 2e-5 mm.
  EXPECT_NEAR(f[1] - f[0], step, 1e-4 * step);
  EXPECT_LT(f.back(), f_max);
  EXPECT_GT(f.back(), f_max - 1.01 * step);
  EXPECT_TRUE(log.Has("Warning: no step of the focal search converged !"));
  // 1e32 stands for the error when no fit succeeded; it is not a computed mean.
  EXPECT_EQ(e.GetMSE(false), 1e32);
}

TEST(CameraEstimatorPTRZF, RefusesBadInput) {
  PerspectiveCamera camera;
  {
    // Nothing known yet: neither a list nor a run is taken.
    EstimatorPTRZF e;
    LogCapture log;
    e.SetCorrespondences(std::vector<SharedPtr<FeatureCorrespondence>>(), &camera, nullptr);
    EXPECT_TRUE(
        log.Has("Warning: camera of the first or second frame unknown, correspondences "
                "not taken !"));
    PerspectiveCamera result;
    EXPECT_FALSE(e.Run(&result));
    EXPECT_TRUE(log.Has("Warning: camera of the first or second frame unknown !"));
  }
  EstimatorPTRZF e;
  // Both cameras are known from here on, so the refusals that follow are due to the null result
  // and the pixel size.
  e.SetCorrespondences(std::vector<SharedPtr<FeatureCorrespondence>>(), &camera, &camera);
  {
    LogCapture log;
    EXPECT_FALSE(e.RunFullSearchFwithPTRZ(nullptr));
    EXPECT_TRUE(log.Has("Warning: result == NULL !"));
  }
  PerspectiveCamera negative;
  // The negative x size turns the half extent of 3.6 mm into -3.6 mm. Both limits change sign,
  // which reverses their order, and the scan has no range to cover.
  negative.SetPixelSize(-0.01, 0.01);
  e.SetCurrentCamera(negative);
  LogCapture log;
  PerspectiveCamera result;
  EXPECT_FALSE(e.Run(&result));
  EXPECT_TRUE(log.Has("Warning: max f (-82.45) < min f (-3.02)"));
  EXPECT_EQ(e.GetMSE(false), 1e32);
}

TEST(CameraEstimatorPTRZF, IteratorFormHandsOverExactlyTheYieldedLinks) {
  motion_pair::Motion m;
  two_view::Scene s = motion_pair::make_pair(m, 12, 0.0, 0.0, 5);
  // Leaves out one single link and two neighbouring ones, so the iterator has to skip a gap of
  // each kind; nine of the twelve links remain.
  for (int i : {2, 7, 8}) s.correspondences[i]->SetSupport(1, false);
  FeatureCorrespondenceIterator it(*s.frame1, 1, true);
  it.Next();  // a used iterator: the estimator starts it again
  EstimatorPTRZF e;
  e.SetCorrespondences(it, &s.camera0, &s.camera1);
  std::vector<FeatureCorrespondence*> expected;
  for (int i = 0; i < 12; ++i)
    if (i != 2 && i != 7 && i != 8) expected.push_back(s.correspondences[i].GetPtr());
  std::vector<FeatureCorrespondence*> handed, modelled;
  for (const auto& c : e.GetCorrespondences()) handed.push_back(c.GetPtr());
  for (const CorrElement& el : e.GetOptimizer().GetModelData().GetMeasurements())
    modelled.push_back(el.corr.GetPtr());
  // Compares pointers, not coordinates: the same objects have to arrive, in the same order, both
  // in the estimator and in the optimiser's data.
  EXPECT_EQ(handed, expected);
  EXPECT_EQ(modelled, expected);

  // A later list with null cameras keeps the cameras given before.
  e.SetCorrespondences(std::vector<SharedPtr<FeatureCorrespondence>>(1, s.correspondences[0]),
                       nullptr, nullptr);
  // The count drops from nine to one, so a new list replaces the previous one instead of adding to
  // it.
  EXPECT_EQ(e.GetOptimizer().GetModelData().GetNumberOfMeasurePoints(), 1u);
}

// A rotating pair (pan 15 degrees, tilt 5 degrees, zoom 1.2) of a 9 mm camera; the current camera
// starts with a wrong focal length of 20 mm.
struct FocalSearch {
  // The whole search runs in the constructor, so a test only reads ok, result and the estimator
  // afterwards. ok has no value until Run returns.
  explicit FocalSearch(double noise) {
    m.pan = 15 * M_PI / 180;
    m.tilt = 5 * M_PI / 180;
    m.roll = 0.02;
    m.zoom = 1.2;
    s = motion_pair::make_pair(m, 200, noise, 0.0, 17);
    PerspectiveCamera start = s.camera0;
    start.SetFocalLength(20.0);
    e.SetInitCamera(s.camera0);
    e.SetCurrentCamera(start);
    e.SetPresetCamera(s.camera1);
    e.SetCorrespondences(FeatureCorrespondenceIterator(*s.frame1, 1, true), &s.camera0, &s.camera1);
    ok = e.Run(&result);
  }
  motion_pair::Motion m;
  two_view::Scene s;
  EstimatorPTRZF e;
  PerspectiveCamera result;
  bool ok;
};

TEST(CameraEstimatorPTRZF, FindsTheFocalLengthOfAnExactPair) {
  FocalSearch f(0.0);
  ASSERT_TRUE(f.ok);
  // The search writes the focal length it found into the current camera, replacing the wrong 20
  // mm. The result is the second view, at 9 * 1.2 = 10.8 mm.
  EXPECT_NEAR(f.e.GetCurrentCamera().FocalLength(), 9.0, 9.0 * 1e-6);
  EXPECT_NEAR(f.result.FocalLength(), 9.0 * 1.2, 9.0 * 1.2 * 1e-6);
  for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(f.result.A()[k], f.s.camera1.A()[k], 1e-6) << k;
  EXPECT_LT(f.e.GetMSE(true), 1e-12);
}

TEST(CameraEstimatorPTRZF, FindsTheFocalLengthWithinTwoPercentAtHalfAPixel) {
  FocalSearch f(0.5);
  ASSERT_TRUE(f.ok);
  EXPECT_NEAR(f.e.GetCurrentCamera().FocalLength(), 9.0, 9.0 * 0.02);
  // The ratio tests the zoom by itself, because an error common to both focal lengths cancels: 9.1
  // and 10.92 mm still give 1.2.
  EXPECT_NEAR(f.result.FocalLength() / f.e.GetCurrentCamera().FocalLength(), 1.2, 0.02);
}

}  // namespace
