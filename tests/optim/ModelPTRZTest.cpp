/*
 * Tests the model that carries an image point of one camera into a second one turned by pan, tilt
 * and roll and scaled by zoom, together with its variant that also estimates the focal length.
 * Predictions are held against closed formulas, against a camera turned by CameraOperations, and
 * bit for bit against repeated and batched evaluation. The data tests then follow links from
 * pixels to millimetre elements: the first point becomes the model's input, the second the
 * measured value. Parameters run pan, tilt, roll, zoom and, where estimated, focal length.
 */
#include "optim/ModelPTRZ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "calib/CalibFixture.h"
#include "calib/CameraOperations.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "image/ImageSimd.h"
#include "model/TrackingFixture.h"
#include "optim/ModelPTRZData.h"
#include "optim/ModelPTRZF.h"
#include "optim/ModelPTRZFData.h"

namespace {

// The transferred point in millimetres from the principal point, the same unit as predict's x, y
// and F.
struct Prediction {
  double x, y;
};

// The focal length travels in the input, not in p, which holds the four turn parameters. The
// gradient rows are sized to four beforehand because the call asks for gradients too.
Prediction predict(double x, double y, double F, std::vector<double> p) {
  ModelPTRZ::OutputType__ out;
  for (unsigned k = 0; k < 2; ++k) out[k].m_gradient.assign(4, 0.0);
  ModelPTRZInput in;
  in.m_point.Set(x, y);
  in.m_focal = F;
  EXPECT_TRUE(ModelPTRZ().ComputeWithGradient(in, p, &out, ModelPTRZ::kValuesAndGradients));
  return {out[0].m_value, out[1].m_value};
}

TEST(ModelPTRZ, PredictionsOfSimpleTurns) {
  const double F = 9.0, x = 2.5, y = -1.5, g = 0.4, a = 0.3, s = 1.7;
  struct Case {
    const char* name;
    std::vector<double> p;
    double px, py;  // point
    double ex, ey;  // expected prediction
  };
  // The signs fix the model's conventions: a positive pan moves the principal point to negative x,
  // here -9 * tan(0.3), about -2.78, and a positive tilt moves it to positive y. Zoom scales the
  // image coordinates, so (2.5, -1.5) becomes (4.25, -2.55).
  const Case cases[] = {
      {"identity", {0, 0, 0, 1}, x, y, x, y},
      {"roll",
       {0, 0, g, 1},
       x,
       y,
       x * std::cos(g) + y * std::sin(g),
       -x * std::sin(g) + y * std::cos(g)},
      {"pan of the principal point", {a, 0, 0, 1}, 0, 0, -F * std::tan(a), 0},
      {"tilt of the principal point", {0, a, 0, 1}, 0, 0, 0, F * std::tan(a)},
      {"zoom", {0, 0, 0, s}, x, y, s * x, s * y},
  };
  for (const Case& c : cases) {
    const Prediction r = predict(c.px, c.py, F, c.p);
    EXPECT_NEAR(r.x, c.ex, 1e-12) << c.name;
    EXPECT_NEAR(r.y, c.ey, 1e-12) << c.name;
  }
}

TEST(ModelPTRZ, AgreesWithTheCameraTurnOfCameraOperations) {
  // The model's R carries rays into the camera that ApplyPTRZToCamera turns.
  const double pan = 0.35, tilt = -0.2, roll = 0.6, zoom = 1.3;
  const PerspectiveCamera c0 = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0));
  PerspectiveCamera c1 = c0;
  CameraOperations::ApplyPTRZToCamera(c1, pan, tilt, roll, zoom);
  const vm::Vector3 X(0.7, -0.4, 5.0);
  // Both cameras share one centre, so the depth of X has no influence and a pure turn relates the
  // two images. The projections are in pixels and need the pixel size to become millimetres.
  const vm::Vector2 p0 = project_centred(c0, X), p1 = project_centred(c1, X);
  const double ps = c0.PixelSizeX();
  // The focal length is that of the camera before the turn; the zoom enters through the parameters
  // alone.
  const Prediction r = predict(p0[0] * ps, p0[1] * ps, c0.FocalLength(), {pan, tilt, roll, zoom});
  EXPECT_NEAR(r.x, p1[0] * ps, 1e-12);
  EXPECT_NEAR(r.y, p1[1] * ps, 1e-12);
}

