#include "feature/SIFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "feature/BlobScene.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The keypoint nearest to (x, y) in the input picture, or null.
const SIFTFeature* nearest(const ListSIFTFeature& list, double x, double y, double* distance) {
  const SIFTFeature* best = nullptr;
  *distance = 1e300;
  for (const auto& f : list) {
    const double d = std::hypot(f->GetPosition()[0] - x, f->GetPosition()[1] - y);
    if (d < *distance) {
      *distance = d;
      best = f.GetPtr();
    }
  }
  return best;
}

double norm(const std::vector<float>& v) {
  double s = 0.0;
  for (float x : v) s += double(x) * x;
  return std::sqrt(s);
}

double distance(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += double(a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

// An isolated blob of standard deviation b is the strongest response of the scale-normalised
// Laplacian at the scale sqrt(b^2 - 0.25) of the detector (whose base picture is taken to carry a
// blur of 0.5 already); a DoG level between scales sigma and k sigma answers like that Laplacian
// at about sigma sqrt(k), k = 2^(1/3), so the keypoint's sigma is that scale / 2^(1/6). The level
// is refined by a quadratic over levels 26 % apart in scale, so 10 % is allowed. Starting from the
// enlarged picture changes neither (positions and sigma come back in the given picture's pixels;
// the record's octave position stays in the enlarged one).
TEST(SIFT, IsolatedBlobsGiveKeypointsAtTheirCentreAndScale) {
  const std::vector<Blob> blobs = {{60.3, 58.6, 3.0, 120.0},
                                   {131.5, 62.2, 2.5, -100.0},
                                   {64.8, 134.1, 3.5, 110.0},
                                   {128.0, 128.0, 6.0, 120.0}};
  const CPicture<unsigned char> picture = to_picture(render_blobs(192, 192, blobs));
  for (const bool doubled : {false, true}) {
    SIFT::Parameter parameter;
    parameter.m_double_image = doubled;
    SIFT sift(picture, parameter);
    ASSERT_GT(sift.Compute(), 0u);
    EXPECT_FALSE(sift.NeedsRecompute());
    for (const Blob& b : blobs) {
      double d;
      const SIFTFeature* f = nearest(sift.GetFeatureList(), b.x, b.y, &d);
      ASSERT_NE(f, nullptr);
      const SIFTFeatureInfo& info = *f->GetSiftFeatureInfo();
      const double expected_sigma = std::sqrt(b.sigma * b.sigma - 0.25) / std::pow(2.0, 1.0 / 6.0);
      EXPECT_LT(d, 0.3) << "blob at " << b.x << ", " << b.y << " doubled " << doubled;
      EXPECT_NEAR(info.m_sigma / expected_sigma, 1.0, 0.1) << "blob " << b.sigma << " " << doubled;
      const double to_picture = std::ldexp(doubled ? 0.5 : 1.0, info.m_octave);
      EXPECT_NEAR(info.m_x * to_picture, f->GetPosition()[0], 1e-3);
      EXPECT_NEAR(info.m_y * to_picture, f->GetPosition()[1], 1e-3);
      EXPECT_EQ(info.m_descriptor.size(), 128u);
      EXPECT_NEAR(norm(info.m_descriptor), 1.0, 1e-5);
    }
  }
}

// Descriptors of a scene and of the same scene turned by 30 degrees and enlarged by 1.2 (drawn
// analytically, so the second picture is exact): a keypoint found again at its mapped position and
// scale must have turned by the same angle, and its descriptor must be the nearest one in the other
// picture. Unrelated descriptors of unit length lie about 1 apart; the resampling of the region on
// pixels of different sizes keeps a partner within a fraction of that.
TEST(SIFT, DescriptorsFollowARotationAndScale) {
  const std::vector<Blob> scene = random_blobs(70, 192, 192);
  Similarity t;
  t.scale = 1.2;
  t.angle = 30.0 * kPi / 180.0;
  t.cx = t.cy = 96.0;
  SIFT sa(to_picture(render_blobs(192, 192, scene)));
  SIFT sb(to_picture(render_blobs(192, 192, scene, t)));
  sa.Compute();
  sb.Compute();
  int pairs = 0, nearest_is_partner = 0;
  std::vector<double> partner_distances, other_distances, turn_errors;
  for (const auto& fa : sa.GetFeatureList()) {
    const SIFTFeatureInfo& ia = *fa->GetSiftFeatureInfo();
    double mx, my;
    t.Apply(fa->GetPosition()[0], fa->GetPosition()[1], mx, my);
    // The partner: same place and scale; of several orientations, the one turned the most alike.
    const SIFTFeature* partner = nullptr;
    double turn_error = 1e9;
    for (const auto& fb : sb.GetFeatureList()) {
      const SIFTFeatureInfo& ib = *fb->GetSiftFeatureInfo();
      if (std::hypot(fb->GetPosition()[0] - mx, fb->GetPosition()[1] - my) > 1.0) continue;
      if (std::fabs(ib.m_sigma / ia.m_sigma / t.scale - 1.0) > 0.2) continue;
      const double e =
          std::fabs(std::remainder(double(ib.m_orientation) - ia.m_orientation - t.angle, 2 * kPi));
      if (e < turn_error) {
        turn_error = e;
        partner = fb.GetPtr();
      }
    }
    if (partner == nullptr) continue;
    ++pairs;
    turn_errors.push_back(turn_error);
    const std::vector<float>& da = ia.m_descriptor;
    ASSERT_EQ(da.size(), 128u);
    const double dp = distance(da, partner->GetSiftFeatureInfo()->m_descriptor);
    partner_distances.push_back(dp);
    double other = 1e9;
    for (const auto& fb : sb.GetFeatureList())
      if (fb.GetPtr() != partner && std::hypot(fb->GetPosition()[0] - mx, fb->GetPosition()[1] - my) > 3.0)
        other = std::min(other, distance(da, fb->GetSiftFeatureInfo()->m_descriptor));
    other_distances.push_back(other);
    nearest_is_partner += dp < other;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 1e9 : v[v.size() / 2];
  };
  // Half the pairs turn within 3 degrees of the true angle; the larger errors belong to keypoints
  // of large scale whose window reaches ground that only one of the pictures shows.
  EXPECT_GE(pairs, 30);
  EXPECT_LT(median(turn_errors), 0.05);
  EXPECT_LT(median(partner_distances), 0.2);
  EXPECT_GT(median(other_distances), 0.5);
  EXPECT_GE(nearest_is_partner, pairs * 8 / 10);
  // Where the orientation turned alike (within 0.1 rad), the descriptor is the same up to the
  // resampling: within 0.35, about half the distance to the nearest unrelated descriptor.
  for (size_t i = 0; i < turn_errors.size(); ++i) {
    if (turn_errors[i] >= 0.1) continue;
    EXPECT_LT(partner_distances[i], 0.35) << "pair " << i;
    EXPECT_LT(partner_distances[i], other_distances[i]) << "pair " << i;
  }
}

// Pictures too small for a peak search give no keypoint; the computation still completes.
TEST(SIFT, SmallOrFlatPicturesGiveNoKeypoint) {
  struct Case { unsigned w, h; int value; };
  const Case cases[] = {{7, 100, 0}, {1, 1, 0}, {40, 200, 0}, {100, 100, -1}};
  for (const Case& c : cases) {
    const CPicture<unsigned char> picture =
        c.value < 0 ? to_picture(GreyImage(c.w, c.h, [](int, int) { return 77; }))
                    : to_picture(render_blobs(c.w, c.h, {{c.w / 2.0, c.h / 2.0, 2.0, 100.0}}));
    SIFT sift(picture);
    EXPECT_EQ(sift.Compute(), 0u) << c.w << " x " << c.h;
    EXPECT_TRUE(sift.GetFeatureList().empty());
    EXPECT_FALSE(sift.NeedsRecompute());
  }
}

// Octaves halve the picture while its shorter side allows: 640 x 480 gives 6 of them, each with
// s + 4 = 7 Gaussian and 6 DoG pictures.
TEST(SIFT, PyramidHasTheExpectedOctaves) {
  const CPicture<unsigned char> picture = to_picture(GreyImage(640, 480, [](int x, int y) {
    return (x / 8 + y / 8) % 2 ? 200 : 50;
  }));
  SIFT sift(picture);
  const SIFT::PicturePtr base = sift.scaleInitPic(*sift.GetLuminance());
  const SIFT::Pyramid gaussians = sift.buildGaussianOctaves(*base);
  const SIFT::Pyramid dogs = sift.buildDoGOctaves(gaussians);
  const unsigned widths[] = {640, 320, 160, 80, 40, 20}, heights[] = {480, 240, 120, 60, 30, 15};
  ASSERT_EQ(gaussians.size(), 6u);
  for (size_t o = 0; o < 6; ++o) {
    ASSERT_EQ(gaussians[o].size(), 7u);
    ASSERT_EQ(dogs[o].size(), 6u);
    EXPECT_EQ(gaussians[o][0]->GetNx(), widths[o]);
    EXPECT_EQ(gaussians[o][0]->GetNy(), heights[o]);
  }
  // The next octave starts from every second pixel of picture s of this one.
  EXPECT_EQ(gaussians[1][0]->GetElementQ(5, 7), gaussians[0][3]->GetElementQ(10, 14));
  EXPECT_EQ(dogs[2][4]->GetElementQ(9, 9),
            gaussians[2][5]->GetElementQ(9, 9) - gaussians[2][4]->GetElementQ(9, 9));
}

// The descriptor: unit length, no value above 0.2 before the second normalisation. One dominant
// bin among 127 equal ones: after the first normalisation it is about 1 and the others 1/1000, so
// it is cut to 0.2 and the second normalisation keeps the ratio 0.2 : sqrt(1e6 + 127)^-1.
TEST(SIFT, DescriptorIsClampedAndNormalised) {
  float histogram[4][4][8];
  for (auto& a : histogram)
    for (auto& b : a)
      for (float& v : b) v = 1.0f;
  histogram[2][1][5] = 1000.0f;
  const std::vector<float> d = SIFT::normThresDescriptor(histogram);
  ASSERT_EQ(d.size(), 128u);
  EXPECT_NEAR(norm(d), 1.0, 1e-6);
  const float spike = d[32 * 2 + 8 * 1 + 5];
  EXPECT_NEAR(spike / d[0], 0.2 * std::sqrt(1e6 + 127.0), 0.05);
  // All zero: no NaN, the zeros stay.
  float zero[4][4][8] = {};
  for (float v : SIFT::normThresDescriptor(zero)) EXPECT_EQ(v, 0.0f);
}

// The orientation bins of a descriptor sample do not wrap: just above 0 degrees feeds bin 0 only,
// just below 360 bin 7 only; 45 degrees splits evenly between bins 0 and 1.
TEST(SIFT, DescriptorSampleWeightsDoNotWrap) {
  struct Case { float angle; float bins[8]; };
  const Case cases[] = {{0.5f, {1, 0, 0, 0, 0, 0, 0, 0}},
                        {359.5f, {0, 0, 0, 0, 0, 0, 0, 1}},
                        {45.0f, {0.5f, 0.5f, 0, 0, 0, 0, 0, 0}},
                        {22.5f, {1, 0, 0, 0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    float h[4][4][8] = {};
    // A sample at the mean position of cell (1, 2): all its weight in that cell.
    SIFT::trilInterpGradients_16(h, c.angle, 1.0f, 1.375, 2.375);
    const double g = std::exp(-(0.25 + 0.25) / 8.0) / (8.0 * kPi);
    for (int k = 0; k < 8; ++k) {
      const double expected = c.bins[k] == 0 ? 0.0 : g * (1.0 - std::fabs(45.0 * k + 22.5 - c.angle) / 45.0);
      EXPECT_NEAR(h[1][2][k], expected, 1e-7) << "angle " << c.angle << " bin " << k;
    }
    EXPECT_EQ(h[0][2][0] + h[2][2][0] + h[1][1][0] + h[1][3][0], 0.0f);
  }
}

// Bilinear samples mirror once at each border; beyond that the checked access refuses.
TEST(SIFT, MirroredSamplesReflectOnceAtEachBorder) {
  const CPicture<unsigned char> bytes = to_picture(GreyImage(40, 40, [](int, int) { return 0; }));
  SIFT sift(bytes);
  CPicture<float> p(4, 3, 1);
  for (unsigned y = 0; y < 3; ++y)
    for (unsigned x = 0; x < 4; ++x) p.SetElementQ(float(10 * y + x), x, y);
  struct Case { float x, y, value; };
  const Case cases[] = {{1.5f, 1.0f, 11.5f}, {-1.0f, 0.0f, 1.0f},  {-0.5f, 2.0f, 20.5f},
                        {4.0f, 0.0f, 3.0f},  {4.5f, 0.0f, 2.5f},   {3.0f, 3.5f, 18.0f},
                        {3.5f, 2.5f, 23.0f}, {-1.5f, -1.5f, 16.5f}};
  for (const Case& c : cases)
    EXPECT_NEAR(sift.getPixelBiInterp_mirror(p, c.x, c.y), c.value, 1e-5) << c.x << ", " << c.y;
  EXPECT_THROW(sift.getPixelBiInterp_mirror(p, 9.0f, 0.0f), const char*);
}

// The circular mean of three bins and the parabola vertex of the orientation peak.
TEST(SIFT, HistogramSmoothingAndPeakFit) {
  float h[36] = {}, out[36];
  h[0] = 3.0f;
  SIFT::smooth1D(h, out, 36, 1);
  EXPECT_FLOAT_EQ(out[35], 1.0f);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_NEAR(out[2], 0.0f, 1e-6);
  // y = -(x - 0.25)^2 through x = -1, 0, 1.
  EXPECT_NEAR(SIFT::fitParabola(-1, -1.5625f, 0, -0.0625f, 1, -0.5625f), 0.25f, 1e-6);
}

// The keypoint file: nothing for an empty list, a header, one line per keypoint and one line of
// descriptor values; a keypoint without record is its position only; an unwritable path gives 0.
TEST(SIFT, PrintFeaturesWritesTheKeypointFile) {
  const CPicture<unsigned char> bytes = to_picture(GreyImage(40, 40, [](int, int) { return 0; }));
  SIFT sift(bytes);
  const std::string path = testing::TempDir() + "camsolv_sift_print.txt";
  std::remove(path.c_str());
  EXPECT_EQ(sift.printFeatures(ListSIFTFeature(), path.c_str()), 0);
  EXPECT_FALSE(std::ifstream(path).good());
  SharedPtr<SIFTFeatureInfo> info;
  info.AllocNew();
  info->m_x = 1.5f;
  info->m_y = 2.5f;
  info->m_octave = 1;
  info->m_level = 2;
  info->m_sub_level = 2.25f;
  info->m_sigma = 4.0f;
  info->m_orientation = -0.5f;
  info->m_contrast = 9.0f;
  info->m_descriptor = {0.5f, 0.25f};
  ListSIFTFeature list;
  list.push_back(SharedPtr<SIFTFeature>());
  list.back().AllocNew(vm::Vector2(3.0, 5.0), info);
  list.push_back(SharedPtr<SIFTFeature>());
  list.back().AllocNew(vm::Vector2(7.0, 8.0), SharedPtr<SIFTFeatureInfo>());
  ASSERT_EQ(sift.printFeatures(list, path.c_str()), 1);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "#2 2\n"
            "3.000000 5.000000 1.500000 2.500000 1 2 2.250000 4.000000 -0.500000 9.000000\n"
            "0.500000 0.250000 \n"
            "7.000000 8.000000 \n");
  std::remove(path.c_str());
  EXPECT_EQ(sift.printFeatures(list, (testing::TempDir() + "no/such/folder/x.txt").c_str()), 0);
}

// Debug pictures keep the lowest 8 bits of value + offset, rounded: with the offset of 127, -127.6
// gives 0, 128.4 gives 255 and 128.6 wraps to 0.
TEST(SIFT, SavedPicturesWrapAroundTheByteRange) {
  const CPicture<unsigned char> bytes = to_picture(GreyImage(40, 40, [](int, int) { return 0; }));
  SIFT sift(bytes);
  SIFT::Pyramid pyramid(1);
  pyramid[0].push_back(std::make_unique<CPicture<float>>(3, 1, 1));
  pyramid[0][0]->SetElementQ(-127.6f, 0, 0);
  pyramid[0][0]->SetElementQ(128.4f, 1, 0);
  pyramid[0][0]->SetElementQ(128.6f, 2, 0);
  const std::string pattern = testing::TempDir() + "camsolv_sift_%03i_%03i.pgm";
  sift.saveImages(pyramid, pattern.c_str(), true);
  const std::string path = testing::TempDir() + "camsolv_sift_000_000.pgm";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), std::string("P5\n3 1\n255\n\x00\xff\x00", 14));
  std::remove(path.c_str());
}

// A pyramid of one octave whose seven pictures are all f(x, y), for the orientation step.
SIFT::Pyramid uniform_octave(unsigned size, const std::function<double(double, double)>& f) {
  SIFT::Pyramid pyramid(1);
  for (int i = 0; i < 7; ++i) {
    pyramid[0].push_back(std::make_unique<CPicture<float>>(size, size, 1));
    for (unsigned y = 0; y < size; ++y)
      for (unsigned x = 0; x < size; ++x)
        pyramid[0].back()->SetElementQ(static_cast<float>(f(x, y)), x, y);
  }
  return pyramid;
}

SharedPtr<SIFTFeature> keypoint_at(float x, float y) {
  SharedPtr<SIFTFeatureInfo> info;
  info.AllocNew();
  info->m_x = x;
  info->m_y = y;
  info->m_sub_level = 1.0f;
  SharedPtr<SIFTFeature> f;
  f.AllocNew(vm::Vector2(x, y), info);
  return f;
}

// Gradient direction in radians, y up, of the unit vector at angle `deg` degrees.
double up_dot(double deg, double dx, double dy) {
  return std::cos(deg * kPi / 180.0) * dx - std::sin(deg * kPi / 180.0) * dy;
}

// A ramp rising towards the centre of an orientation bin gives exactly that orientation (the bins
// are 10 degrees wide from -180; the smoothed histogram is symmetric about the bin).
TEST(SIFT, RampGivesItsGradientDirection) {
  const CPicture<unsigned char> bytes = to_picture(GreyImage(40, 40, [](int, int) { return 0; }));
  SIFT sift(bytes);
  for (double deg : {5.0, 95.0, -175.0, -55.0, 175.0}) {
    const SIFT::Pyramid pyramid =
        uniform_octave(64, [&](double x, double y) { return 100.0 + up_dot(deg, x, y); });
    ListSIFTFeature list;
    list.push_back(keypoint_at(32.0f, 31.0f));
    EXPECT_TRUE(sift.findOrientation(list, pyramid, true).empty()) << deg;
    EXPECT_NEAR(list[0]->GetSiftFeatureInfo()->m_orientation, deg * kPi / 180.0, 1e-4) << deg;
  }
}

// A gradient pointing a hair clockwise of 180 degrees: atan2 in single precision returns float(-pi),
// which lies below -pi, so its angle comes out a little below 0. It belongs to bin 0 like the
// gradients at exactly 180 degrees, and the orientation is that of the plain ramp (before, it
// indexed the histogram at -1, outside the array).
TEST(SIFT, AngleJustBelowZeroFallsIntoTheFirstBin) {
  const CPicture<unsigned char> bytes = to_picture(GreyImage(40, 40, [](int, int) { return 0; }));
  SIFT sift(bytes);
  float orientation[2];
  for (int tilted = 0; tilted < 2; ++tilted) {
    // Falling to the right through 0 at x = 32; with the tilt, the column x = 32 rises by 1e-9
    // from row 32 on: there gy / gx is about 5e-10.
    const SIFT::Pyramid pyramid = uniform_octave(64, [&](double x, double y) {
      return -(x - 32.0) + (tilted && x == 32.0 && y >= 32.0 ? 1e-9 : 0.0);
    });
    ListSIFTFeature list;
    list.push_back(keypoint_at(32.0f, 31.0f));
    sift.findOrientation(list, pyramid, true);
    orientation[tilted] = list[0]->GetSiftFeatureInfo()->m_orientation;
  }
  EXPECT_NEAR(orientation[1], orientation[0], 1e-6);
}

// Three slopes in three sectors (f the largest of three ramps, continuous): the steepest one sets
// the keypoint's orientation, the two others, above 80 % of it, become extra keypoints with records
// of their own, in bin order (-115 degrees lies in bin 6, 125 degrees in bin 30).
TEST(SIFT, FurtherPeaksBecomeExtraKeypoints) {
  const CPicture<unsigned char> bytes = to_picture(GreyImage(40, 40, [](int, int) { return 0; }));
  SIFT sift(bytes);
  const SIFT::Pyramid pyramid = uniform_octave(64, [](double x, double y) {
    const double dx = x - 32.0, dy = y - 32.0;
    return 100.0 + std::max({up_dot(5.0, dx, dy), 0.95 * up_dot(125.0, dx, dy),
                             0.95 * up_dot(-115.0, dx, dy)});
  });
  ListSIFTFeature list;
  list.push_back(keypoint_at(32.0f, 32.0f));
  const ListSIFTFeature extra = sift.findOrientation(list, pyramid, true);
  const double tolerance = 2.0 * kPi / 180.0;  // the kinks between the sectors blur the peaks
  EXPECT_NEAR(list[0]->GetSiftFeatureInfo()->m_orientation, 5.0 * kPi / 180.0, tolerance);
  ASSERT_EQ(extra.size(), 2u);
  EXPECT_NEAR(extra[0]->GetSiftFeatureInfo()->m_orientation, -115.0 * kPi / 180.0, tolerance);
  EXPECT_NEAR(extra[1]->GetSiftFeatureInfo()->m_orientation, 125.0 * kPi / 180.0, tolerance);
  for (const auto& f : extra) {
    EXPECT_NE(f->GetSiftFeatureInfo().GetPtr(), list[0]->GetSiftFeatureInfo().GetPtr());
    EXPECT_EQ(f->GetPosition()[0], 32.0);
  }
  // Without secondary orientations every peak overwrites the one before: the last in bin order.
  ListSIFTFeature single;
  single.push_back(keypoint_at(32.0f, 32.0f));
  EXPECT_TRUE(sift.findOrientation(single, pyramid, false).empty());
  EXPECT_NEAR(single[0]->GetSiftFeatureInfo()->m_orientation, 125.0 * kPi / 180.0, tolerance);
}

}  // namespace
