// Pixel access and interpolation kernels of the resamplers.
#include "image/ArrayMapDataAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/Array.h"
#include "image/ImageSimd.h"
#include "image/RandomImage.h"

namespace {

// A w x h image of the given pixel function.
template <class F>
Array<unsigned int, 1u> make_image(unsigned w, unsigned h, F pixel) {
  Array<unsigned int, 1u> a(w, h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) a.SetElementQ(pixel(x, y), x, y, 0);
  return a;
}

// The four bytes all differ (0x10, 0x20, 0x40, 0x80 from the lowest up), so a background written
// with two channels swapped does not compare equal.
constexpr unsigned kBackground = 0x80402010u;

int to16(double v) { return static_cast<int>(std::floor(v * 65536.0)); }

unsigned byte_of(unsigned p, int k) { return (p >> (8 * k)) & 0xFFu; }

}  // namespace

TEST(ResampleKernels, VectorFormsEqualScalarReference) {
  std::mt19937 random(7);
  // The values crowd around 32768, half a pixel, where the fourth-order formula changes from one
  // pair of support values to the next. With 26 random ones they make 32 fractions, so each trial
  // runs 1024 pairs of fx and fy.
  const int special[] = {0, 1, 32767, 32768, 32769, 65535};
  std::vector<int> fractions(std::begin(special), std::end(special));
  for (int i = 0; i < 26; ++i) fractions.push_back(static_cast<int>(random() & 0xFFFF));
  // Extreme pixels (all 0 or 255 bytes) drive the fourth order into both clamps.
  const unsigned extremes[] = {0u, 0xFFFFFFFFu, 0x00FF00FFu, 0xFF00FF00u};
  for (int trial = 0; trial < 60; ++trial) {
    unsigned block[16];
    for (unsigned& p : block)
      p = trial % 3 == 0 ? extremes[random() % 4] : static_cast<unsigned>(random());
    for (int fx : fractions) {
      for (int fy : fractions) {
        ASSERT_EQ(
            InterpolateBilinear(block[0], block[1], block[4], block[5], fx, fy),
            resample_reference::InterpolateBilinear(block[0], block[1], block[4], block[5], fx, fy))
            << "fx " << fx << " fy " << fy;
        // The pointer form takes the left pixel of the upper and of the lower row and reads its
        // right neighbour itself, so block + 5 and block + 9 stand for pixels 5, 6, 9 and 10.
        ASSERT_EQ(InterpolateBilinear(block + 5, block + 9, fx, fy),
                  resample_reference::InterpolateBilinear(block[5], block[6], block[9], block[10],
                                                          fx, fy));
        // The kernel needs one row and column before the given pixel and two after it. From block
        // + 5 with stride 4 that is exactly block[0] to block[15]; a start at any other pixel
        // would read outside the array.
        ASSERT_EQ(Interpolate4thOrder(block + 5, 4, fx, fy),
                  resample_reference::Interpolate4thOrder(block + 5, 4, fx, fy))
            << "fx " << fx << " fy " << fy;
      }
    }
  }
}

TEST(ResampleKernels, BilinearAtZeroFractionIsTheFirstPixel) {
  for (unsigned v = 0; v < 256; ++v) {
    // Multiplying by 0x01010101 copies v into each byte, and ~p holds 255 - v there. At v = 0 the
    // other three pixels are 255 against 0, so even a small weight left on them at fraction 0
    // shows in the result.
    const unsigned p = v * 0x01010101u;
    EXPECT_EQ(InterpolateBilinear(p, ~p, ~p, ~p, 0, 0), p) << v;
    EXPECT_EQ(resample_reference::InterpolateBilinear(p, ~p, ~p, ~p, 0, 0), p) << v;
  }
}