TEST(ModelPTRZ, FlagsChooseWhatIsWritten) {
  // The -7 fill marks what a call has not touched: asking for gradients must leave the values
  // alone, and asking for values the gradients.
  ModelPTRZ::OutputType__ out;
  for (unsigned k = 0; k < 2; ++k) {
    out[k].m_value = -7.0;
    out[k].m_gradient.assign(4, -7.0);
  }
  ModelPTRZInput in;
  in.m_point.Set(1.0, 2.0);
  in.m_focal = 9.0;
  const std::vector<double> p = {0.1, 0.2, 0.3, 1.1};
  EXPECT_TRUE(ModelPTRZ().ComputeWithGradient(in, p, &out, ModelPTRZ::kGradients));
  EXPECT_EQ(out[0].m_value, -7.0);
  EXPECT_EQ(out[1].m_value, -7.0);
  EXPECT_NE(out[0].m_gradient[3], -7.0);

  // The first call has overwritten the gradients, so the marker has to be set again.
  for (unsigned k = 0; k < 2; ++k) out[k].m_gradient.assign(4, -7.0);
  EXPECT_TRUE(ModelPTRZ().ComputeWithGradient(in, p, &out, ModelPTRZ::kValues));
  EXPECT_NE(out[0].m_value, -7.0);
  EXPECT_EQ(out[0].m_gradient[0], -7.0);
}

// The model keeps the last angles' sines and cosines: every evaluation must still give the bits a
// fresh thread computes, whatever came before (including angles that differ only in the sign of 0).
TEST(ModelPTRZ, EvaluationsDependOnlyOnTheirOwnParameters) {
  ModelPTRZInput in;
  in.m_point.Set(0.7, -0.4);
  in.m_focal = 9.0;
  // The order matters, as each set meets the angles kept from the one before. Sets two and three
  // compare equal under == yet give sines of opposite sign, the fourth returns to the first after
  // other angles, and the last differs from it in roll by the smallest possible step.
  const std::vector<std::vector<double>> params = {
      {0.1, 0.2, 0.3, 1.1}, {-0.0, 0.0, -0.0, 1.0}, {0.0, -0.0, 0.0, 1.0}, {0.1, 0.2, 0.3, 1.1},
      {0.1, 0.2, 0.30000000000000004, 1.1}};
  auto eval = [&](const std::vector<double>& p) {
    ModelPTRZ::OutputType__ out;
    for (unsigned k = 0; k < 2; ++k) out[k].m_gradient.assign(4, 0.0);
    EXPECT_TRUE(ModelPTRZ().ComputeWithGradient(in, p, &out, ModelPTRZ::kValuesAndGradients));
    std::vector<double> all = {out[0].m_value, out[1].m_value};
    for (unsigned k = 0; k < 2; ++k)
      all.insert(all.end(), out[k].m_gradient.begin(), out[k].m_gradient.end());
    return all;
  };
  for (const auto& p : params) {
    std::vector<double> fresh;
    std::thread([&] { fresh = eval(p); }).join();
    const std::vector<double> here = eval(p);
    ASSERT_EQ(here.size(), fresh.size());
    for (size_t i = 0; i < here.size(); ++i) {
      // 0.0 == -0.0 holds, so the comparison of values would miss a wrong sign of zero.
      EXPECT_EQ(std::signbit(here[i]), std::signbit(fresh[i])) << i;
      EXPECT_EQ(here[i], fresh[i]) << i;
    }
  }
}

