/*
 * Compares the tiled, vectorised and threaded filter with a plain scalar convolution, demanding
 * equal floats and not just close ones. A typical test fills a source with repeatable random
 * values, adds one or more FilterJob objects to a FilterImage, calls Execute, and lets mismatches
 * compare the destination with what reference computed. Other tests look at tile bounds, refused
 * jobs and overlapping maps. The vector width and the task pool are global, so tests that change
 * them put them back, and a PoolThreads object has to live across the Execute calls it serves.
 */
#include "image/FilterImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "core/Array.h"
#include "core/TaskServer.h"
#include "image/CapturedLog.h"

namespace {

// Plain separable convolution with repeated borders, summed in float from the first tap on:
// H(r, i) = sum_t kx[Kx-1-t] S(r, x0 - hx + sx i + t), dst(i, j) = sum_t ky[Ky-1-t] H(y0 - hy + sy
// j + t, i).
std::vector<float> reference(const ArrayMap<const float>& src, unsigned width, unsigned height,
                             int x0, int y0, const FilterKernel& kx, const FilterKernel& ky,
                             unsigned sx, unsigned sy) {
  // Signed types throughout, because x0, y0 and the half kernel size push coordinates below zero
  // before they are clamped.
  const long nkx = kx.GetKernelSize(), nky = ky.GetKernelSize();
  const long hx = (nkx - 1) / 2, hy = (nky - 1) / 2;
  const long sw = src.GetWidth(), sh = src.GetHeight();
  // Takes the row first, while GetElementQ takes x first. Clamping both coordinates repeats the
  // border pixels outwards.
  auto S = [&](long r, long c) {
    return src.GetElementQ(static_cast<unsigned>(std::clamp(c, 0L, sw - 1)),
                           static_cast<unsigned>(std::clamp(r, 0L, sh - 1)));
  };
  // The order of the additions is part of the result: float sums round at each step, so adding the
  // taps in another order could change the last bits and break the exact comparison.
  auto H = [&](long r, long i) {
    float sum = 0.0f;
    for (long t = 0; t < nkx; ++t)
      sum += kx.GetKernel()[nkx - 1 - t] * S(r, x0 - hx + long(sx) * i + t);
    return sum;
  };
  // H of every line the vertical sums read, computed once.
  const long first = y0 - hy, rows = long(sy) * (height - 1) + nky;
  // The last output line starts sy * (height - 1) rows down and reads nky rows, so height 6, sy 2
  // and 5 taps need 2 * 5 + 5 = 15 rows. height must be at least 1, since height - 1 is unsigned.
  std::vector<float> h_rows(static_cast<size_t>(rows) * width);
  for (long r = 0; r < rows; ++r)
    for (long i = 0; i < width; ++i) h_rows[r * width + i] = H(first + r, i);
  std::vector<float> out(static_cast<size_t>(width) * height);
  for (long j = 0; j < height; ++j)
    for (long i = 0; i < width; ++i) {
      float sum = 0.0f;
      // Row 0 of h_rows already stands for source line y0 - hy, so output line j starts at row sy
      // * j with no further offset.
      for (long t = 0; t < nky; ++t)
        sum += ky.GetKernel()[nky - 1 - t] * h_rows[(long(sy) * j + t) * width + i];
      out[j * width + i] = sum;
    }
  return out;
}

void fill_random(const ArrayMap<float>& map, unsigned seed) {
  // A fixed seed makes a failure repeatable, and fractional values let a changed order of
  // additions show up as a rounding difference.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 255.0f);
  for (unsigned y = 0; y < map.GetHeight(); ++y)
    for (unsigned x = 0; x < map.GetWidth(); ++x) map.SetElementQ(u(rng), x, y);
}

// Number of elements that differ from the reference (the first few are reported).
int mismatches(const ArrayMap<const float>& dst, const std::vector<float>& expected) {
  int bad = 0;
  for (unsigned y = 0; y < dst.GetHeight(); ++y)
    for (unsigned x = 0; x < dst.GetWidth(); ++x) {
      const float e = expected[static_cast<size_t>(y) * dst.GetWidth() + x];
      // The && counts only differing elements, and the count goes on after the third report, so
      // the return value is the full number. The expected values are packed at the destination's
      // width, without line padding.
      if (dst.GetElementQ(x, y) != e && ++bad <= 3)
        ADD_FAILURE() << "at " << x << "," << y << ": " << dst.GetElementQ(x, y) << " != " << e;
    }
  return bad;
}

// Sizes the global pool for a test and stops it afterwards.
class PoolThreads {
 public:
  // Declare it before the filter that uses it: locals are destroyed in reverse order, so the pool
  // then stops last. Inside a loop each pass gets its own pool.
  explicit PoolThreads(long n) { js::SetupTaskServer(js::GlobalTaskServer, n, n); }
  ~PoolThreads() { js::CleanupGlobalTaskServer(); }
};

TEST(FilterImage, TileGeometry) {
  Array<float, 1u> src(1000, 1000), dst(1000, 1000);
  FilterKernel k5;
  const FilterImage::FilterJob big(dst.GetMap(0), src.GetMap(0), 0, 0, k5, k5, 1, 1);
  EXPECT_EQ(big.GetTilesAcross(), 8u);
  EXPECT_EQ(big.GetTilesDown(), 6u);  // 999 / 185 + 1
  // Tile row i covers the lines from GetTileY(i) up to, but not including, GetTileY(i + 1), so
  // index 6 of 6 rows gives the full height. The second argument is the margin, which the next
  // test computes as kernel size minus sy.
  EXPECT_EQ(big.GetTileY(0, 4), 0u);
  EXPECT_EQ(big.GetTileY(1, 4), 164u);  // 166 rounded down to 4, plus (1 * 4) & 3
  EXPECT_EQ(big.GetTileY(6, 4), 1000u);

  Array<float, 1u> d250(250, 10), d125(125, 10);
  const FilterImage::FilterJob w250(d250.GetMap(0), src.GetMap(0), 0, 0, k5, k5, 1, 1);
  EXPECT_EQ(w250.GetTilesAcross(), 2u);
  EXPECT_EQ(w250.GetTileX(0), 0u);
  // The even split of 250 / 2 = 125 is moved to a multiple of four, so the tiles are 128 and 122
  // wide.
  EXPECT_EQ(w250.GetTileX(1), 128u);  // RoundUp4(125)
  EXPECT_EQ(w250.GetTileX(2), 250u);
  const FilterImage::FilterJob w125(d125.GetMap(0), src.GetMap(0), 0, 0, k5, k5, 1, 1);
  EXPECT_EQ(w125.GetTilesAcross(), 1u);
  EXPECT_EQ(FilterImage::FilterJob::RoundUp4(125), 128u);
  EXPECT_EQ(FilterImage::FilterJob::RoundUp4(124), 124u);

  Array<float, 1u> empty;
  const FilterImage::FilterJob none(empty.GetMap(0), src.GetMap(0), 0, 0, k5, k5, 1, 1);
  EXPECT_EQ(none.GetNumTiles(), 0u);
}

// Subsampling 2, five taps and 544 output lines: the row rule gives a tile of 95 output lines that
// needs 193 source lines for a 192-line intermediate. Rows are added until every tile fits.
TEST(FilterImage, EveryTileFitsTheIntermediate) {
  struct Case {
    unsigned height, sy;
    float sigma_y;
  };
  const Case cases[] = {
      {544, 2, 0.7f}, {1080, 1, 20.0f}, {300, 40, 20.0f}, {97, 32, 3.0f}, {1, 1, 20.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "height " << c.height << " sy " << c.sy << " sigma " << c.sigma_y);
    const FilterKernel kx;
    const FilterKernel ky(FilterKernel::eGauss, c.sigma_y);
    Array<float, 1u> src(12, c.height * c.sy), dst(6, c.height);
    fill_random(src.GetMap(0), c.height);
    const FilterImage::FilterJob job(dst.GetMap(0), src.GetMap(0), 0, 0, kx, ky, 2, c.sy);
    unsigned previous = 0;
    for (unsigned row = 0; row < job.GetTilesDown(); ++row) {
      // Both operands are cast before the subtraction so that a step larger than the kernel gives
      // a negative margin instead of a wrapped unsigned value.
      const int margin = static_cast<int>(ky.GetKernelSize()) - static_cast<int>(c.sy);
      const unsigned next = job.GetTileY(row + 1, margin);
      EXPECT_GE(next, previous) << "row " << row;
      // Rounding may put two bounds on the same line. Such a row has no output lines, so its
      // source span is not checked.
      if (next > previous) {
        EXPECT_LE(job.GetSourceSpan(row), 192) << "row " << row;
      }
      previous = next;
    }
    // Together with the rising bounds, ending at the height shows that the rows cover each output
    // line once.
    EXPECT_EQ(previous, c.height);
    if (c.height == 544) {
      EXPECT_EQ(job.GetTilesDown(), 7u);  // 6 by the rule
    }
    const std::vector<float> expected =
        reference(src.GetMap(0), 6, c.height, 0, 0, kx, ky, 2, c.sy);
    for (unsigned width : {16u, 8u, 4u}) {
      // The call inside the trace message is what switches the vector width, so removing the trace
      // would leave all three passes at the same width.
      SCOPED_TRACE(testing::Message() << "vector width " << FilterImage::UseVectorWidth(width));
      // Cleared so that correct results left by the previous width cannot hide a pass that writes
      // nothing.
      dst.Fill(0.0f);
      FilterImage filter;
      filter.AddFilterJob(job);
      filter.Execute();
      EXPECT_EQ(mismatches(dst.GetMap(0), expected), 0);
    }
    FilterImage::UseWideVectors(true);
  }
}

TEST(FilterImage, EqualsThePlainConvolution) {
  struct Case {
    FilterKernel::FilterType tx;
    float sigma_x;
    FilterKernel::FilterType ty;
    float sigma_y;
    unsigned sx, sy;
    int x0, y0;
  };
  // The table puts the derivative on either axis, mixes different steps for x and y, and uses
  // negative and positive offsets, which move reads past the borders so that repeated pixels enter
  // the sums.
  const Case cases[] = {
      {FilterKernel::eGauss, 0.7f, FilterKernel::eGauss, 0.7f, 1, 1, 0, 0},
      {FilterKernel::eDGauss, 0.8f, FilterKernel::eGauss, 1.0f, 1, 1, 0, 0},
      {FilterKernel::eGauss, 1.0f, FilterKernel::eDGauss, 0.8f, 1, 1, 3, -2},
      {FilterKernel::eGauss, 2.0f, FilterKernel::eGauss, 2.0f, 1, 1, 0, 0},
      {FilterKernel::eGauss, 1.8f, FilterKernel::eGauss, 1.8f, 2, 2, 0, 0},
      {FilterKernel::eBlock, 0.7f, FilterKernel::eGauss, 0.0f, 2, 1, 1, 0},
      {FilterKernel::eGauss, 0.0f, FilterKernel::eBlock, 1.5f, 1, 2, 0, 1},
      {FilterKernel::eGauss, 2.7f, FilterKernel::eGauss, 1.8f, 3, 2, -4, 5},
      {FilterKernel::eGauss, 0.7f, FilterKernel::eDGauss, 0.8f, 2, 2, 1, 0},
      {FilterKernel::eGauss, 20.0f, FilterKernel::eGauss, 20.0f, 1, 1, 0, 0},
  };
  const unsigned src_w = 203, src_h = 157;
  Array<float, 1u> src(src_w, src_h);
  fill_random(src.GetMap(0), 1);
  // Every thread count and vector width gives the same bits.
  for (const auto& [threads, width] : {std::pair{1L, 16u}, std::pair{4L, 16u}, std::pair{1L, 8u},
                                       std::pair{4L, 8u}, std::pair{1L, 4u}, std::pair{4L, 4u}}) {
    PoolThreads pool(threads);
    const unsigned used = FilterImage::UseVectorWidth(width);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "threads " << threads << " width " << used << " kx "
                                      << c.tx << "/" << c.sigma_x << " ky " << c.ty << "/"
                                      << c.sigma_y << " s " << c.sx << "," << c.sy);
      const FilterKernel kx(c.tx, c.sigma_x), ky(c.ty, c.sigma_y);
      // Rounded up so that the odd source sizes are used to the end: 203 columns at step 2 give
      // 102 outputs, and the last one, 101, is centred on column 202 when x0 is 0.
      const unsigned w = (src_w + c.sx - 1) / c.sx, h = (src_h + c.sy - 1) / c.sy;
      Array<float, 1u> dst(w, h);
      FilterImage filter;
      filter.AddFilterJob(
          FilterImage::FilterJob(dst.GetMap(0), src.GetMap(0), c.x0, c.y0, kx, ky, c.sx, c.sy));
      filter.Execute();
      // Execute empties the job list, so a FilterImage can be filled again without repeating old
      // jobs.
      EXPECT_EQ(filter.GetNumJobs(), 0u);
      EXPECT_EQ(
          mismatches(dst.GetMap(0), reference(src.GetMap(0), w, h, c.x0, c.y0, kx, ky, c.sx, c.sy)),
          0);
    }
  }
  FilterImage::UseWideVectors(true);
}