TEST(ResampleKernels, BilinearFollowsTheDoubleBlend) {
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    unsigned p[4];
    for (unsigned& q : p) q = static_cast<unsigned>(random());
    const int fx = static_cast<int>(random() & 0xFFFF), fy = static_cast<int>(random() & 0xFFFF);
    const unsigned got = InterpolateBilinear(p[0], p[1], p[2], p[3], fx, fy);
    const double ax = fx / 65536.0, ay = fy / 65536.0;
    for (int k = 0; k < 4; ++k) {
      // The pixels are ordered upper left, upper right, lower left, lower right. With fx = 32768
      // and fy = 0 the wanted value is the mean of p[0] and p[1].
      const double want = (1 - ay) * ((1 - ax) * byte_of(p[0], k) + ax * byte_of(p[1], k)) +
                          ay * ((1 - ax) * byte_of(p[2], k) + ax * byte_of(p[3], k));
      // Rounding to a whole byte alone can miss the exact blend by 0.5; the other 0.04 is the room
      // left for the limited precision of fixed-point weights.
      ASSERT_NEAR(byte_of(got, k), want, 0.51 + 0.03) << "channel " << k;
    }
  }
}

TEST(ResampleKernels, FourthOrderKeepsConstantsAndClampsOvershoot) {
  const unsigned flat[16] = {0x11223344u, 0x11223344u, 0x11223344u, 0x11223344u,
                             0x11223344u, 0x11223344u, 0x11223344u, 0x11223344u,
                             0x11223344u, 0x11223344u, 0x11223344u, 0x11223344u,
                             0x11223344u, 0x11223344u, 0x11223344u, 0x11223344u};
  // The y fraction runs against the x fraction, so both halves of the pixel are met on each axis:
  // f = 0 pairs with 65535, and 32767 with 32768. The taps add up to 8, the gain that is divided
  // out again, so a flat block has to come back unchanged.
  for (int f : {0, 9000, 32767, 32768, 50000, 65535})
    EXPECT_EQ(Interpolate4thOrder(flat + 5, 4, f, 65535 - f), 0x11223344u) << f;
  // Columns 0 | 255 255 255: the taps -1 5 5 -1 ring beside the step. The test's own unclamped
  // value of the formula goes beyond 255; the kernel's result is the clamp of it.
  unsigned step[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) step[4 * r + c] = c < 1 ? 0u : 0xFFFFFFFFu;
  const auto unclamped = [](int fx) {
    // At pixel c = 1 the half value right of it is 5 (255 + 255) - (0 + 255) = 2295 (gain 8);
    // P(c) = P(c + 1) = 255 at gain 64.
    const int qx = fx & 0x7FFF;
    // Both values are brought to gain 64 so that they can be blended: half = 18360 and pixel =
    // 16320.
    const int half = 8 * 2295, pixel = 64 * 255;
    const int left = fx < 32768 ? pixel : half, right = fx < 32768 ? half : pixel;
    // The two weights are halved and add up to 16384, or 2^14. With the gain of 64 the total scale
    // is 2^20, hence the shift by 20 and the rounding term 524288 = 2^19. At fx = 32768 only the
    // half value counts: 16384 * 18360 / 2^20 = 286.875, rounded to 287, which the kernel must
    // clamp to 255. At fx = 0 the result is exactly 255.
    const int wl = (32768 - qx) * 32768 >> 16, wr = qx * 32768 >> 16;
    return (wl * left + wr * right + 524288) >> 20;
  };
  bool overshoot = false;
  for (int fx = 0; fx < 65536; fx += 4096) {
    // The rows of the step image are all equal, and fy = 0 stays on the pixel's own row, so only
    // the horizontal filter shapes the result.
    const unsigned got = Interpolate4thOrder(step + 5, 4, fx, 0);
    const int want = unclamped(fx);
    EXPECT_EQ(static_cast<int>(byte_of(got, 0)), want < 0 ? 0 : (want > 255 ? 255 : want)) << fx;
    overshoot |= want > 255;
  }
  // Without this check the loop could pass on values that stay within 255 and would say nothing
  // about the upper clamp.
  EXPECT_TRUE(overshoot);
}

