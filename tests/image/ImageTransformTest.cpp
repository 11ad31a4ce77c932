// The geometric resamplers: transform through a coordinate mapper, and scaling.
#include "image/ImageTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Array.h"
#include "image/ArrayMapDataAccess.h"
#include "image/ImageScale.h"
#include "image/RandomImage.h"
#include "viewer/MetaMapper.h"

namespace {

// Source and destination positions are equal, so whatever changes in the picture comes from the
// offsets or from the filter.
class IdentityMapper : public MetaMapper {
 public:
  void Map(double& sx, double& sy, double x, double y) const override {
    sx = x;
    sy = y;
  }
};

// Records every position it is asked for.
class CountingMapper : public MetaMapper {
 public:
  void Map(double& sx, double& sy, double x, double y) const override {
    // Map may run on several threads during one transform, and the vector must not grow from two
    // of them at once.
    std::lock_guard<std::mutex> lock(m_mutex);
    calls.emplace_back(x, y);
    sx = x;
    sy = y;
  }
  // Returns the distinct x positions in rising order, so repeated calls for one column count once.
  // It reads the calls without the lock and therefore belongs after Execute has returned.
  std::set<double> Columns() const {
    std::set<double> s;
    for (const auto& c : calls) s.insert(c.first);
    return s;
  }
  std::set<double> Lines() const {
    std::set<double> s;
    for (const auto& c : calls) s.insert(c.second);
    return s;
  }
  // Mutable because Map is const, and public so that a test can clear it between two runs.
  mutable std::vector<std::pair<double, double>> calls;

 private:
  mutable std::mutex m_mutex;
};

// Maps every position to one fixed value.
class ConstantMapper : public MetaMapper {
 public:
  ConstantMapper(double x, double y) : m_x(x), m_y(y) {}
  void Map(double& sx, double& sy, double, double) const override {
    sx = m_x;
    sy = m_y;
  }

 private:
  double m_x, m_y;
};

// A destination region whose line calls are recorded, without pixels.
class RecordingAccess : public MetaImageAccess {
 public:
  explicit RecordingAccess(RectangleArea region, int order = 1)
      : m_region(region), m_order(order) {}
  // Both overloads drop the source positions and keep only where a run starts and how long it is,
  // so a test sees how a region was divided without any pixels.
  void InterpolateLine(int x, int y, const SamplePosition*, int n) override { Record(x, y, n); }
  void InterpolateLine(int x, int y, double, double, double, int n) override { Record(x, y, n); }
  RectangleArea GetDstRegion() const override { return m_region; }
  int GetFilterOrder() const override { return m_order; }

  struct Run {
    int x, y, n;
  };
  // Filled in the order in which the calls arrive, which threads can change; tests should look at
  // counts and coverage, not at the order.
  std::vector<Run> runs;

 private:
  void Record(int x, int y, int n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    runs.push_back({x, y, n});
  }
  RectangleArea m_region;
  int m_order;
  std::mutex m_mutex;
};

// Differs from the values 0, 7 and 9 that the tests fill the destination with, so an untouched
// pixel cannot pass for background.
constexpr unsigned kBackground = 0xFF102030u;

// Takes the size from a, so b must be at least as large. It stops at the first difference, which
// keeps a wrong image from producing one failure per pixel.
bool same_pixels(const ArrayMap<const unsigned int>& a, const ArrayMap<const unsigned int>& b) {
  for (unsigned y = 0; y < a.GetHeight(); ++y)
    for (unsigned x = 0; x < a.GetWidth(); ++x)
      if (a.GetElementQ(x, y) != b.GetElementQ(x, y)) {
        ADD_FAILURE() << "first difference at " << x << "," << y;
        return false;
      }
  return true;
}

// Gives true for a map without pixels, so it says something only when the size is known to be
// non-zero.
bool all_equal(const ArrayMap<const unsigned int>& a, unsigned value) {
  for (unsigned y = 0; y < a.GetHeight(); ++y)
    for (unsigned x = 0; x < a.GetWidth(); ++x)
      if (a.GetElementQ(x, y) != value) return false;
  return true;
}

}  // namespace

