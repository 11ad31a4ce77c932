// Accuracy of undistortion by the transform resampler against references the test computes from
// the camera model itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/Array.h"
#include "image/ImageTransform.h"
#include "image/RadialDistortionMapper.h"
#include "model/PerspectiveCamera.h"

namespace {

struct Lens {
  const char* name;
  RDFactorFunction function;
  PerspectiveCamera::RD_DIM unit;
  double k3_corner, k5_corner;  // k r^2 and k5 r^4 at the corner radius
};

// About 5 % at the corners: Poly3 and Poly5 by their coefficients, the fisheye by
// tan(s) / s = 1.05 at s = 5 sqrt(k) r = 0.375.
const Lens kLenses[] = {
    {"Poly3", RD_Factor_Poly3, PerspectiveCamera::RD_DIM_PIXEL, 0.05, 0.0},
    {"Poly5", RD_Factor_Poly5, PerspectiveCamera::RD_DIM_MM, 0.03, 0.02},
    {"Fisheye", RD_Factor_Fisheye, PerspectiveCamera::RD_DIM_MM, -1.0, 0.0},
};

// A camera of w x h with an off-centre principal point and the lens scaled to the corner radius.
PerspectiveCamera make_camera(unsigned w, unsigned h, const Lens& lens) {
  PerspectiveCamera camera;
  camera.SetImageSize(w, h);
  camera.SetPixelSize(0.005, 0.005);
  camera.SetFocalLength(8.0);
  camera.SetCenterPointX(12.3);
  camera.SetCenterPointY(-7.1);
  const double unit = lens.unit == PerspectiveCamera::RD_DIM_MM ? 0.005 : 1.0;
  const double r = std::hypot(w / 2.0, h / 2.0) * unit;
  double k3 = lens.k3_corner / (r * r), k5 = lens.k5_corner / (r * r * r * r);
  if (lens.k3_corner < 0) {  // fisheye
    const double s = 0.375;
    k3 = (s / (5.0 * r)) * (s / (5.0 * r));
    k5 = 0.0;
  }
  camera.SetRadialDistortion(k3, k5, lens.unit, lens.function);
  return camera;
}

RadialDistortionMapper make_mapper(const PerspectiveCamera& camera, bool inverse) {
  RadialDistortionParameters p;
  camera.GetRadialDistortionParameters(&p);
  RadialDistortionMapper mapper;
  mapper.SetParameters(p);
  mapper.SetInverse(inverse);
  return mapper;
}

unsigned channel(unsigned p, int k) { return (p >> (8 * k)) & 0xFFu; }

// Channel k of src at (x, y) in double, pixel centres at integers, background 0 outside.
double bilinear(const ArrayMap<const unsigned int>& src, double x, double y, int k) {
  const double fx = std::floor(x), fy = std::floor(y);
  const long c = static_cast<long>(fx), r = static_cast<long>(fy);
  const double ax = x - fx, ay = y - fy;
  const auto at = [&](long cc, long rr) -> double {
    if (cc < 0 || rr < 0 || cc >= long(src.GetWidth()) || rr >= long(src.GetHeight())) return 0.0;
    return channel(src.GetElementQ(unsigned(cc), unsigned(rr)), k);
  };
  return (1 - ay) * ((1 - ax) * at(c, r) + ax * at(c + 1, r)) +
         ay * ((1 - ax) * at(c, r + 1) + ax * at(c + 1, r + 1));
}

// Fine detail in every channel: sums of waves of periods from 3 to 40 pixels.
Array<unsigned int, 1u> detailed_image(unsigned w, unsigned h) {
  Array<unsigned int, 1u> a(w, h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      unsigned p = 0;
      for (int k = 0; k < 4; ++k) {
        const double v = 127.5 + 50 * std::sin(x * (2.1 + k * 0.3) + y * 0.7) +
                         40 * std::cos(x * 0.16 - y * (0.5 + 0.2 * k)) +
                         35 * std::sin((x + 2.0 * y) * 0.05 * (k + 1));
        p |= static_cast<unsigned>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))) << (8 * k);
      }
      a.SetElementQ(p, x, y, 0);
    }
  return a;
}

}  // namespace