TEST(ArrayMapDataAccess, ElementFormAtTheBorders) {
  const Array<unsigned int, 1u> src = random_image(9, 7, 3);
  const ArrayMap<const unsigned int>& s = src.GetMap(0);
  Array<unsigned int, 1u> dst(4, 4);
  const unsigned w = s.GetWidth();
  {
    ArrayMapDataAccess<unsigned int, 1> a(dst.GetMap(0), s, kBackground);
    // In order 1 pixel i covers positions from i up to, but not including, i + 1. So -0.25 falls
    // in column -1 and is background, 8.99 is still column 8, 9.0 is outside, and (2.99, 6.5) is
    // pixel (2, 6) without rounding up.
    EXPECT_EQ(a.InterpolateElement(to16(-0.25), to16(3.0)), kBackground);
    EXPECT_EQ(a.InterpolateElement(to16(w - 0.01), 0), s.GetElementQ(w - 1, 0));
    EXPECT_EQ(a.InterpolateElement(to16(w), 0), kBackground);
    EXPECT_EQ(a.InterpolateElement(to16(2.99), to16(6.5)), s.GetElementQ(2, 6));
  }
  {
    ArrayMapDataAccess<unsigned int, 2> a(dst.GetMap(0), s, kBackground);
    // From order 2 on, whole coordinates of the element form are pixel centres, so (4, 3) gives
    // that pixel unblended.
    EXPECT_EQ(a.InterpolateElement(to16(4), to16(3)), s.GetElementQ(4, 3));
    // Half a pixel left of column 0: half background, half column 0 (element form).
    const unsigned mixed = a.InterpolateElement(to16(-0.5), to16(2));
    EXPECT_EQ(mixed, InterpolateBilinear(kBackground, s.GetElementQ(0, 2), kBackground,
                                         s.GetElementQ(0, 3), 32768, 0));
    // The position -1.0 lies exactly on column -1 with fraction 0, so column 0 gets no weight and
    // pure background remains.
    EXPECT_EQ(a.InterpolateElement(to16(-1.0), to16(2)), kBackground);
  }
  {
    ArrayMapDataAccess<unsigned int, 4> a(dst.GetMap(0), s, kBackground);
    EXPECT_EQ(a.InterpolateElement(to16(4), to16(3)), s.GetElementQ(4, 3));
    // The 4 x 4 support of (3.3, 2.7) covers columns 2 to 5 and rows 1 to 4, well inside the 9 x 7
    // source, so the access must give exactly what the kernel gives on the source memory.
    EXPECT_EQ(a.InterpolateElement(to16(3.3), to16(2.7)),
              Interpolate4thOrder(s.GetElementPtr(3, 2), static_cast<long>(s.GetStride()),
                                  to16(0.3), to16(0.7)));
    // Near the border the fourth order falls back to the bilinear rule.
    ArrayMapDataAccess<unsigned int, 2> b(dst.GetMap(0), s, kBackground);
    // At y = 0.4 the fourth order would need row -1, so all four columns take the bilinear rule.
    // The outer two, -0.7 and 8.6, also blend with background.
    for (double x : {-0.7, 0.4, 7.2, 8.6})
      EXPECT_EQ(a.InterpolateElement(to16(x), to16(0.4)), b.InterpolateElement(to16(x), to16(0.4)))
          << x;
  }
}

