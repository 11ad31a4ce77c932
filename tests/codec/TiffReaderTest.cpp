/*
 * Writes small TIFF files in several sample layouts, decodes them and compares each pixel with a
 * value worked out separately. One vector of samples per case goes both to the writer and to the
 * expected-pixel computation, so the two sides share the input but not the conversion. Each file
 * is opened twice, by its bare path and with a "tif:" prefix.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "PngTiffFixtures.h"

using fixtures::rgb32;
using fixtures::TiffLayout;

namespace {

struct TiffCase {
  const char* what;
  TiffLayout layout;
  const char* format_name;
};

// Samples in stored row order; 16-bit samples are x * 257, which libtiff's reduction to 8 bits
// maps back to x exactly.
std::vector<uint16_t> tiff_samples(const TiffLayout& layout) {
  std::vector<uint16_t> v;
  // Samples of 8 and 16 bits both start in 0..255, the wider ones being scaled only when stored. A
  // 4-bit layout gives 16, so a sample stays a valid palette index.
  const unsigned limit = layout.bits_per_sample >= 8 ? 256 : 1u << layout.bits_per_sample;
  for (uint32_t y = 0; y < layout.height; ++y)
    for (uint32_t x = 0; x < layout.width; ++x)
      for (int c = 0; c < layout.samples_per_pixel; ++c) {
        uint16_t s = static_cast<uint16_t>((x * 41 + y * 67 + c * 29) % limit);
        // Associated alpha: colour never exceeds alpha, so libtiff passes it on unchanged.
        if (layout.associated_alpha && c < 3) s = static_cast<uint16_t>(s % (128 + x));
        // Alpha runs from 128 to 134 over a width of 7, and the colour samples before it were
        // reduced modulo the same number, so they stay below it.
        if (layout.associated_alpha && c == 3) s = static_cast<uint16_t>(128 + x);
        v.push_back(layout.bits_per_sample == 16 ? static_cast<uint16_t>(s * 257) : s);
      }
  return v;
}

// The row y counts in stored order, so the caller must convert a displayed row first when the file
// is bottom-up.
uint32_t expected_pixel(const TiffLayout& layout, const std::vector<uint16_t>& samples, uint32_t x,
                        uint32_t y) {
  const uint16_t* s =
      &samples[(static_cast<size_t>(y) * layout.width + x) * layout.samples_per_pixel];
  auto to8 = [&](uint16_t v) { return layout.bits_per_sample == 16 ? v / 257u : v; };
  if (layout.photometric == PHOTOMETRIC_PALETTE) {
    // The colour map holds all reds, then all greens, then all blues. With 48 entries n is 16, and
    // index 3 reads entries 3, 19 and 35.
    const size_t n = layout.colormap.size() / 3;
    return rgb32(layout.colormap[s[0]] >> 8, layout.colormap[n + s[0]] >> 8,
                 layout.colormap[2 * n + s[0]] >> 8, 255);
  }
  if (layout.samples_per_pixel == 1) return rgb32(to8(s[0]), to8(s[0]), to8(s[0]), 255);
  return rgb32(to8(s[0]), to8(s[1]), to8(s[2]), layout.samples_per_pixel == 4 ? to8(s[3]) : 255);
}

TiffLayout seven_by_five(uint16_t samples_per_pixel, uint16_t bits_per_sample,
                         uint16_t photometric) {
  TiffLayout layout;
  layout.width = 7;
  layout.height = 5;
  layout.samples_per_pixel = samples_per_pixel;
  layout.bits_per_sample = bits_per_sample;
  layout.photometric = photometric;
  return layout;
}

TEST(TiffReader, DecodesThroughLibtiffRgba) {
  const TiffLayout rgb8 = seven_by_five(3, 8, PHOTOMETRIC_RGB);
  const TiffLayout rgb16 = seven_by_five(3, 16, PHOTOMETRIC_RGB);
  TiffLayout rgba8 = seven_by_five(4, 8, PHOTOMETRIC_RGB);
  rgba8.associated_alpha = true;
  const TiffLayout grey8 = seven_by_five(1, 8, PHOTOMETRIC_MINISBLACK);
  TiffLayout palette4 = seven_by_five(1, 4, PHOTOMETRIC_PALETTE);
  // Entries are v * 257, so the shift by 8 in expected_pixel gives back v. Colour 0 becomes (0,
  // 80, 160), from i = 0, 16 and 32.
  for (int i = 0; i < 3 * 16; ++i)
    palette4.colormap.push_back(static_cast<uint16_t>((i * 37 % 256) * 257));
  TiffLayout bottom_up = rgb8;
  bottom_up.orientation = ORIENTATION_BOTLEFT;
  const TiffCase cases[] = {
      {"RGB 8", rgb8, "TIFF-24"},        {"RGB 16", rgb16, "TIFF-48"},
      {"RGBA 8", rgba8, "TIFF-32"},      {"grey 8", grey8, "TIFF-8"},
      {"palette 4", palette4, "TIFF-4"}, {"bottom-up", bottom_up, "TIFF-24"},
  };
  CodecTestFiles files;
  for (const TiffCase& c : cases) {
    const std::vector<uint16_t> samples = tiff_samples(c.layout);
    const std::string path = files.Path("case.tif");
    fixtures::write_tiff(path, c.layout, samples);
    for (const std::string& name : {path, "tif:" + path}) {
      const fixtures::Decoded d = fixtures::decode_file(name);
      ASSERT_EQ(d.open, 0) << c.what;
      ASSERT_EQ(d.lines_read, c.layout.height) << c.what;
      EXPECT_EQ(d.width, c.layout.width) << c.what;
      EXPECT_EQ(d.format_name, c.format_name) << c.what;
      EXPECT_EQ(d.channels, 4) << c.what;
      EXPECT_EQ(d.orientation, 1) << c.what;  // libtiff turns bottom-up files
      for (uint32_t y = 0; y < c.layout.height; ++y) {
        // With a height of 5, decoded row 0 of the bottom-up file must match stored row 4.
        const uint32_t stored =
            c.layout.orientation == ORIENTATION_BOTLEFT ? c.layout.height - 1 - y : y;
        for (uint32_t x = 0; x < c.layout.width; ++x) {
          ASSERT_EQ(d.pixels[y * c.layout.width + x], expected_pixel(c.layout, samples, x, stored))
              << c.what << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
