#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "PngTiffFixtures.h"

using fixtures::rgb32;
using fixtures::TiffSpec;

namespace {

struct TiffCase {
  const char* what;
  TiffSpec spec;
  const char* format_name;
};

// Samples in stored row order; 16-bit samples are x * 257, which libtiff's reduction to 8 bits
// maps back to x exactly.
std::vector<uint16_t> tiff_samples(const TiffSpec& spec) {
  std::vector<uint16_t> v;
  const unsigned limit = spec.bits_per_sample >= 8 ? 256 : 1u << spec.bits_per_sample;
  for (uint32_t y = 0; y < spec.height; ++y)
    for (uint32_t x = 0; x < spec.width; ++x)
      for (int c = 0; c < spec.samples_per_pixel; ++c) {
        uint16_t s = static_cast<uint16_t>((x * 41 + y * 67 + c * 29) % limit);
        // Associated alpha: colour never exceeds alpha, so libtiff passes it on unchanged.
        if (spec.associated_alpha && c < 3) s = static_cast<uint16_t>(s % (128 + x));
        if (spec.associated_alpha && c == 3) s = static_cast<uint16_t>(128 + x);
        v.push_back(spec.bits_per_sample == 16 ? static_cast<uint16_t>(s * 257) : s);
      }
  return v;
}

uint32_t expected_pixel(const TiffSpec& spec, const std::vector<uint16_t>& samples, uint32_t x, uint32_t y) {
  const uint16_t* s = &samples[(static_cast<size_t>(y) * spec.width + x) * spec.samples_per_pixel];
  auto to8 = [&](uint16_t v) { return spec.bits_per_sample == 16 ? v / 257u : v; };
  if (spec.photometric == PHOTOMETRIC_PALETTE) {
    const size_t n = spec.colormap.size() / 3;
    return rgb32(spec.colormap[s[0]] >> 8, spec.colormap[n + s[0]] >> 8, spec.colormap[2 * n + s[0]] >> 8, 255);
  }
  if (spec.samples_per_pixel == 1) return rgb32(to8(s[0]), to8(s[0]), to8(s[0]), 255);
  return rgb32(to8(s[0]), to8(s[1]), to8(s[2]), spec.samples_per_pixel == 4 ? to8(s[3]) : 255);
}

TiffSpec seven_by_five(uint16_t samples_per_pixel, uint16_t bits_per_sample, uint16_t photometric) {
  TiffSpec spec;
  spec.width = 7;
  spec.height = 5;
  spec.samples_per_pixel = samples_per_pixel;
  spec.bits_per_sample = bits_per_sample;
  spec.photometric = photometric;
  return spec;
}

TEST(TiffReader, DecodesThroughLibtiffRgba) {
  const TiffSpec rgb8 = seven_by_five(3, 8, PHOTOMETRIC_RGB);
  const TiffSpec rgb16 = seven_by_five(3, 16, PHOTOMETRIC_RGB);
  TiffSpec rgba8 = seven_by_five(4, 8, PHOTOMETRIC_RGB);
  rgba8.associated_alpha = true;
  const TiffSpec grey8 = seven_by_five(1, 8, PHOTOMETRIC_MINISBLACK);
  TiffSpec palette4 = seven_by_five(1, 4, PHOTOMETRIC_PALETTE);
  for (int i = 0; i < 3 * 16; ++i) palette4.colormap.push_back(static_cast<uint16_t>((i * 37 % 256) * 257));
  TiffSpec bottom_up = rgb8;
  bottom_up.orientation = ORIENTATION_BOTLEFT;
  const TiffCase cases[] = {
      {"RGB 8", rgb8, "TIFF-24"},     {"RGB 16", rgb16, "TIFF-48"},       {"RGBA 8", rgba8, "TIFF-32"},
      {"grey 8", grey8, "TIFF-8"},    {"palette 4", palette4, "TIFF-4"}, {"bottom-up", bottom_up, "TIFF-24"},
  };
  CodecTestFiles files;
  for (const TiffCase& c : cases) {
    const std::vector<uint16_t> samples = tiff_samples(c.spec);
    const std::string path = files.Path("case.tif");
    fixtures::write_tiff(path, c.spec, samples);
    for (const std::string& name : {path, "tif:" + path}) {
      const fixtures::Decoded d = fixtures::decode_file(name);
      ASSERT_EQ(d.open, 0) << c.what;
      ASSERT_EQ(d.lines_read, c.spec.height) << c.what;
      EXPECT_EQ(d.width, c.spec.width) << c.what;
      EXPECT_EQ(d.format_name, c.format_name) << c.what;
      EXPECT_EQ(d.channels, 4) << c.what;
      EXPECT_EQ(d.orientation, 1) << c.what;  // libtiff turns bottom-up files
      for (uint32_t y = 0; y < c.spec.height; ++y) {
        const uint32_t stored = c.spec.orientation == ORIENTATION_BOTLEFT ? c.spec.height - 1 - y : y;
        for (uint32_t x = 0; x < c.spec.width; ++x) {
          ASSERT_EQ(d.pixels[y * c.spec.width + x], expected_pixel(c.spec, samples, x, stored))
              << c.what << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