TEST(ArrayMapDataAccess, LineFormByStepMatchesTheElementForm) {
  // Positions with at most 16 fraction bits give the same fractions in both fixed-point forms.
  const Array<unsigned int, 1u> src = random_image(23, 11, 5);
  const ArrayMap<const unsigned int>& s = src.GetMap(0);
  Array<unsigned int, 1u> dst(40, 1);
  const double sy = 4.25, step = 0.375;
  const double sx = 1.125;  // interior run: pixel 0 at 1.125, pixel 39 at 15.75
  const auto check = [&](auto& access, int order) {
    access.InterpolateLine(0, 0, sx, sy, step, 40);
    // The line form counts from pixel edges, with centres at 0.5, while the element form of orders
    // 2 and 4 has its centres at whole numbers. Pixel 0 at (1.125, 4.25) is therefore compared
    // with element position (0.625, 3.75). Order 1 only takes the floor and needs no shift.
    const double shift = order == 1 ? 0.0 : 0.5;
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(dst.GetElementQ(i, 0, 0),
                access.InterpolateElement(to16(sx + i * step - shift), to16(sy - shift)))
          << "order " << order << " pixel " << i;
  };
  ArrayMapDataAccess<unsigned int, 1> a1(dst.GetMap(0), s, kBackground);
  check(a1, 1);
  ArrayMapDataAccess<unsigned int, 2> a2(dst.GetMap(0), s, kBackground);
  check(a2, 2);
  ArrayMapDataAccess<unsigned int, 4> a4(dst.GetMap(0), s, kBackground);
  check(a4, 4);
}

TEST(ArrayMapDataAccess, LineFormRepeatsTheBorderWithinHalfAPixel) {
  const Array<unsigned int, 1u> src = random_image(6, 5, 9);
  const ArrayMap<const unsigned int>& s = src.GetMap(0);
  Array<unsigned int, 1u> one(1, 1);
  // Line 2.5 is the centre of line 2; columns have centres at 0.5 .. 5.5.
  const struct {
    // A position from 0 up to, but not including, the width 6 gives a source value. At 0.25 the
    // left neighbour would be column -1; the line form repeats column 0 there, where the element
    // form would blend in background.
    double sx;
    unsigned want;
  } cases[] = {{-0.5, kBackground},         {0.25, s.GetElementQ(0, 2)}, {0.5, s.GetElementQ(0, 2)},
               {5.75, s.GetElementQ(5, 2)}, {5.99, s.GetElementQ(5, 2)}, {6.0, kBackground}};
  for (const auto& c : cases) {
    {
      ArrayMapDataAccess<unsigned int, 2> a(one.GetMap(0), s, kBackground);
      a.InterpolateLine(0, 0, c.sx, 2.5, 1.0, 1);
      EXPECT_EQ(one.GetElementQ(0, 0, 0), c.want) << "order 2 at " << c.sx;
    }
    {
      ArrayMapDataAccess<unsigned int, 4> a(one.GetMap(0), s, kBackground);
      a.InterpolateLine(0, 0, c.sx, 2.5, 1.0, 1);
      EXPECT_EQ(one.GetElementQ(0, 0, 0), c.want) << "order 4 at " << c.sx;
    }
  }
  // Lines above the first centre repeat line 0 in the line form.
  ArrayMapDataAccess<unsigned int, 2> a(one.GetMap(0), s, kBackground);
  a.InterpolateLine(0, 0, 3.5, 0.2, 1.0, 1);
  EXPECT_EQ(one.GetElementQ(0, 0, 0), s.GetElementQ(3, 0));
}

TEST(ArrayMapDataAccess, LineFormEdgeCases) {
  const Array<unsigned int, 1u> src = random_image(6, 5, 13);
  Array<unsigned int, 1u> dst(8, 1);
  struct Case {
    double sx, sy, step;
    // If written is true and background false, no pixel is compared. That is the last case: its
    // sixth position comes out near 0, inside the source, so no single value can be expected and
    // the case only shows that the call returns.
    bool written, background;
  };
  const Case cases[] = {
      {1.0, 2.0, 0.0, false, false},      // step 0 writes nothing
      {1.0, 2.0, -1.0, false, false},     // negative step too
      {1.0, -0.5, 0.5, true, true},       // above the source
      {1.0, 5.0, 0.5, true, true},        // below it
      {6.0, 2.0, 0.5, true, true},        // right of it
      {-9.0, 2.0, 1.0, true, true},       // left of it
      {1.0, NAN, 0.5, true, true},        // NaN line
      {-1e300, 2.0, 2e299, true, false},  // beyond 64-bit fixed point: still defined
  };
  for (const Case& c : cases) {
    // Each case starts from a filler that differs from the background, so pixels left by the case
    // before cannot pass for written ones, and untouched pixels can be recognised.
    dst.Fill(0x12345678u);
    ArrayMapDataAccess<unsigned int, 4> a(dst.GetMap(0), src.GetMap(0), kBackground);
    a.InterpolateLine(0, 0, c.sx, c.sy, c.step, 8);
    for (unsigned i = 0; i < 8; ++i) {
      if (!c.written) {
        EXPECT_EQ(dst.GetElementQ(i, 0, 0), 0x12345678u) << c.sx << " " << c.sy;
      } else if (c.background) {
        EXPECT_EQ(dst.GetElementQ(i, 0, 0), kBackground) << c.sx << " " << c.sy << " " << i;
      }
    }
  }
}