// Tiles away from the left and right border read the source lines in place, the border tiles
// copies with repeated columns: a source five tiles wide has both kinds, and 202 lines leave
// tiles whose line counts are not multiples of four.
TEST(FilterImage, InnerAndBorderTilesEqualThePlainConvolutionAtEveryWidth) {
  const unsigned src_w = 601, src_h = 202;
  Array<float, 1u> src(src_w, src_h);
  fill_random(src.GetMap(0), 3);
  const FilterKernel d(FilterKernel::eDGauss, 0.8f), g(FilterKernel::eGauss, 0.7f),
      p(FilterKernel::eGauss, 1.8f);
  struct Case {
    // The cases hold references, so the kernels have to be declared before the table and outlive
    // it.
    const FilterKernel& kx;
    const FilterKernel& ky;
    unsigned s;
  };
  const Case cases[] = {{d, g, 1}, {g, d, 1}, {p, p, 2}, {p, p, 3}, {p, p, 4}};
  for (unsigned width : {4u, 8u, 16u}) {
    const unsigned used = FilterImage::UseVectorWidth(width);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "width " << used << " subsampling " << c.s);
      // Rounded down here, giving 300 x 101, 200 x 67 and 150 x 50 outputs for steps 2, 3 and 4.
      const unsigned w = src_w / c.s, h = src_h / c.s;
      Array<float, 1u> dst(w, h);
      FilterImage filter;
      filter.AddFilterJob(
          FilterImage::FilterJob(dst.GetMap(0), src.GetMap(0), 0, 0, c.kx, c.ky, c.s, c.s));
      filter.Execute();
      EXPECT_EQ(
          mismatches(dst.GetMap(0), reference(src.GetMap(0), w, h, 0, 0, c.kx, c.ky, c.s, c.s)), 0);
    }
  }
  FilterImage::UseWideVectors(true);
}

