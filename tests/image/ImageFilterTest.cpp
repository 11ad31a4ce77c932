/*
 * Checks the separable convolution of ImageFilter against a slow double loop written here, and its
 * fixed-size, multi-filter, region and job-server paths against that loop, the general routines or
 * a single-filter run. Many outputs are filled with a sentinel first, so the tests see which
 * pixels a call wrote as well as the values. Filter count, region and job server are set before
 * Convolve, which does the splitting; the resulting regions are read back afterwards. Most results
 * are compared exactly, so the reference has to sum in the same order and precision as the code it
 * checks. Fallbacks and failed checks are observed by counting log text.
 */
#include "image/ImageFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/TaskServer.h"
#include "image/CapturedLog.h"

namespace {

using Filter = ImageFilter<float>;
// Lies outside the 0..255 range of fill_random and is exact in float, so a pixel still equal to it
// can be taken as untouched.
constexpr float kSentinel = -77.0f;

void fill_random(CPicture<float>& p, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 255.0f);
  for (unsigned y = 0; y < p.GetNy(); ++y)
    for (unsigned x = 0; x < p.GetNx(); ++x) p.SetElementQ(u(rng), x, y);
}

// The separable convolution where both kernels fit, kernels reversed, float sums from the first
// tap on; elsewhere NAN.
std::vector<float> interior_reference(const CPicture<float>& in, const FilterKernel& kx,
                                      const FilterKernel& ky) {
  // Signed sizes keep w - hx from wrapping: with a kernel longer than the picture the loops simply
  // do not run. For 100 columns and five taps hx is 2, so x goes from 2 to 97.
  const long w = in.GetNx(), h = in.GetNy(), nx = kx.GetKernelSize(), ny = ky.GetKernelSize();
  const long hx = nx / 2, hy = ny / 2;
  // NAN equals nothing, itself included, so a test that compares a pixel outside the interior with
  // this reference fails instead of passing by accident.
  std::vector<float> mid(w * h, NAN), out(w * h, NAN);
  for (long y = 0; y < h; ++y)
    for (long x = hx; x < w - hx; ++x) {
      // The order of the additions matters, since the tests compare with ASSERT_EQ. With five taps
      // and x = 2, sample 0 is weighted by kernel[4] and added first, sample 4 by kernel[0] and
      // added last.
      float sum = 0.0f;
      for (long t = 0; t < nx; ++t)
        sum += kx.GetKernel()[nx - 1 - t] * in.GetElementQ(x - hx + t, y);
      mid[y * w + x] = sum;
    }
  // The vertical pass reads mid above and below the interior lines, which is why the horizontal
  // pass runs over all lines and not just hy..h-1-hy.
  for (long y = hy; y < h - hy; ++y)
    for (long x = hx; x < w - hx; ++x) {
      float sum = 0.0f;
      for (long t = 0; t < ny; ++t) sum += ky.GetKernel()[ny - 1 - t] * mid[(y - hy + t) * w + x];
      out[y * w + x] = sum;
    }
  return out;
}

TEST(ImageFilter, ComputesTheInteriorOnly) {
  const FilterKernel k5;  // five taps
  CPicture<float> in(100, 80, 1), out(100, 80, 1);
  fill_random(in, 1);
  out.Fill(kSentinel);
  const std::vector<float> expected = interior_reference(in, k5, k5);
  Filter filter;
  filter.Convolve(in, k5, k5, &out);
  for (unsigned y = 0; y < 80; ++y)
    for (unsigned x = 0; x < 100; ++x) {
      const float v = out.GetElementQ(x, y);
      if (y < 2 || y > 77)
        ASSERT_EQ(v, kSentinel) << x << "," << y;  // border lines keep their contents
      else if (x < 2 || x > 97)
        ASSERT_EQ(v, 0.0f) << x << ","
                           << y;  // border columns: from the zeroed intermediate columns
      else
        ASSERT_EQ(v, expected[y * 100 + x]) << x << "," << y;
    }

  // In place: the same interior, lines 0, 1, 78 and 79 as they were.
  CPicture<float> same(in);
  filter.Convolve(same, k5, k5, &same);
  for (unsigned y : {0u, 1u, 78u, 79u})
    for (unsigned x = 0; x < 100; ++x)
      ASSERT_EQ(same.GetElementQ(x, y), in.GetElementQ(x, y)) << x << "," << y;
  // Only the interior is compared here; the border columns of these lines are not checked for the
  // in-place call.
  for (unsigned y = 2; y < 78; ++y)
    for (unsigned x = 2; x < 98; ++x)
      ASSERT_EQ(same.GetElementQ(x, y), expected[y * 100 + x]) << x << "," << y;
}

