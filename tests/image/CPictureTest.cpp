/*
 * Pins down how CPicture stores and converts images: lines padded to 16 bytes, bands laid end to
 * end, pixels addressed by x, y and band. The tests fill small pictures with known values, run one
 * operation and read pixels back, comparing block addresses where a reused block must be told from
 * a new one. A same-size Resize keeps its block, which makes copying into a picture that refers to
 * outside memory a special case.
 */
#include "image/CPicture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/CapturedLog.h"

namespace {

bool aligned16(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

TEST(CPicture, LinesArePaddedToWhole16Bytes) {
  // Here stride is the expected value and actual the measured one, both in elements: 5 floats take
  // 20 bytes, padded to 32, which is 8 floats.
  struct Case {
    const char* type;
    unsigned width;
    unsigned stride;
    unsigned actual;
    bool aligned;
  };
  CPicture<float> f5(5, 3, 2), f8(8, 3, 1);
  CPicture<unsigned char> b17(17, 2, 3);
  CPicture<double> d3(3, 4, 1);
  CPicture<bool> bool1(1, 1, 1);
  CPicture<int> i7(7, 1, 1);
  const Case cases[] = {
      {"float", 5, 8, f5.GetLineStride(), aligned16(f5.DataBlock(1))},
      {"float", 8, 8, f8.GetLineStride(), aligned16(f8.DataBlock())},
      {"byte", 17, 32, b17.GetLineStride(), aligned16(b17.DataBlock(2))},
      {"double", 3, 4, d3.GetLineStride(), aligned16(d3.DataLine(3))},
      {"bool", 1, 16, bool1.GetLineStride(), aligned16(bool1.DataBlock())},
      {"int", 7, 8, i7.GetLineStride(), aligned16(i7.DataBlock())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.stride) << c.type << " width " << c.width;
    EXPECT_TRUE(c.aligned) << c.type << " width " << c.width;
  }
  // Bands follow each other without a gap.
  EXPECT_EQ(f5.DataBlock(1) - f5.DataBlock(0), 8 * 3);
  EXPECT_EQ(f5.GetElementPtr(2, 1, 1), f5.DataBlock(1) + 8 + 2);
}

TEST(CPicture, ResizeKeepsContentsOnlyForTheSameSize) {
  CPicture<float> p(6, 4, 2);
  p.Fill(2.5f);
  p.SetElementQ(7.0f, 5, 3, 1);
  // Remembered because equal pixels alone could also come from a new block with the contents
  // copied over.
  const float* data = p.DataBlock();
  EXPECT_TRUE(p.Resize(6, 4, 2));
  EXPECT_EQ(p.DataBlock(), data);
  EXPECT_EQ(p.GetElementQ(5, 3, 1), 7.0f);
  EXPECT_EQ(p.GetElementQ(0, 0, 0), 2.5f);

  const unsigned zero_sizes[][3] = {{0, 4, 1}, {6, 0, 1}, {6, 4, 0}};
  for (const auto& s : zero_sizes) {
    CPicture<float> z(6, 4, 1);
    z.Resize(s[0], s[1], s[2]);
    // A zero in any dimension leaves no block, but width and band count stay as asked. A failed
    // allocation differs: it sets all sizes to 0.
    EXPECT_EQ(z.DataBlock(), nullptr) << s[0] << "x" << s[1] << "x" << s[2];
    EXPECT_EQ(z.GetNx(), s[0]);
    EXPECT_EQ(z.GetNz(), s[2]);
  }
}

TEST(CPicture, FailedResizeReportsAndLeavesAnEmptyPicture) {
  CapturedLog log;
  CPicture<double> p(4, 4, 1);
  // 2^32 - 1 lines of 2^32 - 1 doubles in 2^32 - 1 bands cannot be addressed.
  EXPECT_FALSE(p.Resize(0xffffffffu, 0xffffffffu, 0xffffffffu));
  EXPECT_EQ(p.DataBlock(), nullptr);
  EXPECT_EQ(p.GetNx(), 0u);
  EXPECT_EQ(p.GetNy(), 0u);
  EXPECT_EQ(p.GetNz(), 0u);
  EXPECT_FALSE(p.IsValidAddress(0, 0, 0));
  EXPECT_EQ(log.Count("cannot allocate"), 1) << log.All();
  // A width whose padding wraps 32 bits is refused the same way.
  CPicture<float> wide;
  // Four floats fill 16 bytes, so 4294967294 would round up to 4294967296, which is 2^32 and
  // becomes a stride of 0 in 32 bits.
  EXPECT_FALSE(wide.Resize(0xfffffffeu, 1, 1));
  EXPECT_EQ(wide.GetNx(), 0u);
  EXPECT_TRUE(p.Resize(3, 2, 1));
  EXPECT_NE(p.DataBlock(), nullptr);
}

TEST(CPicture, CheckedAccessThrowsTheRange) {
  CPicture<int> p(4, 3, 2);
  p.Fill(0);
  EXPECT_TRUE(p.IsValidAddress(3, 2, 1));
  EXPECT_FALSE(p.IsValidAddress(4, 0, 0));
  EXPECT_FALSE(p.IsValidAddress(0, 3, 0));
  EXPECT_FALSE(p.IsValidAddress(0, 0, 2));
  p.SetElement(9, 3, 2, 1);
  EXPECT_EQ(p.GetElement(3, 2, 1), 9);
  try {
    p.GetElement(4, 0, 0);
    // Reached only if the call returns; without it a missing exception would go unnoticed. The
    // handler takes a plain char*, which matches neither a thrown const char* nor a
    // std::exception.
    ADD_FAILURE() << "no throw";
  } catch (char* text) {
    EXPECT_STREQ(text, "CPicture::GetElement: 4, 0, 0 outside range [4, 3, 2]");
  }
  try {
    // The value comes first, so this is value 1 for band 5 of a two-band picture. The expected
    // text names SetElement, not SetPixel.
    p.SetPixel(1, 0, 0, 5);
    ADD_FAILURE() << "no throw";
  } catch (char* text) {
    EXPECT_STREQ(text, "CPicture::SetElement: 0, 0, 5 outside range [4, 3, 2]");
  }
  EXPECT_EQ(p.GetElement(3, 2, 1), 9);
}

TEST(CPicture, FillBandOutsideOnlyWarns) {
  CapturedLog log;
  CPicture<unsigned char> p(5, 2, 2);
  p.Fill(1);
  p.FillBand(1, 200);
  p.FillBand(2, 50);
  EXPECT_EQ(p.GetPixelQ(4, 1, 0), 1);
  EXPECT_EQ(p.GetPixelQ(4, 1, 1), 200);
  EXPECT_EQ(log.Count("invalid band: 2"), 1) << log.All();
}

TEST(CPicture, CopiesAreDeepAndConvertToTheReadOnlyForm) {
  CPicture<float> p(3, 2, 2);
  p.Fill(1.0f);
  p.SetElementQ(4.0f, 2, 1, 1);
  CPicture<float> copy(p);
  EXPECT_NE(copy.DataBlock(), p.DataBlock());
  EXPECT_TRUE(copy.HasSameSize(p));
  EXPECT_EQ(copy.GetElementQ(2, 1, 1), 4.0f);
  p.SetElementQ(5.0f, 2, 1, 1);
  EXPECT_EQ(copy.GetElementQ(2, 1, 1), 4.0f);

  // Binding to the read-only form must not build a temporary. A converted copy would hold the same
  // pixels, so only the equal addresses show that view is p itself.
  const CPicture<const float>& view = p;
  EXPECT_EQ(static_cast<const void*>(&view), static_cast<const void*>(&p));
  EXPECT_EQ(view.GetElementQ(2, 1, 1), 5.0f);
  const ArrayMap<const float> band = view.GetMap(1);
  EXPECT_EQ(band.GetStride(), 4u);
  EXPECT_EQ(band.GetElementQ(2, 1), 5.0f);
}

TEST(CPicture, ExternalReferenceIsNeverFreedOrWritten) {
  std::vector<unsigned char> memory(32 * 3, 7);
  const ArrayMap<const unsigned char> map(memory.data(), 32, 20, 3);
  {
    // The picture first owns a 5 x 5 x 3 block, then refers to the map instead. The inner scope
    // destroys it before memory is checked, so the destructor is covered too.
    CPicture<const unsigned char> p(5, 5, 3);
    p.SetExternalRef(map);
    EXPECT_EQ(p.GetNoOfBands(), 1u);
    EXPECT_EQ(p.GetLineStride(), 32u);
    EXPECT_EQ(p.GetNx(), 20u);
    EXPECT_EQ(p.DataLine(2), memory.data() + 64);
    EXPECT_EQ(p.GetPixelQ(19, 2, 0), 7);

    // Copying into a referring picture of the same size gives it its own block.
    CPicture<unsigned char> other(20, 3, 1);
    other.Fill(99);
    p.Copy(other);
    EXPECT_NE(p.DataBlock(), memory.data());
    EXPECT_EQ(p.GetPixelQ(0, 0), 99);
  }
  // If the copy had reused the block because the sizes matched, the 99s would show up here.
  for (unsigned char v : memory) ASSERT_EQ(v, 7);
}

TEST(CPicture, LuminanceOfThreeBands) {
  struct Case {
    unsigned char r, g, b, lum;
  };
  const Case cases[] = {{255, 255, 255, 255}, {255, 0, 0, 76},  {0, 255, 0, 149},
                        {0, 0, 255, 30},      {10, 20, 30, 18}, {0, 0, 0, 0}};
  const unsigned n = sizeof cases / sizeof cases[0];
  CPicture<unsigned char> rgb(n, 1, 3);
  for (unsigned i = 0; i < n; ++i) {
    rgb.SetElementQ(cases[i].r, i, 0, 0);
    rgb.SetElementQ(cases[i].g, i, 0, 1);
    rgb.SetElementQ(cases[i].b, i, 0, 2);
  }
  CPicture<unsigned char> lum;
  // The destination comes first and starts empty, so the call itself has to size it.
  cv_rgb_lum_cp8(lum, rgb);
  ASSERT_EQ(lum.GetNz(), 1u);
  for (unsigned i = 0; i < n; ++i)
    EXPECT_EQ(lum.GetPixelQ(i, 0), cases[i].lum)
        << int(cases[i].r) << "," << int(cases[i].g) << "," << int(cases[i].b);

  // Converting a picture into itself must not read freed bands.
  rgb.ConvertFast(rgb);
  ASSERT_EQ(rgb.GetNz(), 1u);
  for (unsigned i = 0; i < n; ++i) EXPECT_EQ(rgb.GetPixelQ(i, 0), cases[i].lum);
}

TEST(CPicture, LuminanceOfOneOrTwoBandsCopiesBandZero) {
  CPicture<unsigned char> two(3, 2, 2);
  two.FillBand(0, 7);
  two.FillBand(1, 200);
  CPicture<unsigned char> lum;
  lum.ConvertFast(two);
  EXPECT_EQ(lum.GetNz(), 1u);
  EXPECT_EQ(lum.GetPixelQ(2, 1), 7);
}

TEST(CPicture, BilinearInterpolationTreatsOutsideAsZero) {
  CPicture<float> p(3, 2, 1);
  // 1 2 3
  // 4 5 6
  for (unsigned y = 0; y < 2; ++y)
    for (unsigned x = 0; x < 3; ++x) p.SetElementQ(static_cast<float>(1 + x + 3 * y), x, y);
  struct Case {
    double x, y, expected;
    unsigned band;
  };
  // For x = -0.5 the weights give 1.5 * 1 - 0.5 * 2 = 0.5. For (2.5, 0.5) the mean of 3 and 6 is
  // 4.5, halved to 2.25. 1e300 fits no integer type, so converting it to a pixel index would be
  // undefined in C++.
  const Case cases[] = {
      {0.5, 0.5, 3.0, 0},    // mean of 1, 2, 4, 5
      {1.0, 0.0, 2.0, 0},    // a pixel centre
      {2.0, 0.5, 4.5, 0},    // last column: the missing right neighbours get weight 0
      {2.5, 0.5, 2.25, 0},   // 3 and 6 blended with the missing right neighbours (0)
      {1.0, 1.5, 2.5, 0},    // 5 blended with the missing line below
      {-0.5, 0.0, 0.5, 0},   // truncation towards zero: x0 = 0, fx = -0.5
      {0.5, 0.5, 0.0, 1},    // no such band
      {1e300, 0.0, 0.0, 0},  // far outside
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(p.GetPixelBilinearInterpolated(c.x, c.y, c.band), c.expected)
        << c.x << "," << c.y << " band " << c.band;
}

}  // namespace