// The optimiser forms its normal equations from all points at once, four to a vector where it
// can: residuals, J^T J and J^T r must be the bits of the point-by-point evaluation followed by
// the optimiser's own products, in both paths, for any number of points left after the last four.
TEST(ModelPTRZ, NormalEquationsKeepTheBitsOfThePointByPointProducts) {
  const double F = 16.0;
  // Counts 1 to 3 never fill a vector of four, 4 and 8 leave no rest, and 5 and 11 leave one and
  // three points after full vectors.
  for (const unsigned n : {1u, 2u, 3u, 4u, 5u, 8u, 11u}) {
    std::vector<double> x(n), y(n), mx(n), my(n);
    for (unsigned i = 0; i < n; ++i) {
      x[i] = -4.5 + 0.9 * i;
      y[i] = 2.5 - 0.45 * i * (i % 3);
      mx[i] = 0.3 * i - 1.0;
      my[i] = 0.7 - 0.2 * i;
    }
    for (const std::vector<double>& p : std::vector<std::vector<double>>{
             {0.0, 0.0, 0.0, 1.0}, {0.02, -0.01, 0.005, 1.003}, {-0.3, 0.2, -0.1, 0.9}}) {
      // Two rows per point, x at 2i and y at 2i + 1. The residual is measured minus predicted,
      // while J holds the derivatives of the prediction itself, so J^T r needs no change of sign.
      vm::Vector r(2 * n);
      vm::Matrix J(2 * n, 4);
      for (unsigned i = 0; i < n; ++i) {
        ModelPTRZ::OutputType__ out;
        for (unsigned k = 0; k < 2; ++k) out[k].m_gradient.assign(4, 0.0);
        ModelPTRZ::Transfer(x[i], y[i], F, p.data(), &out, ModelPTRZ::kValuesAndGradients, false);
        r[2 * i] = mx[i] - out[0].m_value;
        r[2 * i + 1] = my[i] - out[1].m_value;
        for (unsigned k = 0; k < 2; ++k)
          for (unsigned j = 0; j < 4; ++j) J[2 * i + k][j] = out[k].m_gradient[j];
      }
      vm::Matrix alpha_want;
      vm::Vector beta_want;
      // The wanted sums run over the rows in the optimiser's own order. Floating-point addition
      // depends on order, so keeping a separate sum per vector lane could already change the last
      // bits.
      alpha_want.MulATB(J, J);
      beta_want.MulATB(J, r);
      for (const bool avx2 : {true, false}) {
        // The switch lives outside the test, so it is set back to true right after the call;
        // otherwise later code would run with the setting of the last pass.
        image_simd::AllowAvx2(avx2);
        std::vector<double> residual(2 * n);
        vm::Matrix alpha;
        vm::Vector beta;
        ModelPTRZ::NormalEquations(x.data(), y.data(), mx.data(), my.data(), n, F, p.data(),
                                   residual.data(), alpha, beta);
        image_simd::AllowAvx2(true);
        for (unsigned i = 0; i < 2 * n; ++i) EXPECT_EQ(residual[i], r[i]) << n << " avx2 " << avx2;
        for (unsigned a = 0; a < 4; ++a) {
          EXPECT_EQ(beta[a], beta_want[a]) << n << " " << a << " avx2 " << avx2;
          for (unsigned b = 0; b < 4; ++b)
            EXPECT_EQ(alpha[a][b], alpha_want[a][b]) << n << " " << a << b << " avx2 " << avx2;
        }
      }
    }
  }
}

TEST(ModelPTRZF, TakesTheFocalLengthFromTheParameters) {
  ModelPTRZF::OutputType__ out;
  for (unsigned k = 0; k < 2; ++k) out[k].m_gradient.assign(5, 0.0);
  ModelPTRZFInput in;
  // The input has no focal length to set. At the principal point a pure pan gives -F * tan(pan),
  // so the result, about -3.71, shows that the fifth parameter is used.
  in.m_point.Set(0.0, 0.0);
  const std::vector<double> p = {0.3, 0.0, 0.0, 1.0, 12.0};
  EXPECT_TRUE(ModelPTRZF().ComputeWithGradient(in, p, &out, ModelPTRZF::kValuesAndGradients));
  EXPECT_NEAR(out[0].m_value, -12.0 * std::tan(0.3), 1e-12);
  EXPECT_EQ(ModelPTRZF().GetMyClassName(), std::string("ModelPTRZF"));
  EXPECT_EQ(ModelPTRZ().GetMyClassName(), std::string("ModelPTRZ"));
}

TEST(ModelPTRZData, StartValuesAndFocalLength) {
  const ModelPTRZData data;
  // The start is no turn at zoom 1, because a zoom of 0 would collapse the image. The focal length
  // stays 0 until a camera is supplied, whereas the variant that estimates it starts at 10.
  EXPECT_EQ(data.GetInitialParameters(), (std::vector<double>{0, 0, 0, 1}));
  EXPECT_EQ(data.GetNumberOfParameters(), 4u);
  EXPECT_EQ(data.GetFocalLength(), 0.0);
  const ModelPTRZFData fdata;
  EXPECT_EQ(fdata.GetInitialParameters(), (std::vector<double>{0, 0, 0, 1, 10}));
  EXPECT_EQ(fdata.GetNumberOfParameters(), 5u);

  ModelPTRZFData set;
  set.SetInitialParameters(0.1, 0.2, 0.3, 1.4, 25.0);
  EXPECT_EQ(set.GetInitialParameters(), (std::vector<double>{0.1, 0.2, 0.3, 1.4, 25.0}));
}