TEST(ImageFilter, RegionsSplitEvenlyWithTheRestInTheLast) {
  const FilterKernel k3(FilterKernel::eBlock, 0.7f);
  CPicture<float> in(10, 100, 1), out;
  in.Fill(1.0f);
  Filter filter;
  filter.Setup(3);
  filter.Convolve(in, k3, k3, &out);
  // Inclusive ranges. 100 lines over 3 filters give 33 each and 34 to the last; 10 columns give 3
  // each and 4 to the last. Horizontal filters share out the lines, vertical ones the columns.
  const unsigned bands[3][2] = {{0, 32}, {33, 65}, {66, 99}};
  const unsigned strips[3][2] = {{0, 2}, {3, 5}, {6, 9}};
  for (unsigned i = 0; i < 3; ++i) {
    const Filter::HorizFilter& h = filter.GetHorizFilter(i);
    const Filter::VertiFilter& v = filter.GetVertiFilter(i);
    EXPECT_EQ(h.GetY1(), bands[i][0]) << "band " << i;
    EXPECT_EQ(h.GetY2(), bands[i][1]) << "band " << i;
    EXPECT_EQ(h.GetX2(), 9u) << "band " << i;
    EXPECT_EQ(v.GetX1(), strips[i][0]) << "strip " << i;
    EXPECT_EQ(v.GetX2(), strips[i][1]) << "strip " << i;
    EXPECT_EQ(v.GetY2(), 99u) << "strip " << i;
  }
  // More filters than columns: all but the last get nothing, and the result is still whole.
  CPicture<float> narrow(3, 20, 1), narrow_out;
  narrow.Fill(2.0f);
  // 3 columns over 5 filters is 0 each by integer division, so filter 4 starts at column 0 and
  // takes them all.
  filter.Setup(5);
  filter.Convolve(narrow, k3, k3, &narrow_out);
  EXPECT_TRUE(filter.GetVertiFilter(0).IsEmpty());
  EXPECT_EQ(filter.GetVertiFilter(4).GetX1(), 0u);
  // With three taps on three columns, column 1 is the only one where the kernel fits. A box
  // average of a constant gives that constant back, up to the rounding of the weights.
  EXPECT_FLOAT_EQ(narrow_out.GetElementQ(1, 10), 2.0f);
}