TEST(FilterImage, SubsamplingCentresOnEvenSourcePixels) {
  // A single bright pixel at (6, 4): with the identity kernels only output (3, 2) sees it.
  Array<float, 1u> src(16, 12), dst(8, 6);
  src.Fill(0.0f);
  src.SetElementQ(9.0f, 6, 4, 0);
  const FilterKernel id(FilterKernel::eGauss, 0.0f);
  FilterImage filter;
  filter.AddFilterJob(FilterImage::FilterJob(dst.GetMap(0), src.GetMap(0), 0, 0, id, id, 2, 2));
  filter.Execute();
  // Output (x, y) is centred on source (2x, 2y). A grid shifted by one pixel would read (7, 5) for
  // output (3, 2) and miss the bright pixel.
  for (unsigned y = 0; y < 6; ++y)
    for (unsigned x = 0; x < 8; ++x)
      EXPECT_EQ(dst.GetElementQ(x, y, 0), x == 3 && y == 2 ? 9.0f : 0.0f) << x << "," << y;
}

TEST(FilterImage, DerivativeAnswersPositivelyToRisingValues) {
  Array<float, 1u> ramp(20, 20), dx(20, 20), dy(20, 20);
  for (unsigned y = 0; y < 20; ++y)
    for (unsigned x = 0; x < 20; ++x) ramp.SetElementQ(static_cast<float>(2 * x + 3 * y), x, y, 0);
  const FilterKernel d(FilterKernel::eDGauss, 0.8f), g(FilterKernel::eGauss, 1.0f);
  FilterImage filter;
  filter.AddFilterJob(FilterImage::FilterJob(dx.GetMap(0), ramp.GetMap(0), 0, 0, d, g, 1, 1));
  filter.AddFilterJob(FilterImage::FilterJob(dy.GetMap(0), ramp.GetMap(0), 0, 0, g, d, 1, 1));
  filter.Execute();
  // The derivative kernel's response to a unit ramp: sum over offsets of offset x |tap|.
  double unit = 0.0;
  // Convolution reverses the kernel, so tap t meets the pixel at offset 3 - t from the centre. The
  // 3.0 keeps this in double; with an unsigned 3 the difference would wrap from t = 4 on.
  for (unsigned t = 0; t < d.GetKernelSize(); ++t) unit += (3.0 - t) * d.GetKernel()[t];
  // The next two checks are scaled by unit and would accept a kernel of the wrong sign, so the
  // sign is tested on its own.
  EXPECT_GT(unit, 0.0);
  // Only the slope along the filtered axis remains: 2 per column here and 3 per line for dy. Pixel
  // (10, 10) lies far enough inside that the derivative taps meet no repeated border.
  EXPECT_NEAR(dx.GetElementQ(10, 10, 0), 2 * unit, 1e-4);
  EXPECT_NEAR(dy.GetElementQ(10, 10, 0), 3 * unit, 1e-4);
}