// Two frames with pixel-aligned cameras and three links; the first point of the second link has
// a 3-D point in front of the first camera, that of the third one behind it.
struct MappedPair {
  MappedPair() {
    Intrinsics in1;
    in1.focal_mm = 9.0;
    in1.width = 1000;
    in1.height = 800;
    // Pixel size and focal length differ from the first camera's, so a mix-up of the two cameras
    // changes the expected millimetres.
    Intrinsics in2 = in1;
    in2.psx = in2.psy = 0.02;
    in2.focal_mm = 14.0;
    first = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0), in1);
    second = make_camera(pan_tilt_roll(0.1, 0, 0), vm::Vector3(0, 0, 0), in2);
    f0 = make_frame(nullptr, 0);
    f1 = make_frame(nullptr, 1);
    links.push_back(link(add_point(f0, 600.5, 300.5), add_point(f1, 610.5, 330.5)));
    links.push_back(link(add_point(f0, 10.0, 10.0), add_point(f1, 20.5, 40.5)));
    links.push_back(link(add_point(f0, 30.0, 30.0), add_point(f1, 50.5, 60.5)));
    // The pixel of this point, (10, 10), lies far from the projection of X: 4.895 mm off centre in
    // x against 0.45 mm. A mapping that kept the pixel would therefore be noticed.
    links[1]->GetFirstFPoint()->SetFeaturePoint3D(new_point3d(X[0], X[1], X[2]));
    // The first camera sits unturned at the origin, so a negative z is behind it.
    links[2]->GetFirstFPoint()->SetFeaturePoint3D(new_point3d(0.1, 0.2, -5.0));
  }
  const vm::Vector3 X{-0.3, 0.2, 6.0};
  PerspectiveCamera first, second;
  SharedPtr<FeatureImage> f0, f1;
  std::vector<SharedPtr<FeatureCorrespondence>> links;
};

TEST(ModelPTRZData, MapsInMillimetresAndReplacesFirstPointsBy3DPoints) {
  const MappedPair pair;
  ModelPTRZData data;
  data.SetCorrespondences(pair.links, pair.first, pair.second);
  EXPECT_EQ(data.GetFocalLength(), pair.first.FocalLength());
  // The link whose 3-D point lies behind the first camera is left out.
  ASSERT_EQ(data.GetNumberOfMeasurePoints(), 2u);
  const std::vector<CorrElement>& e = data.GetMeasurements();
  EXPECT_EQ(e[0].corr.GetPtr(), pair.links[0].GetPtr());
  EXPECT_EQ(e[1].corr.GetPtr(), pair.links[1].GetPtr());
  // (pixel - (size - 1) / 2) * pixel size.
  EXPECT_NEAR(e[0].x1, 101.0 * 0.01, 1e-12);
  EXPECT_NEAR(e[0].y1, -99.0 * 0.01, 1e-12);
  EXPECT_NEAR(e[0].x2, 111.0 * 0.02, 1e-12);
  EXPECT_NEAR(e[0].y2, -69.0 * 0.02, 1e-12);
  // The expected first point of the second link comes from projecting X, not from its pixel.
  const vm::Vector2 image = project_centred(pair.first, pair.X);
  EXPECT_NEAR(e[1].x1, image[0] * 0.01, 1e-9);
  EXPECT_NEAR(e[1].y1, image[1] * 0.01, 1e-9);

  ModelPTRZInput in;
  data.GetModelInput(0, &in);
  EXPECT_EQ(in.m_point[0], e[0].x1);
  EXPECT_EQ(in.m_focal, pair.first.FocalLength());
  double measured[2];
  data.GetMeasuredValues(0, measured);
  EXPECT_EQ(measured[0], e[0].x2);
  EXPECT_EQ(measured[1], e[0].y2);

  // Changing the camera replaces the focal length and keeps the elements already mapped.
  data.SetCurrentCamera(pair.second);
  EXPECT_EQ(data.GetFocalLength(), pair.second.FocalLength());
  EXPECT_EQ(data.GetNumberOfMeasurePoints(), 2u);

  // A new set of links replaces the old elements, so an empty list leaves none.
  data.SetCorrespondences(std::vector<SharedPtr<FeatureCorrespondence>>(), pair.first, pair.second);
  EXPECT_EQ(data.GetNumberOfMeasurePoints(), 0u);
}

TEST(ModelPTRZData, IteratorFormTakesTheRestOfTheIteration) {
  const MappedPair pair;
  FeatureCorrespondenceIterator it(*pair.f1, 1, true);
  it.Next();  // the first link is consumed already
  ModelPTRZData data;
  // Links two and three remain in the iteration, and the third is dropped because its 3-D point
  // lies behind the first camera, which leaves one.
  data.SetCorrespondences(it, pair.first, pair.second);
  ASSERT_EQ(data.GetNumberOfMeasurePoints(), 1u);
  EXPECT_EQ(data.GetMeasurements()[0].corr.GetPtr(), pair.links[1].GetPtr());

  ModelPTRZFData fdata;
  fdata.SetCorrespondences(pair.links, pair.first, pair.second);
  ASSERT_EQ(fdata.GetNumberOfMeasurePoints(), 2u);
  ModelPTRZFInput in;
  fdata.GetModelInput(1, &in);
  EXPECT_EQ(in.m_point[0], fdata.GetMeasurements()[1].x1);
}

}  // namespace
