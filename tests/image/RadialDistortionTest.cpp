/*
 * Checks the functions that turn a squared radius into the factor scaling that radius: forward
 * leads from distorted to undistorted, inverse the other way. Tables of cases compare them with
 * fixed values, with lens geometry at known angles and with their own opposite direction. The
 * factor multiplies the plain radius, and the product must be squared again before it goes into
 * the next call. The last tests cover the lookups between functions and type numbers, and the
 * coefficient class.
 */
#include "image/RadialDistortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/RadialDistortionCoefficients.h"

namespace {

using K = RadialDistortionCoefficients;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ExactCase {
  const char* what;
  RDFactorFunction f;
  K k;
  // Squared radius: distorted when inverse is false, undistorted when it is true.
  double r2;
  bool inverse;
  double factor;
};

TEST(RadialDistortionFactor, KnownValues) {
  // The fold cases have no positive root to find: rd - rd^3 peaks at about 0.385, while ru =
  // sqrt(0.2) is about 0.447; the factor expected there is 3. The fisheye clamp case expects a
  // constant as well: at s = 1.5626 the plain tan(s) / s would be about 78.1, not 77.15.
  const ExactCase cases[] = {
      {"poly3 k0 0 forward", RD_Factor_Poly3, K(0, 0, 0, 0), 7.0, false, 1.0},
      {"poly3 k0 0 inverse", RD_Factor_Poly3, K(0, 0, 0, 0), 7.0, true, 1.0},
      {"poly3 r2 0 forward", RD_Factor_Poly3, K(0.3, 0, 0, 0), 0.0, false, 1.0},
      {"poly3 r2 0 inverse", RD_Factor_Poly3, K(0.3, 0, 0, 0), 0.0, true, 1.0},
      {"poly3 forward 1 + k0 r2", RD_Factor_Poly3, K(0.001, 0, 0, 0), 100.0, false, 1.1},
      {"poly3 inverse of rd 10 -> ru 11", RD_Factor_Poly3, K(0.001, 0, 0, 0), 121.0, true,
       10.0 / 11.0},
      {"poly3 inverse past the fold", RD_Factor_Poly3, K(-1, 0, 0, 0), 0.2, true, 3.0},
      {"poly5 zeros inverse", RD_Factor_Poly5, K(0, 0, 0, 0), 5.0, true, 1.0},
      {"poly5 forward", RD_Factor_Poly5, K(0.01, 0.001, 0, 0), 10.0, false, 1.0 + 0.1 + 0.1},
      {"poly5 inverse past the fold", RD_Factor_Poly5, K(-1, 0, 0, 0), 0.2, true, 3.0},
      {"fisheye k0 0 forward", RD_Factor_Fisheye, K(0, 0, 0, 0), 9.0, false, 1.0},
      {"fisheye k0 0 inverse", RD_Factor_Fisheye, K(0, 0, 0, 0), 9.0, true, 1.0},
      {"equisolid k0 0 forward", RD_Factor_EquisolidFisheye, K(0, 0, 0, 0), 9.0, false, 1.0},
      {"equisolid k0 0 inverse", RD_Factor_EquisolidFisheye, K(0, 0, 0, 0), 9.0, true, 1.0},
      // s = 5 sqrt(k0 r2) just above the clamp.
      {"fisheye clamp", RD_Factor_Fisheye, K(1, 0, 0, 0), std::pow(1.5626 / 5.0, 2), false, 77.15},
      {"equisolid clamp", RD_Factor_EquisolidFisheye, K(1, 0, 0, 0), std::pow(1.4063 / 5.0, 2),
       false, 63.316},
      {"tamsel r2 0 forward", RD_Factor_Poly4Tamsel, K(5, 1, 1, 1), 0.0, false, 1.0},
      {"tamsel r2 0 inverse", RD_Factor_Poly4Tamsel, K(5, 1, 1, 1), 0.0, true, 1.0},
      {"tamsel r2 < 0", RD_Factor_Poly4Tamsel, K(5, 1, 1, 1), -1.0, true, 1.0},
      // k0 is the focal length; without one the image must not collapse to its centre.
      {"tamsel k0 0 forward", RD_Factor_Poly4Tamsel, K(0, 0, 0, 0), 4.0, false, 1.0},
      {"tamsel k0 0 inverse", RD_Factor_Poly4Tamsel, K(0, 0, 0, 0), 4.0, true, 1.0},
      {"tamsel k0 0, k1 set", RD_Factor_Poly4Tamsel, K(0, 2, 0, 0), 4.0, true, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.f(c.r2, c.k, c.inverse), c.factor, 1e-14) << c.what;
  }
  // The zero-coefficient shortcuts are exact, not merely close.
  EXPECT_EQ(RD_Factor_Poly3(7.0, K(), true), 1.0);
  EXPECT_EQ(RD_Factor_Poly5(7.0, K(), true), 1.0);
}

TEST(RadialDistortionFactor, Poly3InverseSolvesTheCubicBeforeTheFold) {
  // k0 = -1, ru^2 = 0.1: rd - rd^3 = ru on the rising branch rd < 1 / sqrt(3).
  const double ru = std::sqrt(0.1);
  const double s = RD_Factor_Poly3(0.1, K(-1, 0, 0, 0), true);
  const double rd = s * ru;
  EXPECT_NEAR(s, 1.15, 0.01);
  EXPECT_NEAR(rd - rd * rd * rd, ru, 1e-14);
  // The residual alone cannot tell the branches apart: rd near 0.365 and rd near 0.766 both solve
  // the cubic for this ru. The bound 1 / sqrt(3), about 0.577, admits only the first, which joins
  // up with rd = 0 at the image centre.
  EXPECT_LT(rd, 1.0 / std::sqrt(3.0));
}

TEST(RadialDistortionFactor, NegativeFisheyeCoefficientSwapsDirections) {
  const RDFactorFunction functions[] = {RD_Factor_Fisheye, RD_Factor_EquisolidFisheye};
  for (RDFactorFunction f : functions) {
    // The last radius goes past the fisheye clamp: 5 sqrt(0.02 * 20) is about 3.16, while 3.0
    // gives about 1.22 and stays below it.
    for (double r2 : {1e-6, 0.5, 3.0, 20.0}) {
      for (bool inverse : {false, true}) {
        // Compared exactly, so a negative k0 has to give the very same result as its absolute
        // value with the direction flipped.
        EXPECT_EQ(f(r2, K(-0.02, 0, 0, 0), inverse), f(r2, K(0.02, 0, 0, 0), !inverse))
            << "r2 " << r2 << " inverse " << inverse;
      }
    }
  }
}

// The factors against the geometric models they stand for, at known angles theta off the axis:
// the pinhole radius is ru = F tan(theta); the lens puts the point at rd.
struct ModelCase {
  const char* what;
  RDFactorFunction f;
  K k;
  double theta;  // radians
  double ru;
  double rd;
};

TEST(RadialDistortionFactor, MatchesLensModels) {
  const double F = 10.0;
  // With F = 10, k0 is 0.0004 and 5 sqrt(k0) is 0.1, so s = 5 sqrt(k0 r2) is the radius divided by
  // F.
  const K fisheye(1.0 / (25.0 * F * F), 0, 0, 0);  // 1 / F = 5 sqrt(k0)
  const K tamsel(F, 0.7, -0.4, 0.05);
  // Must use the same four coefficients as tamsel above, as it supplies the expected rd for that
  // lens.
  auto tamsel_rd = [&](double t) {
    return F * t + 0.7 * t * t - 0.4 * t * t * t + 0.05 * t * t * t * t;
  };
  const ModelCase cases[] = {
      {"fisheye 5 deg", RD_Factor_Fisheye, fisheye, 0.0873, F * std::tan(0.0873), F * 0.0873},
      {"fisheye 30 deg", RD_Factor_Fisheye, fisheye, 0.5236, F * std::tan(0.5236), F * 0.5236},
      {"fisheye 55 deg", RD_Factor_Fisheye, fisheye, 0.96, F * std::tan(0.96), F * 0.96},
      {"equisolid 5 deg", RD_Factor_EquisolidFisheye, fisheye, 0.0873, F * std::tan(0.0873),
       2 * F * std::sin(0.0873 / 2)},
      {"equisolid 30 deg", RD_Factor_EquisolidFisheye, fisheye, 0.5236, F * std::tan(0.5236),
       2 * F * std::sin(0.5236 / 2)},
      {"equisolid 55 deg", RD_Factor_EquisolidFisheye, fisheye, 0.96, F * std::tan(0.96),
       2 * F * std::sin(0.96 / 2)},
      {"tamsel 10 deg", RD_Factor_Poly4Tamsel, tamsel, 0.1745, F * std::tan(0.1745),
       tamsel_rd(0.1745)},
      {"tamsel 40 deg", RD_Factor_Poly4Tamsel, tamsel, 0.6981, F * std::tan(0.6981),
       tamsel_rd(0.6981)},
  };
  for (const auto& c : cases) {
    // Each direction gets the square of its own starting radius. For the fisheye at 0.5236 rad, ru
    // is about 5.774 and rd 5.236, so inverse gives about 0.907 and forward about 1.103.
    EXPECT_NEAR(c.f(c.ru * c.ru, c.k, true), c.rd / c.ru, 1e-12) << c.what << " inverse";
    EXPECT_NEAR(c.f(c.rd * c.rd, c.k, false), c.ru / c.rd, 1e-9) << c.what << " forward";
  }
}

TEST(RadialDistortionFactor, TamselPureFocalIsReciprocal) {
  const K k(7.0, 0, 0, 0);
  for (double rd : {0.01, 1.0, 4.0, 9.0}) {
    // With k0 alone the lens is rd = 7 theta, hence theta = rd / 7. The largest rd, 9, gives about
    // 1.286 rad, still below pi / 2, so tan stays positive and ru is a usable radius.
    const double ru = 7.0 * std::tan(rd / 7.0);
    EXPECT_NEAR(RD_Factor_Poly4Tamsel(rd * rd, k, false) * RD_Factor_Poly4Tamsel(ru * ru, k, true),
                1.0, 1e-12)
        << "rd " << rd;
  }
}

struct RoundTripCase {
  const char* what;
  RDFactorFunction f;
  K k;
  double max_r;  // radii 0 < r <= max_r are tested, in the coefficients' unit
};

// Distorted radius -> undistorted -> distorted again (and the other way) returns the start wherever
// the inverse converges.
TEST(RadialDistortionFactor, ForwardAndInverseRoundTrip) {
  // Each max_r keeps its case clear of folds and clamps, where the start cannot be recovered. The
  // poly3 barrel folds only at rd = 1 / sqrt(0.15), about 2.58; the fisheye reaches s = 5 * 0.1 *
  // 3.0 = 1.5 and the equisolid 1.25, both below their clamps. Raising a max_r needs the same
  // check.
  const RoundTripCase cases[] = {
      {"poly3 barrel", RD_Factor_Poly3, K(-0.05, 0, 0, 0), 1.0},
      {"poly3 pincushion", RD_Factor_Poly3, K(0.08, 0, 0, 0), 1.5},
      {"poly5", RD_Factor_Poly5, K(-0.04, 0.006, 0, 0), 1.2},
      {"fisheye", RD_Factor_Fisheye, K(0.01, 0, 0, 0), 3.0},
      {"fisheye negative", RD_Factor_Fisheye, K(-0.01, 0, 0, 0), 3.0},
      {"equisolid", RD_Factor_EquisolidFisheye, K(0.01, 0, 0, 0), 2.5},
      {"tamsel", RD_Factor_Poly4Tamsel, K(4.0, 0.3, -0.2, 0.02), 3.0},
  };
  for (const auto& c : cases) {
    for (int i = 1; i <= 40; ++i) {
      const double r = c.max_r * i / 40.0;
      const double ru = r * c.f(r * r, c.k, false);
      const double back = ru * c.f(ru * ru, c.k, true);
      // The tolerance is absolute up to r = 1 and grows with r beyond that.
      EXPECT_NEAR(back, r, 1e-8 * std::max(1.0, r)) << c.what << " from distorted r " << r;
      const double rd = r * c.f(r * r, c.k, true);
      const double again = rd * c.f(rd * rd, c.k, false);
      EXPECT_NEAR(again, r, 1e-8 * std::max(1.0, r)) << c.what << " from undistorted r " << r;
    }
  }
}

TEST(RadialDistortionFactor, NaNCoefficientsAndRadiiEndWithoutHanging) {
  // For a NaN radius the result is discarded and returning at all is the check: comparisons with
  // NaN are false, so a loop waiting for one to become true would never end.
  const RDFactorFunction functions[] = {RD_Factor_Poly3, RD_Factor_Poly5, RD_Factor_Fisheye,
                                        RD_Factor_EquisolidFisheye, RD_Factor_Poly4Tamsel};
  for (RDFactorFunction f : functions) {
    for (bool inverse : {false, true}) {
      // A NaN coefficient is non-zero: no shortcut to 1, and the value is not a number.
      EXPECT_TRUE(std::isnan(f(2.0, K(kNaN, 0, 0, 0), inverse)))
          << GetRDistFactorFunctionType(f) << " inverse " << inverse;
      (void)f(kNaN, K(0.01, 0.001, 0.0, 0.0), inverse);
    }
  }
}

TEST(RadialDistortionFactorTable, LooksFunctionsAndTypesUp) {
  // Listed in the numeric order of the type values, since the loop uses its index both as type and
  // as table position.
  const RDFactorFunction expected[] = {RD_Factor_Poly3, RD_Factor_Poly5, RD_Factor_Fisheye,
                                       RD_Factor_EquisolidFisheye, RD_Factor_Poly4Tamsel};
  for (int i = 0; i < 5; ++i) {
    const auto type = static_cast<RadialDistortionFunctionType>(i);
    EXPECT_EQ(rd_factor_func_list[i], expected[i]) << i;
    EXPECT_EQ(GetRDistFactorFunction(type), expected[i]) << i;
    EXPECT_EQ(GetRDistFactorFunctionType(expected[i]), type) << i;
  }
  for (int bad : {-1, 5, 7, 1000}) {
    EXPECT_EQ(GetRDistFactorFunction(static_cast<RadialDistortionFunctionType>(bad)),
              RD_Factor_Poly3)
        << bad;
  }
  const RDFactorFunction other = [](double, const K&, bool) { return 1.0; };
  // The two lookups treat unknown input differently: an unknown type falls back to Poly3, while an
  // unknown or null function yields 5, one past the last valid type.
  EXPECT_EQ(GetRDistFactorFunctionType(other), 5);
  EXPECT_EQ(GetRDistFactorFunctionType(nullptr), 5);
}

TEST(RadialDistortionCoefficients, ReadsFourAndZeroBeyond) {
  const K k(1.5, -2.0, 3.0, 4.5);
  EXPECT_EQ(k[0], 1.5);
  EXPECT_EQ(k[1], -2.0);
  EXPECT_EQ(k[2], 3.0);
  EXPECT_EQ(k[3], 4.5);
  EXPECT_EQ(k[4], 0.0);
  EXPECT_EQ(k[100], 0.0);
  EXPECT_TRUE(k.IsActive());
  EXPECT_FALSE(K().IsActive());
  // There is no tolerance around zero: a tiny coefficient counts as active, and so does NaN, which
  // compares unequal to zero.
  EXPECT_TRUE(K(0, 0, 0, 1e-300).IsActive());
  EXPECT_TRUE(K(0, kNaN, 0, 0).IsActive());
}

}  // namespace