TEST(ImageFilter, FixedSizeRoutinesEqualTheGeneralOnes) {
  CPicture<float> in(7, 23, 1), general(7, 23, 1), fixed(7, 23, 1);  // stride 8
  fill_random(in, 2);
  using Routine = void (Filter::VertiFilter::*)(const CPicture<const float>&, const FilterKernel&,
                                                CPicture<float>&) const;
  using HRoutine = void (Filter::HorizFilter::*)(const CPicture<const float>&, const FilterKernel&,
                                                 CPicture<float>&) const;
  struct Case {
    float sigma;  // Gauss sigma giving the tap count
    unsigned taps;
    Routine one, two, four;
    HRoutine horizontal;
  };
  const Case cases[] = {
      {0.5f, 3, &Filter::VertiFilter::ConvolveVertical3, &Filter::VertiFilter::ConvolveVertical3_2,
       &Filter::VertiFilter::ConvolveVertical3_4, &Filter::HorizFilter::ConvolveHorizontal3},
      {0.7f, 5, &Filter::VertiFilter::ConvolveVertical5, &Filter::VertiFilter::ConvolveVertical5_2,
       &Filter::VertiFilter::ConvolveVertical5_4, &Filter::HorizFilter::ConvolveHorizontal5},
      {1.0f, 7, &Filter::VertiFilter::ConvolveVertical7, &Filter::VertiFilter::ConvolveVertical7_2,
       &Filter::VertiFilter::ConvolveVertical7_4, &Filter::HorizFilter::ConvolveHorizontal7},
  };
  for (const Case& c : cases) {
    const FilterKernel k(FilterKernel::eGauss, c.sigma);
    // The fixed-size routines are picked by tap count, so a sigma that gave another size would run
    // them with a kernel they are not made for. The assertion stops before that.
    ASSERT_EQ(k.GetKernelSize(), c.taps);
    // Strips of 7 columns (one per step), 2 columns (x 5..6) and 4 columns (x 1..4).
    const struct {
      Routine routine;
      unsigned x1, x2;
    } strips[] = {{c.one, 0, 6}, {c.two, 5, 6}, {c.four, 1, 4}};
    // The two-column strip ends at the last column of the picture, and the four-column one starts
    // at column 1, not at a multiple of four.
    for (const auto& s : strips) {
      // Both pictures are reset for each strip and then compared in full, so a routine that writes
      // beside its strip, or leaves part of it out, fails too.
      general.Fill(kSentinel);
      fixed.Fill(kSentinel);
      Filter::VertiFilter v;
      v.SetRegion(s.x1, s.x2, 1, 21);
      v.ConvolveVertical(in, k, general);
      (v.*s.routine)(in, k, fixed);
      for (unsigned y = 0; y < 23; ++y)
        for (unsigned x = 0; x < 7; ++x)
          ASSERT_EQ(fixed.GetElementQ(x, y), general.GetElementQ(x, y))
              << c.taps << " taps, strip " << s.x1 << ".." << s.x2 << " at " << x << "," << y;
    }
    general.Fill(kSentinel);
    fixed.Fill(kSentinel);
    Filter::HorizFilter h;
    // Seven columns are just enough for the largest kernel: seven taps fit on column 3 alone.
    h.SetRegion(0, 6, 3, 9);
    h.ConvolveHorizontal(in, k, general);
    (h.*c.horizontal)(in, k, fixed);
    for (unsigned y = 0; y < 23; ++y)
      for (unsigned x = 0; x < 7; ++x)
        ASSERT_EQ(fixed.GetElementQ(x, y), general.GetElementQ(x, y))
            << c.taps << " taps at " << x << "," << y;
  }
  // A 3-tap kernel on columns 0..9 of a 10-column picture: columns 1..8, each on its own centre.
  CPicture<float> ramp(10, 1, 1), out(10, 1, 1);
  // Squares rather than a linear ramp, because a box average leaves a linear ramp unchanged and a
  // plain copy would pass. The mean of (x-1)², x² and (x+1)² is (3x² + 2) / 3, for x = 1 that is
  // (0 + 1 + 4) / 3.
  for (unsigned x = 0; x < 10; ++x) ramp.SetElementQ(static_cast<float>(x * x), x, 0);
  out.Fill(kSentinel);
  Filter::HorizFilter h;
  h.SetRegion(0, 9, 0, 0);
  const FilterKernel box(FilterKernel::eBlock, 0.7f);
  h.ConvolveHorizontal3(ramp, box, out);
  EXPECT_EQ(out.GetElementQ(0, 0), kSentinel);
  EXPECT_EQ(out.GetElementQ(9, 0), kSentinel);
  for (unsigned x = 1; x < 9; ++x)
    EXPECT_NEAR(out.GetElementQ(x, 0), (3.0 * x * x + 2) / 3, 1e-4) << x;
}