TEST(FilterImage, InPlaceAndSeveralJobsGiveTheSameResult) {
  const FilterKernel kx(FilterKernel::eDGauss, 0.8f), ky(FilterKernel::eGauss, 1.0f),
      k2(FilterKernel::eGauss, 1.8f);
  Array<float, 1u> a(301, 140), b(301, 140);
  fill_random(a.GetMap(0), 2);
  fill_random(b.GetMap(0), 3);
  // Computed from the untouched originals before any filtering. The loop filters fresh copies, or
  // the second thread count would start from already filtered data.
  const std::vector<float> expected_a = reference(a.GetMap(0), 301, 140, 0, 0, kx, ky, 1, 1);
  const std::vector<float> expected_b = reference(b.GetMap(0), 151, 70, 0, 0, k2, k2, 2, 2);
  for (long threads : {1L, 4L}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    PoolThreads pool(threads);
    Array<float, 1u> in_place(a), half(151, 70), source_b(b);
    FilterImage filter;
    // Job 0 filters its source in place, job 1 subsamples another image: one Execute for both.
    filter.AddFilterJob(
        FilterImage::FilterJob(in_place.GetMap(0), in_place.GetMap(0), 0, 0, kx, ky, 1, 1));
    filter.AddFilterJob(
        FilterImage::FilterJob(half.GetMap(0), source_b.GetMap(0), 0, 0, k2, k2, 2, 2));
    filter.Execute();
    EXPECT_EQ(mismatches(in_place.GetMap(0), expected_a), 0);
    EXPECT_EQ(mismatches(half.GetMap(0), expected_b), 0);
  }
}