TEST(ImageTransform, UnsupportedOrderLeavesTheDestination) {
  const Array<unsigned int, 1u> src = random_image(8, 8, 1);
  Array<unsigned int, 1u> dst(8, 8);
  // Marks the pixels so that a write by either refused call can be seen at the end.
  dst.Fill(7);
  IdentityMapper identity;
  // GoogleTest allows one stderr capture at a time, so each one is read back before the next
  // begins.
  testing::internal::CaptureStderr();
  EXPECT_EQ(TransformImage32(dst.GetMap(0), 0, 0, src.GetMap(0), &identity,
                             static_cast<FilterOrder>(3), 0),
            -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TransformImage<32bit>: unsupported filter order 3\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      ScaleImageRect32(dst.GetMap(0), src.GetMap(0), 1, 1, 0, 0, static_cast<FilterOrder>(3), 0),
      -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ScaleImageRect<32bit>: unsupported filter order 3\n");
  EXPECT_TRUE(all_equal(dst.GetMap(0), 7));
}

TEST(ImageTransform, IdentityMapperReproducesTheSource) {
  const Array<unsigned int, 1u> src = random_image(300, 140, 2);  // above the one-thread area
  Array<unsigned int, 1u> dst(300, 140);
  IdentityMapper identity;
  for (FilterOrder order : {eFilterNearest, eFilterBilinear, eFilterFourthOrder}) {
    dst.Fill(0);
    // The 0.5 offsets move each sample to the middle of its pixel, 3.5 for pixel 3, where the
    // filters of all three orders return that pixel unchanged.
    ASSERT_EQ(TransformImage32(dst.GetMap(0), 0.5, 0.5, src.GetMap(0), &identity, order, 0), 0);
    EXPECT_TRUE(same_pixels(dst.GetMap(0), src.GetMap(0))) << "order " << order;
  }
  // Without the half-pixel offsets order 1 still reproduces it, while order 2 samples half a
  // pixel up and to the left: the mean of four neighbours.
  ASSERT_EQ(TransformImage32(dst.GetMap(0), 0, 0, src.GetMap(0), &identity, eFilterNearest, 0), 0);
  EXPECT_TRUE(same_pixels(dst.GetMap(0), src.GetMap(0)));
  ASSERT_EQ(TransformImage32(dst.GetMap(0), 0, 0, src.GetMap(0), &identity, eFilterBilinear, 0), 0);
  const ArrayMap<const unsigned int>& s = src.GetMap(0);
  // Starts at 1 because the mean reads the neighbours at x - 1 and y - 1. The steps of 7 and 5
  // keep to a sample of the pixels.
  for (unsigned y = 1; y < 140; y += 7) {
    for (unsigned x = 1; x < 300; x += 5) {
      const unsigned got = dst.GetElementQ(x, y, 0);
      for (int k = 0; k < 4; ++k) {
        const auto c = [&](unsigned cx, unsigned cy) {
          return (s.GetElementQ(cx, cy) >> (8 * k)) & 255;
        };
        const double mean = (c(x - 1, y - 1) + c(x, y - 1) + c(x - 1, y) + c(x, y)) / 4.0;
        // Rounding a mean such as 10.5 to a whole level is off by 0.5 in either direction; the
        // rest is slack.
        ASSERT_NEAR(static_cast<double>((got >> (8 * k)) & 255), mean, 0.51) << x << "," << y;
      }
    }
  }
}

TEST(ImageTransform, TilesCoverTheRegionOnce) {
  EXPECT_EQ(ImageTransform::TilesAcross(1000), 6u);
  EXPECT_EQ(ImageTransform::TilesDown(300), 3u);
  // An origin other than 0,0 shows that the calls use destination coordinates and not offsets
  // within the region. The checks below subtract 5 and 7 again.
  RecordingAccess access(RectangleArea(5, 7, 1000, 300));
  IdentityMapper identity;
  ImageTransform transform;
  transform.AddJob(&access, &identity, 0, 0, 0, 0);
  transform.Execute();
  std::set<int> starts;
  std::vector<int> covered(1000 * 300, 0);
  for (const auto& r : access.runs) {
    // Counts how often each pixel is written. A gap between tiles would leave a 0 and an overlap a
    // 2, and both fail the last check.
    starts.insert(r.x - 5);
    for (int i = 0; i < r.n; ++i) ++covered[(r.y - 7) * 1000 + r.x - 5 + i];
  }
  // Tile i starts at i x 1000 / 6, truncated: 1000 / 6 gives 166 and 2000 / 6 gives 333. Tile
  // widths therefore differ by at most one pixel.
  EXPECT_EQ(starts, (std::set<int>{0, 166, 333, 500, 666, 833}));
  // Each of the six tiles makes one call per line.
  EXPECT_EQ(access.runs.size(), 6u * 300u);
  for (int c : covered) ASSERT_EQ(c, 1);
}

TEST(ImageTransform, MapperRunsOnASparseGrid) {
  // A run of 7 pixels: exact at pixels 0 and 4, and pixel 6 for the last delta.
  CountingMapper counting;
  ImageTransform::Job job;
  job.mapper = &counting;
  // One entry serves a group of four pixels, so seven pixels need two: pixels 0 to 3 and pixels 4
  // to 6.
  alignas(16) SamplePosition p[2];
  job.GetSamplePositions(p, 0, 0, 7);
  EXPECT_EQ(counting.Columns(), (std::set<double>{0, 4, 6}));
  // The step is in units of 1/65536 pixel. Pixels 4 and 6 are two apart and map two apart, so the
  // step per pixel is 65536, which is exactly one.
  EXPECT_EQ(p[1].GetDx(), (6 - 4) * 65536 / 2);
  // A tile of 7 x 6: lines 0, 4 and 5 are mapped, the others are blends.
  counting.calls.clear();
  RecordingAccess access(RectangleArea(0, 0, 7, 6));
  ImageTransform transform;
  transform.AddJob(&access, &counting, 0, 0, 0, 0);
  transform.Execute();
  EXPECT_EQ(counting.Lines(), (std::set<double>{0, 4, 5}));
  EXPECT_EQ(counting.Columns(), (std::set<double>{0, 4, 6}));
  // All six lines are delivered, although the mapper was asked for only three.
  EXPECT_EQ(access.runs.size(), 6u);
}

TEST(ImageTransform, BlendedLinesFollowTheMappedOnes) {
  // An affine mapper is reproduced exactly by the blends, up to the fixed-point rounding.
  class Affine : public MetaMapper {
   public:
    // Both results are linear in x and y, so a position blended between two mapped ones equals the
    // mapped position itself but for rounding.
    void Map(double& sx, double& sy, double x, double y) const override {
      sx = 0.75 * x + 0.125 * y + 3.0;
      sy = -0.25 * x + 0.5 * y + 40.0;
    }
  } affine;
  const Array<unsigned int, 1u> src = random_image(200, 160, 4);
  Array<unsigned int, 1u> dst(190, 130);
  ASSERT_EQ(TransformImage32(dst.GetMap(0), 0, 0, src.GetMap(0), &affine, eFilterNearest, 0), 0);
  int off = 0;
  for (unsigned y = 0; y < 130; ++y)
    for (unsigned x = 0; x < 190; ++x) {
      double sx, sy;
      affine.Map(sx, sy, x, y);
      const bool inside = sx >= 0 && sx < 200 && sy >= 0 && sy < 160;
      // At order 1 without offsets the pixel is the truncated position; inside guarantees that it
      // is not negative, so the cast rounds down. Outside, the background passed above is 0.
      const unsigned want = inside ? src.GetElementQ(unsigned(sx), unsigned(sy), 0) : 0u;
      // Positions on a pixel edge may land either side after the fixed-point blend.
      off += dst.GetElementQ(x, y, 0) != want;
    }
  // Allows fewer than 247 of the 24700 pixels to differ, that is one percent.
  EXPECT_LT(off, 190 * 130 / 100);
}

TEST(ImageTransform, ExtraJobsAndEmptyRegionsAreIgnored) {
  IdentityMapper identity;
  RecordingAccess a0(RectangleArea(0, 0, 3, 2)), a1(RectangleArea(0, 0, 3, 2)),
      a2(RectangleArea(0, 0, 3, 2)), a3(RectangleArea(0, 0, 3, 2)), a4(RectangleArea(0, 0, 3, 2)),
      empty(RectangleArea(0, 0, 0, 5));
  ImageTransform transform;
  // The empty region comes second and takes up no place, so a0 to a3 fill the four places and a4
  // is the one left out.
  for (RecordingAccess* a : {&a0, &empty, &a1, &a2, &a3, &a4})
    transform.AddJob(a, &identity, 0, 0, 0, 0);
  transform.Execute();
  // A region of 3 x 2 fits in one tile and gives one call per line.
  for (RecordingAccess* a : {&a0, &a1, &a2, &a3}) EXPECT_EQ(a->runs.size(), 2u);
  EXPECT_TRUE(a4.runs.empty());
  EXPECT_TRUE(empty.runs.empty());
}

TEST(ImageScale, HalvingWithOrderOneTakesOddPixels) {
  const Array<unsigned int, 1u> src = random_image(512, 512, 5);
  Array<unsigned int, 1u> dst(256, 256);
  // Pixel i is sampled at its middle, (i + 0.5) x 2 = 2i + 1, which falls on source pixel 2i + 1.
  ASSERT_EQ(ScaleImageRect32(dst.GetMap(0), src.GetMap(0), 2, 2, 0, 0, eFilterNearest, 0), 0);
  for (unsigned j = 0; j < 256; ++j)
    for (unsigned i = 0; i < 256; ++i)
      ASSERT_EQ(dst.GetElementQ(i, j, 0), src.GetElementQ(2 * i + 1, 2 * j + 1, 0))
          << i << "," << j;
  // Order 2 at step 2 meets the corner of four pixels: their mean.
  ASSERT_EQ(ScaleImageRect32(dst.GetMap(0), src.GetMap(0), 2, 2, 0, 0, eFilterBilinear, 0), 0);
  const unsigned p = dst.GetElementQ(10, 20, 0);
  EXPECT_EQ(p, InterpolateBilinear(src.GetElementPtr(20, 40, 0), src.GetElementPtr(20, 41, 0),
                                   32768, 32768));
}

TEST(ImageResampleInput, BadInputHasADefinedResult) {
  const Array<unsigned int, 1u> src = random_image(16, 16, 6);
  Array<unsigned int, 1u> dst(16, 16);
  IdentityMapper identity;
  // Empty destination: nothing to do.
  EXPECT_EQ(TransformImage32(ArrayMap<unsigned int>(dst.GetMap(0).GetData(), 16, 0, 16), 0, 0,
                             src.GetMap(0), &identity, eFilterBilinear, 0),
            0);
  EXPECT_EQ(
      ScaleImageRect32(ArrayMap<unsigned int>(), src.GetMap(0), 1, 1, 0, 0, eFilterBilinear, 0), 0);
  // Empty source: background.
  for (FilterOrder order : {eFilterNearest, eFilterBilinear, eFilterFourthOrder}) {
    // Clears the last result, so that the background found afterwards was written by this call.
    dst.Fill(0);
    EXPECT_EQ(TransformImage32(dst.GetMap(0), 0, 0, ArrayMap<const unsigned int>(), &identity,
                               order, kBackground),
              0);
    EXPECT_TRUE(all_equal(dst.GetMap(0), kBackground)) << order;
    dst.Fill(0);
    EXPECT_EQ(ScaleImageRect32(dst.GetMap(0), ArrayMap<const unsigned int>(), 1, 1, 0, 0, order,
                               kBackground),
              0);
    EXPECT_TRUE(all_equal(dst.GetMap(0), kBackground)) << order;
  }
  // Refused views: -1, a line on stderr, the destination untouched.
  std::vector<unsigned> small(16);
  // 32768 is the first refused size, one above the limit in the message.
  const struct {
    ArrayMap<unsigned int> d;
    ArrayMap<const unsigned int> s;
    const char* text;
  } refused[] = {
      {dst.GetMap(0), ArrayMap<const unsigned int>(nullptr, 16, 16, 16), "view without pixel data"},
      {ArrayMap<unsigned int>(nullptr, 16, 16, 16), src.GetMap(0), "view without pixel data"},
      {dst.GetMap(0), ArrayMap<const unsigned int>(small.data(), 40000, 40000, 1),
       "source larger than 32767 pixels"},
      {dst.GetMap(0), ArrayMap<const unsigned int>(small.data(), 1, 1, 32768),
       "source larger than 32767 pixels"},
  };
  for (const auto& r : refused) {
    dst.Fill(9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TransformImage32(r.d, 0, 0, r.s, &identity, eFilterBilinear, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("TransformImage<32bit>: ") + r.text + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ScaleImageRect32(r.d, r.s, 1, 1, 0, 0, eFilterBilinear, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("ScaleImageRect<32bit>: ") + r.text + "\n");
    EXPECT_TRUE(all_equal(dst.GetMap(0), 9));
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(TransformImage32(dst.GetMap(0), 0, 0, src.GetMap(0), nullptr, eFilterBilinear, 0), -1);
  // Only asks that something is printed; the wording is left open here.
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  // Non-finite origin or step of the scaler.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // Each row holds the two steps and then the two origins, with one value that is not finite, so
  // each argument is tried on its own.
  const double bad[][4] = {{nan, 1, 0, 0}, {1, inf, 0, 0}, {1, 1, -inf, 0}, {1, 1, 0, nan}};
  for (const auto& b : bad) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        ScaleImageRect32(dst.GetMap(0), src.GetMap(0), b[0], b[1], b[2], b[3], eFilterBilinear, 0),
        -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ScaleImageRect<32bit>: non-finite origin or step\n");
    // The destination still holds the 9 from the last round of the loop before; none of the
    // refused calls since then may change it.
    EXPECT_TRUE(all_equal(dst.GetMap(0), 9));
  }
}

TEST(ImageResampleInput, UnmappablePositionsGiveBackground) {
  const Array<unsigned int, 1u> src = random_image(16, 16, 7);
  Array<unsigned int, 1u> dst(13, 9);
  const double inf = std::numeric_limits<double>::infinity();
  // Each pair has a coordinate that is NaN or outside the 16 x 16 source. At 65536 units per pixel
  // a signed 32-bit number ends just below 32768, so 32767.9 lies near its end and -40000 beyond
  // the other one.
  const double positions[][2] = {{std::nan(""), 3}, {3, std::nan("")}, {inf, 3},     {-inf, 3},
                                 {1e12, 3},         {3, -1e12},        {32767.9, 3}, {-40000, 3}};
  for (const auto& p : positions) {
    ConstantMapper mapper(p[0], p[1]);
    for (FilterOrder order : {eFilterNearest, eFilterBilinear, eFilterFourthOrder}) {
      dst.Fill(0);
      ASSERT_EQ(TransformImage32(dst.GetMap(0), 0, 0, src.GetMap(0), &mapper, order, kBackground),
                0);
      EXPECT_TRUE(all_equal(dst.GetMap(0), kBackground)) << p[0] << "," << p[1] << " " << order;
    }
  }
  // A mapper that blows up between good positions (a fisheye beyond its range) stays defined.
  class Blowup : public MetaMapper {
   public:
    void Map(double& sx, double& sy, double x, double y) const override {
      const bool far = (static_cast<int>(x) / 4 + static_cast<int>(y)) % 2 != 0;
      sx = far ? -1e12 : x;
      // Converting a double this large straight to an integer type is undefined behaviour in C++,
      // so the range has to be checked first.
      sy = far ? 1e300 : y;
    }
  } blowup;
  for (FilterOrder order : {eFilterNearest, eFilterBilinear, eFilterFourthOrder}) {
    ASSERT_EQ(TransformImage32(dst.GetMap(0), 0.5, 0.5, src.GetMap(0), &blowup, order, kBackground),
              0);
    // Exactly mapped pixels are right: good ones the source, far ones the background.
    EXPECT_EQ(dst.GetElementQ(0, 0, 0), src.GetElementQ(0, 0, 0)) << order;
    EXPECT_EQ(dst.GetElementQ(4, 0, 0), kBackground) << order;
  }
}