TEST(UndistortAccuracy, BilinearWithinOneLevelOfTheExactMapping) {
  const unsigned w = 1920, h = 1080;
  const Array<unsigned int, 1u> src = detailed_image(w, h);
  Array<unsigned int, 1u> dst(w, h);
  for (const Lens& lens : kLenses) {
    const PerspectiveCamera camera = make_camera(w, h, lens);
    const RadialDistortionMapper mapper = make_mapper(camera, true);
    // The output as it is, and (as a check of the check) slipped by half a pixel.
    for (const double slip : {0.0, 0.5}) {
      ASSERT_EQ(
          TransformImage32(dst.GetMap(0), slip, 0, src.GetMap(0), &mapper, eFilterBilinear, 0), 0);
      double worst = 0.0, sum = 0.0;
      long above_half = 0;
      for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
          double xd, yd;
          camera.Undist2Dist(x, y, xd, yd, false);
          const unsigned got = dst.GetElementQ(x, y, 0);
          for (int k = 0; k < 4; ++k) {
            const double e = std::fabs(channel(got, k) - bilinear(src.GetMap(0), xd, yd, k));
            worst = std::fmax(worst, e);
            sum += e;
            above_half += e > 0.5;
          }
        }
      if (slip != 0.0) {
        EXPECT_GT(worst, 1.0) << lens.name << ": a half-pixel slip must fail the check";
        continue;
      }
      std::printf("%s: largest difference %.3f levels, mean %.4f, %.4f %% above half a level\n",
                  lens.name, worst, sum / (4.0 * w * h), 100.0 * above_half / (4.0 * w * h));
      EXPECT_LE(worst, 1.0) << lens.name;
    }
  }
}

TEST(UndistortAccuracy, DistortedThenUndistortedBlobsKeepTheirCentres) {
  const unsigned w = 640, h = 480;
  const double sigma = 2.0;
  // Blob centres on a grid, off the pixel grid by varying fractions.
  std::vector<std::pair<double, double>> truth;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 10; ++i)
      truth.emplace_back(40 + i * 62.0 + 0.137 * i + 0.05 * j,
                         40 + j * 66.0 + 0.29 * j + 0.031 * i);
  // Pixel-integrated Gaussians: the centroid of each is its centre.
  Array<unsigned int, 1u> ideal(w, h);
  ideal.Fill(0);
  const auto integral = [&](double a, double b) {
    return 0.5 * (std::erf(b / (sigma * std::sqrt(2.0))) - std::erf(a / (sigma * std::sqrt(2.0))));
  };
  for (const auto& [cx, cy] : truth)
    for (int y = int(cy) - 10; y <= int(cy) + 10; ++y)
      for (int x = int(cx) - 10; x <= int(cx) + 10; ++x) {
        const double v = 250.0 * integral(x - 0.5 - cx, x + 0.5 - cx) *
                         integral(y - 0.5 - cy, y + 0.5 - cy) * 2 * M_PI * sigma * sigma;
        ideal.SetElementQ(static_cast<unsigned>(std::lround(v)) * 0x010101u, x, y, 0);
      }
  for (const Lens& lens : kLenses) {
    const PerspectiveCamera camera = make_camera(w, h, lens);
    Array<unsigned int, 1u> distorted(w, h), back(w, h);
    const RadialDistortionMapper distort = make_mapper(camera, false);
    const RadialDistortionMapper undistort = make_mapper(camera, true);
    ASSERT_EQ(
        TransformImage32(distorted.GetMap(0), 0, 0, ideal.GetMap(0), &distort, eFilterBilinear, 0),
        0);
    ASSERT_EQ(
        TransformImage32(back.GetMap(0), 0, 0, distorted.GetMap(0), &undistort, eFilterBilinear, 0),
        0);
    double sum2 = 0.0, worst = 0.0;
    for (const auto& [cx, cy] : truth) {
      double m = 0, mx = 0, my = 0;
      for (int y = int(cy) - 8; y <= int(cy) + 8; ++y)
        for (int x = int(cx) - 8; x <= int(cx) + 8; ++x) {
          const double v = channel(back.GetElementQ(x, y, 0), 1);
          m += v;
          mx += v * x;
          my += v * y;
        }
      const double e = std::hypot(mx / m - cx, my / m - cy);
      sum2 += e * e;
      worst = std::fmax(worst, e);
    }
    const double rms = std::sqrt(sum2 / truth.size());
    std::printf("%s round trip: centroid error %.4f px RMS, %.4f px largest\n", lens.name, rms,
                worst);
    EXPECT_LE(rms, 0.05) << lens.name;
    EXPECT_LE(worst, 0.1) << lens.name;
  }
}