TEST(ArrayMapDataAccess, EmptySourceGivesBackground) {
  Array<unsigned int, 1u> dst(5, 1);
  const ArrayMap<const unsigned int> none;
  ArrayMapDataAccess<unsigned int, 4> a(dst.GetMap(0), none, kBackground);
  a.InterpolateLine(0, 0, 0.0, 0.0, 1.0, 5);
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(dst.GetElementQ(i, 0, 0), kBackground);
  // One position serves four pixels, so five pixels need two: the first covers pixels 0 to 3 and
  // the second pixel 4.
  SamplePosition p[2];
  p[0].SetXY(0, 0);
  p[0].SetDxDy(65536, 0);
  p[1] = p[0];
  // Clears the background left by the first call; otherwise the loop below would pass even if the
  // second call wrote nothing.
  dst.Fill(0);
  a.InterpolateLine(0, 0, p, 5);
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(dst.GetElementQ(i, 0, 0), kBackground);
}

TEST(ArrayMapDataAccess, OverlappingViewsGiveTheResultOfSeparateOnes) {
  const Array<unsigned int, 1u> original = random_image(16, 12, 21);
  // Shift left by 1.5 pixels with the line form, once into a separate image.
  const auto shift = [](const ArrayMap<unsigned int>& dst,
                        const ArrayMap<const unsigned int>& src) {
    // The access lives only inside this lambda, so a result that is held back until its
    // destruction has arrived when shift returns.
    ArrayMapDataAccess<unsigned int, 2> a(dst, src, kBackground);
    const RectangleArea r = a.GetDstRegion();
    // Pixel 0 samples at 2.0 from the edge, halfway between the centres of columns 1 and 2, and y
    // + 0.5 is a line centre, so nothing blends vertically. Columns 14 and 15 would sample at 16.0
    // and 17.0, beyond the source, and become background.
    for (unsigned y = 0; y < r.GetHeight(); ++y)
      a.InterpolateLine(0, static_cast<int>(y), 1.5 + 0.5, y + 0.5, 1.0,
                        static_cast<int>(r.GetWidth()));
  };
  Array<unsigned int, 1u> expect(16, 12);
  shift(expect.GetMap(0), original.GetMap(0));

  // Equal views: the source is copied first.
  Array<unsigned int, 1u> same;
  same.Copy(original);
  shift(same.GetMap(0), same.GetMap(0));
  for (unsigned y = 0; y < 12; ++y)
    for (unsigned x = 0; x < 16; ++x)
      ASSERT_EQ(same.GetElementQ(x, y, 0), expect.GetElementQ(x, y, 0)) << x << "," << y;

  // A smaller destination inside the source: the result arrives at the access's destruction.
  Array<unsigned int, 1u> big;
  big.Copy(original);
  const ArrayMap<unsigned int> inner(big.GetMap(0), RectangleArea(0, 0, 10, 6));
  Array<unsigned int, 1u> before;
  before.Copy(original);
  {
    ArrayMapDataAccess<unsigned int, 2> a(inner, big.GetMap(0), kBackground);
    // The start 2.0 equals the 1.5 + 0.5 of shift, so the upper left 10 x 6 pixels of expect are
    // the reference here too. Pixel 9 reads columns 10 and 11, outside the destination but still
    // in the source.
    for (int y = 0; y < 6; ++y) a.InterpolateLine(0, y, 2.0, y + 0.5, 1.0, 10);
    for (unsigned y = 0; y < 12; ++y)
      for (unsigned x = 0; x < 16; ++x)
        ASSERT_EQ(big.GetElementQ(x, y, 0), before.GetElementQ(x, y, 0)) << "deferred";
  }
  for (unsigned y = 0; y < 12; ++y)
    for (unsigned x = 0; x < 16; ++x) {
      // Besides the shifted part, this checks that the late write stays within the 10 x 6 view and
      // leaves the rest of the big image as it was.
      const unsigned want =
          x < 10 && y < 6 ? expect.GetElementQ(x, y, 0) : original.GetElementQ(x, y, 0);
      ASSERT_EQ(big.GetElementQ(x, y, 0), want) << x << "," << y;
    }
}

