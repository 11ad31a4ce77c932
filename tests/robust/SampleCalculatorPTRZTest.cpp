/*
 * Checks a two-point estimator of camera rotation and zoom, first on its own and then inside the
 * random-sampling consensus. The motion_pair helpers supply cameras and point pairs of known
 * motion; the calculator gets a camera, correspondences become elements, and CalcParameter turns
 * two elements into hypotheses whose residuals are squared pixels. The camera is set before
 * elements are mapped and scored. The last test runs the same calculator through RandSampling and
 * compares the marked points and the best hypothesis with the known motion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "robust/MotionPair.h"
#include "robust/ParameterSetPTRZ.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorPTRZ.h"

namespace {

constexpr double kDeg = 0.017453292519943295;

// Both elements have equal first and second coordinates, so nothing moved. The exact comparisons
// demand an identity without rounding residue, and the size of one demands that no second solution
// is reported beside it.
TEST(SampleCalculatorPTRZ, StillPairGivesOnlyTheIdentity) {
  SampleCalculatorPTRZ calc;
  PerspectiveCamera c0, c1;
  motion_pair::make_cameras({}, c0, c1);
  calc.SetCurrentCamera(c0);
  const CorrElement a(1.0, -0.5, 1.0, -0.5), b(-2.0, 0.7, -2.0, 0.7);
  calc.CalcParameter({&a, &b});
  ASSERT_EQ(calc.GetParameterSets().size(), 1u);
  const ParameterSetPTRZ& h = calc.GetSolutions().front();
  EXPECT_EQ(h.GetZoom(), 1.0);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(h.GetRotation()(i, j), i == j ? 1.0 : 0.0);
}

// Exact pairs of a turning, zooming camera: a hypothesis maps both sample points onto their
// partners within the acceptance error, and since two points fix the motion, every other point
// too; its angles and zoom are the true ones.
TEST(SampleCalculatorPTRZ, FindsTheTrueMotionFromTwoPoints) {
  const motion_pair::Motion motions[] = {
      {3 * kDeg, -2 * kDeg, 4 * kDeg, 0.9},
      {-5 * kDeg, 4 * kDeg, -3 * kDeg, 1.15},
      {0.5 * kDeg, 0.0, 0.0, 1.0},
  };
  for (const auto& m : motions) {
    const two_view::Scene s = motion_pair::make_pair(m, 20, 0.0, 0.0, 3);
    SampleCalculatorPTRZ calc;
    calc.SetCurrentCamera(s.camera0);
    const std::vector<CorrElement> e = motion_pair::elements(calc, s);
    // Samples are the disjoint pairs (0, 1), (2, 3) and so on; the bound k + 1 < size drops an
    // unpaired last element instead of reading past the end.
    for (size_t k = 0; k + 1 < e.size(); k += 2) {
      calc.CalcParameter({&e[k], &e[k + 1]});
      const auto& sets = calc.GetParameterSets();
      ASSERT_GE(sets.size(), 1u);
      EXPECT_LE(sets.size(), 4u);
      bool found = false;
      for (const ParameterSetPTRZ& h : calc.GetSolutions()) {
        // In squared pixels, 1e-12 is an error of 1e-6 px. Up to four hypotheses may come back,
        // and one that misses its own sample is skipped rather than failed.
        if (h.SquareDistance(e[k]) > 1e-12 || h.SquareDistance(e[k + 1]) > 1e-12) continue;
        double worst = 0.0;
        for (const CorrElement& x : e) worst = std::max(worst, h.SquareDistance(x));
        // The limit is 1e-4 px at the worst point. A hypothesis that fits the sample but not the
        // other points is passed over; one that survives must also carry the true angles and zoom.
        if (worst > 1e-8) continue;
        found = true;
        double pan, tilt, roll, zoom;
        h.GetParam(&pan, &tilt, &roll, &zoom);
        EXPECT_NEAR(pan, m.pan, 1e-7);
        EXPECT_NEAR(tilt, m.tilt, 1e-7);
        EXPECT_NEAR(roll, m.roll, 1e-7);
        EXPECT_NEAR(zoom, m.zoom, 1e-8);
      }
      EXPECT_TRUE(found) << "sample " << k;
      // No two stored solutions are duplicates.
      const auto& sol = calc.GetSolutions();
      for (auto i = sol.begin(); i != sol.end(); ++i)
        for (auto j = std::next(i); j != sol.end(); ++j)
          EXPECT_FALSE(i->NearlyEqual(*j, SampleCalculatorPTRZ::kDuplicateMatrixTolerance,
                                      SampleCalculatorPTRZ::kDuplicateZoomTolerance));
    }
  }
}

TEST(SampleCalculatorPTRZ, WrongSampleSizeWritesToStandardError) {
  SampleCalculatorPTRZ calc;
  const CorrElement a, b, c;
  calc.CalcParameter({&a, &b});  // leaves something to clear
  testing::internal::CaptureStderr();
  calc.CalcParameter({&a, &b, &c});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "o_ParameterSetPTZCamera::CalcParameter: parameter list len should be 2\n");
  EXPECT_TRUE(calc.GetParameterSets().empty());
  EXPECT_TRUE(calc.GetSolutions().empty());
}

// The valid range includes both ends: with a limit of 1000 the cases accept 0.001 and 1000 and
// reject 0.0009 and 1000.5. Zero and negative zooms are rejected as well.
TEST(SampleCalculatorPTRZ, ZoomTests) {
  struct Case {
    double z;
    bool valid;
  } cases[] = {{0.0, false}, {-2.0, false},  {0.0009, false}, {0.001, true},
               {1.0, true},  {1000.0, true}, {1000.5, false}, {1e300, false}};
  for (const Case& c : cases)
    EXPECT_EQ(SampleCalculatorPTRZ::CheckZoom(c.z, 1000.0), c.valid) << c.z;
  // The result is -1 when the first zoom is closer to 1, measured as 1 - z below 1 and 1 - 1/z
  // above it. Halving and doubling therefore tie.
  EXPECT_EQ(SampleCalculatorPTRZ::CompareZoom(0.9, 1.5), -1);  // 0.1 against 1/3
  EXPECT_EQ(SampleCalculatorPTRZ::CompareZoom(0.5, 1.5), 1);   // 0.5 against 1/3
  EXPECT_EQ(SampleCalculatorPTRZ::CompareZoom(0.5, 2.0), 0);   // both 0.5
}

TEST(ParameterSetPTRZ, NearlyEqualAndChiSquare) {
  PerspectiveCamera c0, c1;
  motion_pair::make_cameras({}, c0, c1);
  ParameterSetPTRZ a(c0), b(c0);
  // A pan of 0.005 rad changes matrix entries by about 0.005, and the zoom differs by 0.005 too.
  // Both lie between 0.001 and 0.01, so the two failing calls isolate one tolerance each: first
  // the matrix, then the zoom.
  b.ApplyPTRZ(0.005, 0.0, 0.0, 1.005);
  EXPECT_TRUE(a.NearlyEqual(b, 0.01, 0.01));
  EXPECT_TRUE(b.NearlyEqual(a, 0.01, 0.01));
  EXPECT_FALSE(a.NearlyEqual(b, 0.001, 0.01));
  EXPECT_FALSE(a.NearlyEqual(b, 0.01, 0.001));

  // An offset of 3 px in x: 9 px^2; an inverse covariance diag(4, 1) on the second point: 36.
  const two_view::Scene s = motion_pair::make_pair({}, 1, 0.0, 0.0, 5);
  CorrElement e;
  SampleCalculatorPTRZ calc;
  calc.SetCurrentCamera(c0);
  ASSERT_TRUE(calc.CorrElFromCorrespondence(s.correspondences[0], &e));
  e.x2 += 3 * two_view::kPixel;
  EXPECT_NEAR(a.SquareDistance(e), 9.0, 1e-9);
  EXPECT_NEAR(a.ChiSquare(e), 9.0, 1e-9);  // identity inverse covariance
  // Variances 0.25 and 1 invert to 4 and 1, so 4 x 3^2 = 36. The element is not mapped again: the
  // chi-square reaches the covariance through the correspondence it holds.
  s.correspondences[0]->GetSecondFPoint()->SetCoVariance(0.25f, 0.0f, 1.0f);
  EXPECT_NEAR(a.ChiSquare(e), 36.0, 1e-5);
  // Same coordinates without a correspondence: there is no covariance to read, so the weights fall
  // back to the identity and 36 becomes 9 again.
  CorrElement bare(e.x1, e.y1, e.x2, e.y2);
  EXPECT_NEAR(a.ChiSquare(bare), 9.0, 1e-9);
}

TEST(SampleCalculatorPTRZ, PrintListsEachSolution) {
  PerspectiveCamera c0, c1;
  motion_pair::make_cameras({}, c0, c1);
  SampleCalculatorPTRZ calc;
  calc.SetCurrentCamera(c0);
  const CorrElement a(1.0, -0.5, 1.0, -0.5), b(-2.0, 0.7, -2.0, 0.7);
  calc.CalcParameter({&a, &b});
  testing::internal::CaptureStdout();
  calc.Print();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("SampleCalculatorPTRZ: 0: \tpan[deg] = ", 0), 0u) << out;
  EXPECT_NE(out.find("\tzoom = 1\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// Consensus over a turning, zooming pair: 300 points, 0.2 px noise on each coordinate of both
// points, 30 % of the second points moved 3 to 20 px. The threshold is 1.2 px: the offset of an
// exact model then has 0.28 px per coordinate, so the default 0.8 px alone would reject about 2 %
// of the inliers, and the outliers start at 3 px.
TEST(SampleCalculatorPTRZ, ConsensusSeparatesOutliersOfATurningZoomingPair) {
  const motion_pair::Motion m{4 * kDeg, -3 * kDeg, 2 * kDeg, 0.92};
  for (unsigned seed : {7u, 19u, 41u}) {
    const two_view::Scene s = motion_pair::make_pair(m, 300, 0.2, 0.3, seed);
    SharedPtr<SampleCalculatorPTRZ> calc;
    calc.AllocNew();
    RandSampling rs;
    rs.SetCalculatorObject(SharedPtr<SampleCalculator>(calc));
    // At 0.28 px per coordinate, 1.2 px is about 4.2 sigma, which an exact model's offset exceeds
    // in about exp(-9) = 0.01 % of cases. Around 210 of the 300 points are inliers, so a recall of
    // 0.97 tolerates about six losses.
    rs.GetParameter().max_distance = 1.2;
    rs.SetInitCamera(s.camera0);
    rs.SetCurrentCamera(s.camera0);
    rs.SetCorrespondences(s.correspondences);
    rs.Run(1);
    const motion_pair::Verdict v = motion_pair::judge(s, 1);
    EXPECT_GE(v.precision, 0.97) << seed;
    EXPECT_GE(v.recall, 0.97) << seed;
    const SharedPtr<ParameterSet> best = rs.GetBestParameterSet();
    ASSERT_FALSE(best.IsNull());
    double pan, tilt, roll, zoom;
    static_cast<const ParameterSetPTRZ*>(best.GetPtr())->GetParam(&pan, &tilt, &roll, &zoom);
    EXPECT_NEAR(pan / kDeg, m.pan / kDeg, 0.1) << seed;
    EXPECT_NEAR(tilt / kDeg, m.tilt / kDeg, 0.1) << seed;
    EXPECT_NEAR(roll / kDeg, m.roll / kDeg, 0.1) << seed;
    EXPECT_NEAR(zoom / m.zoom, 1.0, 0.002) << seed;
    std::printf(
        "PTRZ seed %u: precision %.4f recall %.4f, angle errors %.4f %.4f %.4f deg, zoom %.5f\n",
        seed, v.precision, v.recall, (pan - m.pan) / kDeg, (tilt - m.tilt) / kDeg,
        (roll - m.roll) / kDeg, zoom / m.zoom - 1.0);
  }
}

}  // namespace
