#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "model/LogCapture.h"
#include "robust/MotionPair.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorTKnownRK.h"

namespace {

// A calculator on the pair's first camera (focal 9 mm, pixel 0.01 mm).
void set_camera(SampleCalculatorTKnownRK& calc) {
  PerspectiveCamera c0, c1;
  motion_pair::make_cameras({}, c0, c1);
  testing::internal::CaptureStdout();
  calc.SetInitCamera(c0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ParameterSetTKnownRK::SetRefCamera: FocalLength is set to: 9mm == \n");
}

TEST(SampleCalculatorTKnownRK, OppositeHorizontalMotionIsInvalid) {
  SampleCalculatorTKnownRK calc;
  set_camera(calc);
  const CorrElement a(1.0, 1.0, 2.0, 1.5), b(-1.0, 0.5, -3.0, 1.2);
  calc.CalcParameter({&a, &b});
  ASSERT_GE(calc.GetParameterSets().size(), 2u);
  for (const CorrElement* e : {&a, &b}) {
    EXPECT_EQ(calc.GetParameterSets()[0]->SquareDistance(*e), 1e6);
    EXPECT_EQ(calc.GetParameterSets()[1]->SquareDistance(*e), 1e6);
    EXPECT_EQ(calc.GetParameterSets()[1]->ChiSquare(*e), 1e6);
  }
}

TEST(SampleCalculatorTKnownRK, DirectionIsUnitAndTheSecondFlipsOnlyDepth) {
  SampleCalculatorTKnownRK calc;
  set_camera(calc);
  const CorrElement a(1.0, 1.0, 2.0, 1.6), b(-1.0, 0.5, 0.2, 0.9);
  calc.CalcParameter({&a, &b});
  ASSERT_EQ(calc.GetParameterSets().size(), 2u);
  const ParameterSetTKnownRK &h1 = calc.GetFirst(), &h2 = calc.GetSecond();
  EXPECT_NEAR(h1.dx() * h1.dx() + h1.dy() * h1.dy() + h1.dz() * h1.dz(), 1.0, 1e-15);
  EXPECT_EQ(h2.dx(), h1.dx());
  EXPECT_EQ(h2.dy(), h1.dy());
  EXPECT_EQ(h2.dz(), -h1.dz());
  EXPECT_EQ(h2.k(), -h1.dz());
  EXPECT_EQ(h1.GetBitMask(), 7u);
  // Both points move towards +x and +y: the direction points the other way.
  EXPECT_LT(h1.dx(), 0.0);
  EXPECT_LT(h1.dy(), 0.0);
  testing::internal::CaptureStdout();
  calc.Print();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("SampleCalculatorTKnownRK:\ndx ", 0), 0u) << out;
}

// Small motions: the third hypothesis takes the first one's camera values; its sign test uses
// magnitudes, so a large motion towards +x is not small.
TEST(SampleCalculatorTKnownRK, SmallMotionHypotheses) {
  SampleCalculatorTKnownRK calc;
  set_camera(calc);
  {
    const CorrElement a(1.0, 1.0, 1.1, 1.2), b(-1.0, 0.5, -0.8, 0.55);
    calc.CalcParameter({&a, &b});
    ASSERT_EQ(calc.GetParameterSets().size(), 3u);
    const ParameterSetTKnownRK& h3 = calc.GetThird();
    EXPECT_EQ(calc.GetParameterSets()[2], &h3);
    EXPECT_EQ(h3.dx(), 0.0);
    EXPECT_EQ(h3.dy(), 0.0);
    EXPECT_EQ(h3.dz(), 0.0);
    EXPECT_EQ(h3.FocalLength(), 9.0);
    EXPECT_EQ(h3.PixelSizeX(), 0.01);
    // The prediction is the point itself: the distance is the displacement in pixels.
    const CorrElement c(0.5, 0.3, 0.5 + 0.02, 0.3);
    EXPECT_NEAR(h3.SquareDistance(c), 4.0, 1e-9);
  }
  {
    // Horizontal motion of 0.8 and 0.9 mm towards +x, none vertically: (-1, 0, 0).
    const CorrElement a(1.0, 1.0, 1.8, 1.1), b(-1.0, 0.5, -0.1, 0.55);
    calc.CalcParameter({&a, &b});
    ASSERT_EQ(calc.GetParameterSets().size(), 3u);
    EXPECT_EQ(calc.GetThird().dx(), -1.0);
    EXPECT_EQ(calc.GetThird().dy(), 0.0);
  }
  {
    // Large motion towards +x and +y is not small in either axis.
    const CorrElement a(1.0, 1.0, 3.0, 3.2), b(-1.0, 0.5, 1.0, 2.6);
    calc.CalcParameter({&a, &b});
    EXPECT_EQ(calc.GetParameterSets().size(), 2u);
  }
}

// The chi-square weighs the pixel offset with the second point's inverse covariance.
TEST(SampleCalculatorTKnownRK, ChiSquareWeighsTheOffset) {
  SampleCalculatorTKnownRK calc;
  set_camera(calc);
  const CorrElement a(1.0, 1.0, 1.1, 1.2), b(-1.0, 0.5, -0.8, 0.55);
  calc.CalcParameter({&a, &b});
  ASSERT_EQ(calc.GetParameterSets().size(), 3u);
  const ParameterSet& zero = *calc.GetParameterSets()[2];  // predicts the first point
  motion_pair::Motion m;
  const two_view::Scene s = motion_pair::make_pair(m, 1, 0.0, 0.0, 5);
  CorrElement e;
  ASSERT_TRUE(calc.CorrElFromCorrespondence(s.correspondences[0], &e));
  e.x2 = e.x1 + 3 * two_view::kPixel;
  e.y2 = e.y1;
  EXPECT_NEAR(zero.SquareDistance(e), 9.0, 1e-9);
  EXPECT_NEAR(zero.ChiSquare(e), 9.0, 1e-9);
  s.correspondences[0]->GetSecondFPoint()->SetCoVariance(0.25f, 0.0f, 1.0f);
  EXPECT_NEAR(zero.ChiSquare(e), 36.0, 1e-5);
  EXPECT_NEAR(zero.ChiSquare(CorrElement(e.x1, e.y1, e.x2, e.y2)), 9.0, 1e-9);
}

TEST(SampleCalculatorTKnownRK, ParallelDisplacementsAndBadSamplesGiveNoDirection) {
  SampleCalculatorTKnownRK calc;
  set_camera(calc);
  const CorrElement a(1.0, 1.0, 2.0, 2.0), b(-1.0, 0.5, 0.0, 1.5);  // both moved by (1, 1)
  calc.CalcParameter({&a, &b});
  EXPECT_TRUE(calc.GetParameterSets().empty());

  LogCapture log;
  calc.CalcParameter({&a, &b, &a});
  EXPECT_TRUE(calc.GetParameterSets().empty());
  EXPECT_TRUE(calc.GetFirst().IsInvalid());
  EXPECT_TRUE(log.Has("Warning: parameter list len should be 2"));
}

// Camera 1 = camera 0 moved by t (no rotation): the true direction (tx, ty, -tz) / |t| in the
// camera's image axes is among the hypotheses, and it predicts every point exactly.
TEST(SampleCalculatorTKnownRK, ExactTranslationIsAmongTheHypotheses) {
  motion_pair::Motion m;
  m.offset = vm::Vector3(0.9, 0.35, 0.25);
  const two_view::Scene s = motion_pair::make_pair(m, 12, 0.0, 0.0, 5);
  SampleCalculatorTKnownRK calc;
  set_camera(calc);
  const std::vector<CorrElement> e = motion_pair::elements(calc, s);
  const vm::Vector3 t = s.camera0.RelativePosition(s.camera1.C());
  const double l = std::sqrt(t * t);
  for (size_t k = 0; k + 1 < e.size(); k += 2) {
    calc.CalcParameter({&e[k], &e[k + 1]});
    bool found = false;
    for (const ParameterSet* p : calc.GetParameterSets()) {
      const auto* h = static_cast<const ParameterSetTKnownRK*>(p);
      if (std::fabs(h->dx() - t[0] / l) > 1e-9 || std::fabs(h->dy() - t[1] / l) > 1e-9 ||
          std::fabs(h->dz() + t[2] / l) > 1e-9)
        continue;
      found = true;
      for (const CorrElement& x : e) EXPECT_LT(h->SquareDistance(x), 1e-16);
    }
    EXPECT_TRUE(found) << "sample " << k;
  }
}

// Consensus over a translating pair whose focus of expansion lies outside the frame (so every
// point moves the same way along both axes): 300 points, 0.2 px noise, 30 % outliers moved 3 to
// 20 px across their displacement lines (a move along the line fits any translation).
TEST(SampleCalculatorTKnownRK, ConsensusSeparatesOutliersOfATranslatingPair) {
  motion_pair::Motion m;
  m.offset = vm::Vector3(0.9, 0.35, 0.25);
  for (unsigned seed : {7u, 19u, 41u}) {
    const two_view::Scene s = motion_pair::make_pair(m, 300, 0.2, 0.3, seed, true);
    SharedPtr<SampleCalculatorTKnownRK> calc;
    calc.AllocNew();
    RandSampling rs;
    rs.SetCalculatorObject(SharedPtr<SampleCalculator>(calc));
    testing::internal::CaptureStdout();
    rs.SetInitCamera(s.camera0);
    rs.SetCurrentCamera(s.camera0);
    testing::internal::GetCapturedStdout();
    rs.SetCorrespondences(s.correspondences);
    rs.Run(1);
    const motion_pair::Verdict v = motion_pair::judge(s, 1);
    const SharedPtr<ParameterSet> best = rs.GetBestParameterSet();
    ASSERT_FALSE(best.IsNull());
    const auto* h = static_cast<const ParameterSetTKnownRK*>(best.GetPtr());
    const vm::Vector3 t = s.camera0.RelativePosition(s.camera1.C());
    const double cosine = (h->dx() * t[0] + h->dy() * t[1] - h->dz() * t[2]) / std::sqrt(t * t);
    const double angle = std::acos(std::min(1.0, cosine)) * 57.29577951308232;
    std::printf("TKnownRK seed %u: precision %.4f recall %.4f, direction error %.4f deg\n", seed,
                v.precision, v.recall, angle);
    EXPECT_GE(v.precision, 0.97) << seed;
    EXPECT_GE(v.recall, 0.97) << seed;
    EXPECT_LT(angle, 1.0) << seed;
  }
}

}  // namespace