TEST(ArrayMapDataAccess, LineFormByPositionsIsTheElementFormPerPixel) {
  // Runs across the whole source and beyond its borders, with the vector paths inside.
  const Array<unsigned int, 1u> src = random_image(37, 29, 17);
  std::mt19937 random(19);
  Array<unsigned int, 1u> dst(23, 1);
  const auto check = [&](auto& access, const char* what) {
    alignas(16) SamplePosition p[6];
    for (int trial = 0; trial < 3000; ++trial) {
      // At most 23 pixels are asked for, which six positions of four pixels each cover, with one
      // to spare.
      const int n = 1 + static_cast<int>(random() % 23);
      for (SamplePosition& q : p) {
        // Start points reach from 4 pixels before the source to 4 beyond it: x from -4 to below 41
        // for a width of 37, y from -4 to below 33 for a height of 29.
        q.SetXY(static_cast<int>(random() % (45 << 16)) - (4 << 16),
                static_cast<int>(random() % (37 << 16)) - (4 << 16));
        // Steps run from -1.5 to below 1.5 in x and from -0.5 to below 0.5 in y, so a group may
        // also walk backwards or cross a border midway.
        q.SetDxDy(static_cast<int>(random() % (3 << 16)) - (3 << 15),
                  static_cast<int>(random() % (1 << 16)) - (1 << 15));
      }
      access.InterpolateLine(0, 0, p, n);
      for (int i = 0; i < n; ++i) {
        // Each group of four starts from its own position and not where the group before ended:
        // pixel 6 is p[1] moved by two steps. These positions are already in element form, so no
        // half pixel is subtracted.
        const SamplePosition& q = p[i / 4];
        ASSERT_EQ(dst.GetElementQ(i, 0, 0),
                  access.InterpolateElement(q.x + (i % 4) * q.dx, q.y + (i % 4) * q.dy))
            << what << " pixel " << i << " of " << n;
      }
    }
  };
  ArrayMapDataAccess<unsigned int, 1> a1(dst.GetMap(0), src.GetMap(0), kBackground);
  ArrayMapDataAccess<unsigned int, 2> a2(dst.GetMap(0), src.GetMap(0), kBackground);
  ArrayMapDataAccess<unsigned int, 4> a4(dst.GetMap(0), src.GetMap(0), kBackground);
  // Both vector forms of the bilinear quads, where the processor has AVX2.
  for (bool avx2 : {true, false}) {
    // The accesses already exist at this point, so the switch can only take effect if it is looked
    // up when a line is interpolated, not when an access is built.
    image_simd::AllowAvx2(avx2);
    check(a1, "order 1");
    check(a2, avx2 ? "order 2 (AVX2 allowed)" : "order 2 (SSE2)");
    check(a4, "order 4");
  }
  // The setting outlives this test, so it is put back to allowed for those that follow in the same
  // process. A failed ASSERT inside check leaves only the lambda, so this line is still reached.
  image_simd::AllowAvx2(true);
}
