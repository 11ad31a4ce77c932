#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "model/LogCapture.h"
#include "robust/FMatrix.h"
#include "robust/HMatrix2D.h"
#include "robust/TwoViewScene.h"

namespace {

// Frames with the given pixel pairs linked, seen by cameras with 0.01 mm pixels.
struct Pairs {
  explicit Pairs(const std::vector<std::array<double, 4>>& pairs) {
    f0 = make_frame(nullptr, 0);
    f1 = make_frame(nullptr, 1);
    for (const auto& p : pairs)
      corrs.push_back(link(add_point(f0, p[0], p[1]), add_point(f1, p[2], p[3])));
    camera.SetCamera(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(1000, 0, 0),
                     vm::Vector3(0, 1000, 0), 641, 481, 0.0, 0.01, 0.01, 0.0,
                     PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  }
  SharedPtr<FeatureImage> f0, f1;
  std::vector<SharedPtr<FeatureCorrespondence>> corrs;
  PerspectiveCamera camera;  // image centre (320, 240)
};

TEST(HMatrix2D, SymmetricTransferErrorInPixels) {
  Pairs same({{100, 100, 100, 100}, {400, 50, 400, 50}, {320, 240, 320, 240}});
  HMatrix2D h;
  h.SetCorrespondences(same.corrs, same.camera, same.camera);
  EXPECT_EQ(h.GetCorrespondences().size(), 3u);
  EXPECT_EQ(h.GetMSESymmetricDistance(), 0.0);

  Pairs shifted({{100, 100, 101, 100}, {400, 50, 401, 50}, {320, 240, 321, 240}, {7, 9, 8, 9}});
  h.SetCorrespondences(shifted.corrs, shifted.camera, shifted.camera);
  LogCapture log;
  EXPECT_NEAR(h.GetMSESymmetricDistance(), 0.5, 1e-12);
  EXPECT_NEAR(h.GetRMSESymmetricDistance(), std::sqrt(0.5), 1e-12);
  // n = 4: the expected factor is sqrt(1 - 16 / 16) = 0.
  EXPECT_TRUE(log.Has(
      "Debug: HMatrix2D::GetMSESymmetricDistance: Expected RMSE= 0.000000 * Std Deviation"));

  HMatrix2D copy;
  copy = h;
  EXPECT_EQ(copy.GetMSESymmetricDistance(), h.GetMSESymmetricDistance());
}

TEST(HMatrix2D, EmptyAndDegenerateCasesGiveTheirSentinels) {
  HMatrix2D empty;
  {
    LogCapture log;
    EXPECT_EQ(empty.GetMSESymmetricDistance(), 1e16);
    EXPECT_EQ(empty.GetRMSESymmetricDistance(), 1e8);
    for (const auto& line : log.lines) EXPECT_EQ(line.find("HMatrix2D"), std::string::npos);
  }

  Pairs pairs({{100, 100, 100, 100}, {420, 240, 420, 240}});
  HMatrix2D h;
  h.SetCorrespondences(pairs.corrs, pairs.camera, pairs.camera);
  h.GetMatrix() = vm::Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 0);  // last row zero
  {
    LogCapture log;
    EXPECT_EQ(h.GetMSESymmetricDistance(), 1e16);
    EXPECT_TRUE(log.Has("Warning: denominator == 0.0 , returning large distance!"));
  }
  // H^-1 has the last row (-1, 0, 1): the second point x2 = 1 mm (pixel 420) goes to infinity
  // backward, while the first element is fine forward.
  h.GetMatrix() = vm::Matrix3(1, 0, 0, 0, 1, 0, 1, 0, 1);
  Pairs backward({{320, 240, 420, 240}});
  h.SetCorrespondences(backward.corrs, backward.camera, backward.camera);
  LogCapture log;
  EXPECT_EQ(h.GetMSESymmetricDistance(), 1e10);
  EXPECT_TRUE(log.Has("Warning: denominator == 0.0 , returning large distance!"));
}

// F of a pure sideways translation: the epipolar lines are the rows.
vm::Matrix3 sideways() { return vm::Matrix3(0, 0, 0, 0, 0, -1, 0, 1, 0); }

TEST(FMatrix, SymmetricEpipolarDistanceInPixels) {
  FMatrix none;
  {
    LogCapture log;
    EXPECT_EQ(none.GetMSESymmetricEpipolarDistance(), 1e32);
    EXPECT_TRUE(log.Has("Warning: no correspondences set"));
    EXPECT_EQ(none.GetRMSESymmetricEpipolarDistance(), 1e16);
  }
  Pairs pairs({{100, 100, 300, 101}, {400, 50, 10, 51}});
  FMatrix F;
  F.SetMatrix(sideways());
  F.SetCorrespondences(pairs.corrs, pairs.camera, pairs.camera);
  EXPECT_EQ(F.GetPixelWidth(), 0.01);
  // Each point one pixel off its line: (1 + 1) / 4 per element.
  EXPECT_NEAR(F.GetMSESymmetricEpipolarDistance(), 0.5, 1e-12);
  FMatrix copy;
  copy = F;
  EXPECT_EQ(copy.GetMSESymmetricEpipolarDistance(), F.GetMSESymmetricEpipolarDistance());
}

TEST(FMatrix, DegenerateLinesGiveTheirSentinels) {
  Pairs pairs({{100, 100, 300, 101}, {320, 240, 320, 240}, {400, 50, 10, 51}});
  FMatrix F;
  F.SetCorrespondences(pairs.corrs, pairs.camera, pairs.camera);
  struct Case {
    vm::Matrix3 matrix;
    double expected;
  };
  // The second element sits at the principal point, (0, 0) in mm.
  const Case cases[] = {
      {vm::Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1), 1e34},  // F p1 = (0, 0, 1) at the second element
      {vm::Matrix3(0, 0, 1, 0, 0, 0, 0, 0, 0), 1e36},  // F p1 fine, F^T p2 = (0, 0, x2)
  };
  for (const Case& c : cases) {
    F.SetMatrix(c.matrix);
    EXPECT_EQ(F.GetMSESymmetricEpipolarDistance(), c.expected);
  }
}

TEST(FMatrix, EpipolesAreTheNullVectorsAndTheTrueEpipoles) {
  const two_view::Scene scene = two_view::make_scene(1, 0.0, 0.0, false);
  FMatrix F;
  vm::Vector3 e1, e2;
  EXPECT_TRUE(F.GetEpipoles(scene.F, e1, e2));
  vm::Vector3 r1, r2;
  r1.Mul(scene.F, e1);
  r2.MulATB(scene.F, e2);
  EXPECT_LT(std::sqrt(r1 * r1), 1e-12 * scene.F.Frobenius());
  EXPECT_LT(std::sqrt(r2 * r2), 1e-12 * scene.F.Frobenius());
  // The first epipole is camera 1's centre seen by camera 0: f C / C.z in mm.
  const vm::Vector3 C1 = scene.camera1.C();
  const double f = two_view::kFocalPx * two_view::kPixel;
  EXPECT_NEAR(e1[0] / e1[2], f * C1[0] / C1[2], 1e-9);
  EXPECT_NEAR(e1[1] / e1[2], f * C1[1] / C1[2], 1e-9);
}

}  // namespace