TEST(FilterImage, JobsThatCannotBeComputedAreLeftOut) {
  CapturedLog log;
  Array<float, 1u> src(8, 8), dst(8, 8), empty;
  dst.Fill(5.0f);
  FilterKernel k, unknown;
  // The value 3 is cast in to get a filter type the kernel does not know. The other two refused
  // jobs have an empty source and a horizontal step of 0.
  unknown.SetStandardDeviation(static_cast<FilterKernel::FilterType>(3), 1.0f);
  FilterImage filter;
  filter.AddFilterJob(FilterImage::FilterJob(dst.GetMap(0), empty.GetMap(0), 0, 0, k, k, 1, 1));
  filter.AddFilterJob(FilterImage::FilterJob(dst.GetMap(0), src.GetMap(0), 0, 0, unknown, k, 1, 1));
  filter.AddFilterJob(FilterImage::FilterJob(dst.GetMap(0), src.GetMap(0), 0, 0, k, k, 0, 1));
  EXPECT_EQ(filter.GetNumJobs(), 0u);
  filter.Execute();
  // The destination still holds its fill value, so the refused jobs wrote nothing.
  EXPECT_EQ(dst.GetElementQ(3, 3, 0), 5.0f);
  EXPECT_EQ(log.Count("job ignored"), 3) << log.All();
}

TEST(FilterImage, OverlapIsJudgedByAddressRanges) {
  Array<float, 1u> a(10, 10), b(10, 10);
  const ArrayMap<const float> whole = a.GetMap(0);
  const ArrayMap<const float> lower(a.GetMap(0).GetLine(5), a.GetMap(0).GetStride(), 10, 5);
  const ArrayMap<const float> upper(a.GetMap(0).GetData(), a.GetMap(0).GetStride(), 10, 5);
  EXPECT_TRUE(maps_may_overlap(whole, lower));
  EXPECT_FALSE(maps_may_overlap(upper, lower));
  EXPECT_FALSE(maps_may_overlap(whole, b.GetMap(0)));
}

// Many small tiles taken by four threads at once (also run under ThreadSanitizer).
TEST(FilterImageConcurrency, FourThreadsShareTheTiles) {
  PoolThreads pool(4);
  const FilterKernel k(FilterKernel::eGauss, 1.0f);
  Array<float, 1u> src(600, 400), dst(600, 400), small(300, 200);
  fill_random(src.GetMap(0), 4);
  FilterImage filter;
  // The same filter and pool serve three rounds, so leftovers from one Execute would disturb the
  // next. Both jobs read one source but write separate destinations.
  for (int round = 0; round < 3; ++round) {
    filter.AddFilterJob(FilterImage::FilterJob(dst.GetMap(0), src.GetMap(0), 0, 0, k, k, 1, 1));
    filter.AddFilterJob(FilterImage::FilterJob(small.GetMap(0), src.GetMap(0), 0, 0, k, k, 2, 2));
    filter.Execute();
  }
  EXPECT_EQ(mismatches(dst.GetMap(0), reference(src.GetMap(0), 600, 400, 0, 0, k, k, 1, 1)), 0);
  EXPECT_EQ(mismatches(small.GetMap(0), reference(src.GetMap(0), 300, 200, 0, 0, k, k, 2, 2)), 0);
}

}  // namespace