// Nine taps fit in the 20 columns but not in the 5 lines; one direction being too short is enough
// for the fallback.
TEST(ImageFilter, KernelLongerThanThePictureCopiesOrLeaves) {
  const FilterKernel k9(FilterKernel::eBlock, 4.0f);
  ASSERT_EQ(k9.GetKernelSize(), 9u);
  CPicture<float> in(20, 5, 1), out;
  fill_random(in, 3);
  Filter filter;
  {
    CapturedLog log;
    filter.Convolve(in, k9, k9, &out);
    EXPECT_EQ(log.Count("filter kernel > image size (9x9 > 20x5), copying the image."), 1)
        << log.All();
    EXPECT_EQ(out.GetElementQ(19, 4), in.GetElementQ(19, 4));
  }
  {
    CapturedLog log;
    // A copy, so that in stays available as the expected content after the in-place call.
    CPicture<float> same(in);
    filter.Convolve(same, k9, k9, &same);
    EXPECT_EQ(log.Count("leaving the images as they are (input and output are the same)."), 1)
        << log.All();
    EXPECT_EQ(same.GetElementQ(7, 2), in.GetElementQ(7, 2));
  }
  {
    CapturedLog log;  // an empty kernel (unknown type) is handled the same way
    FilterKernel unknown;
    unknown.SetStandardDeviation(static_cast<FilterKernel::FilterType>(3), 1.0f);
    filter.Convolve(in, unknown, k9, &out);
    EXPECT_EQ(log.Count("copying the image."), 1) << log.All();
  }
}

TEST(ImageFilter, OneTapKernelCopiesTheRegion) {
  // Sigma 0 gives a single tap with half width 0. No border is left out, so the comparison below
  // can cover the picture up to its edges.
  const FilterKernel one(FilterKernel::eGauss, 0.0f);
  CPicture<float> in(9, 6, 1), out;
  fill_random(in, 4);
  Filter filter;
  filter.Convolve(in, one, one, &out);
  for (unsigned y = 0; y < 6; ++y)
    for (unsigned x = 0; x < 9; ++x) ASSERT_EQ(out.GetElementQ(x, y), in.GetElementQ(x, y));
}

TEST(ImageFilter, RegionOfInterestMatchesTheWholeConvolutionInside) {
  // The two kernels differ in length and are passed as horizontal and vertical, so swapping the
  // axes would change the result.
  const FilterKernel k7(FilterKernel::eGauss, 1.0f), k5;
  CPicture<float> in(100, 100, 1), out(100, 100, 1);
  fill_random(in, 5);
  const std::vector<float> expected = interior_reference(in, k5, k7);
  Filter filter;
  filter.Setup(2);
  filter.GetROI() = ImageROI(10, 20, 30, 40);  // x 10..40, y 20..60
  out.Fill(kSentinel);
  filter.Convolve(in, k5, k7, &out);
  for (unsigned y = 0; y < 100; ++y)
    for (unsigned x = 0; x < 100; ++x) {
      const bool inside = x >= 10 && x <= 40 && y >= 20 && y <= 60;
      // The first and last ROI lines read lines the bands reach beyond the ROI for.
      ASSERT_EQ(out.GetElementQ(x, y), inside ? expected[y * 100 + x] : kSentinel) << x << "," << y;
    }
  // Switching the region off splits anew and filters the whole interior.
  filter.GetROI().SetEnabled(false);
  // Pixel (80, 80) lies outside the former region and still holds the sentinel from the call
  // before, so a match shows that this call wrote it.
  filter.Convolve(in, k5, k7, &out);
  EXPECT_EQ(out.GetElementQ(80, 80), expected[80 * 100 + 80]);
}

TEST(ImageFilter, SplitsOnlyWhenSizeOrRegionChange) {
  // The split is recognised by a log line that needs the Debug level; where the level cannot be
  // changed there is nothing to count.
  if (!logging::SetLoggingLevel(logging::Debug)) GTEST_SKIP() << "log level fixed";
  CapturedLog log;
  const FilterKernel k;
  CPicture<float> a(30, 20, 1), b(31, 20, 1), out;
  a.Fill(1.0f);
  b.Fill(1.0f);
  Filter filter;
  filter.Convolve(a, k, k, &out);
  filter.Convolve(a, k, k, &out);
  EXPECT_EQ(log.Count("ROI enabled false"), 1) << log.All();
  filter.Convolve(b, k, k, &out);
  EXPECT_EQ(log.Count("ROI enabled false"), 2) << log.All();
  logging::Message(logging::Always, "marker");  // keeps the next line from being folded
  filter.Setup(2);  // new region filters must be given regions even for the same size
  filter.Convolve(b, k, k, &out);
  EXPECT_EQ(log.Count("ROI enabled false"), 3) << log.All();
  EXPECT_EQ(filter.GetHorizFilter(1).GetY2(), 19u);
  // The log level is global and would otherwise stay at Debug for later tests. The checks above
  // are EXPECT, which do not leave the test, so this line is reached even when one fails.
  logging::SetLoggingLevel(logging::Info);
}

TEST(ImageFilter, JobServerGivesTheSameResult) {
  // The global task server is set up before the job server is initialised and cleaned up only
  // after the parallel Convolve has returned.
  js::SetupTaskServer(js::GlobalTaskServer, 4, 4);
  const FilterKernel kx(FilterKernel::eDGauss, 0.8f), ky(FilterKernel::eGauss, 2.0f);
  // Neither size divides by 4, so the last filter gets a larger share: 40 columns against 39, and
  // 24 lines against 23.
  CPicture<float> in(157, 93, 1), serial, parallel;
  fill_random(in, 6);
  Filter one;
  one.Convolve(in, kx, ky, &serial);
  Filter four;
  four.Setup(4);
  SharedPtr<js::JobServer> server;
  server.AllocNew();
  server->Init(4, 4, nullptr, nullptr);
  four.SetJobServer(server);
  four.Convolve(in, kx, ky, &parallel);
  js::CleanupGlobalTaskServer();
  // Only the lines the vertical kernel fits on are written; the others keep whatever the fresh
  // pictures held.
  const unsigned hy = ky.GetKernelSize() / 2;
  // Without this, 93 - hy could wrap or the loop below could run zero times, and the test would
  // pass without comparing anything.
  ASSERT_GT(93u, 2 * hy);
  for (unsigned y = hy; y < 93 - hy; ++y)
    for (unsigned x = 0; x < 157; ++x)
      ASSERT_EQ(parallel.GetElementQ(x, y), serial.GetElementQ(x, y)) << x << "," << y;
}

TEST(ImageFilter, RegionChecksReport) {
  const FilterKernel k;
  CPicture<float> a(10, 10, 1), b(10, 10, 1), c(11, 10, 1);
  struct Case {
    const CPicture<const float>* in;
    CPicture<float>* out;
    const char* text;
  };
  // The cases hold pointers to pictures of const elements. This reference gives a that type and
  // lives as long as the cases do.
  const CPicture<const float>& ra = a;
  const Case cases[] = {
      {nullptr, &b, "images and/or kernel null pointer"},
      {&ra, &a, "input and output image are the same"},
      {&ra, &c, "input and output images have different sizes (10x10x1),(11x10x1)"},
  };
  for (const Case& t : cases) {
    CapturedLog log;
    Filter::HorizFilter h;
    h.SetData(t.in, &k, t.out);
    h.SetRegion(0, 9, 0, 9);
    h.Work();
    EXPECT_EQ(log.Count(t.text), 1) << log.All();
    EXPECT_EQ(log.Count("Check failed"), 1) << log.All();
  }
  CapturedLog log;
  Filter::VertiFilter v;
  v.SetData(&ra, &k, &b);
  // Region ends are inclusive, so the last valid column of a 10-column picture is 9.
  v.SetRegion(0, 10, 0, 9);  // one column too far
  v.Work();
  EXPECT_EQ(log.Count("outside the image"), 1) << log.All();
}

}  // namespace
