/*
 * Encodes pictures from generated samples with libpng, decodes the files through the codec frame,
 * and compares the pixels with values computed here from the same samples. The sample order is
 * shared by the generator, the encoder and the expected-pixel function, so a change to one must be
 * made in all three. For cut files, the chunks are walked here and inflated with zlib directly,
 * which predicts how many rows the reader can still deliver. The last test checks that reading
 * beyond the final row is refused.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "PngTiffFixtures.h"
#include "codec/ImgIo.h"

using fixtures::PngLayout;
using fixtures::rgb32;

namespace {

// Samples with distinct high and low bytes, below 2^depth.
std::vector<uint16_t> pattern(const PngLayout& layout, unsigned limit) {
  const int channels = fixtures::png_channels(layout.color);
  std::vector<uint16_t> v;
  // Samples are interleaved, rows outermost and channels innermost. At 16 bits the factor 257
  // repeats a small value in both bytes, and x % 3 sets them apart in two columns of three: x = 1
  // in the first row gives 37 * 257 + 1 = 0x2526. The modulo keeps a sample within its depth, or
  // an index within the palette.
  for (uint32_t y = 0; y < layout.height; ++y)
    for (uint32_t x = 0; x < layout.width; ++x)
      for (int c = 0; c < channels; ++c)
        v.push_back(static_cast<uint16_t>(((x * 37 + y * 91 + c * 53) * 257 + x % 3) % limit));
  return v;
}

// The three components run at different rates, so despite the name the entries are not grey, and
// swapped channels show up. Entry 1 is 248, 11, 3. The red values do not repeat within 256
// entries, so a wrong index shows too.
std::vector<png_color> grey_ramp_palette(int entries) {
  std::vector<png_color> p;
  for (int i = 0; i < entries; ++i) {
    p.push_back(png_color{static_cast<png_byte>(255 - i * 7 % 256),
                          static_cast<png_byte>(i * 11 % 256), static_cast<png_byte>(i * 3 % 256)});
  }
  return p;
}

// What the reader must deliver for one pixel: samples scaled to 8 bits (sub-byte grey expanded,
// 16-bit taken by the high byte), palette looked up, alpha only from RGBA.
uint32_t expected_pixel(const PngLayout& layout, const std::vector<uint16_t>& samples, uint32_t x,
                        uint32_t y) {
  const int channels = fixtures::png_channels(layout.color);
  const uint16_t* s = &samples[(static_cast<size_t>(y) * layout.width + x) * channels];
  // Depths below 8 are stretched so that the largest sample gives 255: a 2-bit 2 becomes 2 * 255 /
  // 3 = 170. At 16 bits the low byte is dropped without rounding.
  auto to8 = [&](uint32_t v) {
    return layout.depth == 16  ? v >> 8
           : layout.depth == 8 ? v
                               : v * 255 / ((1u << layout.depth) - 1);
  };
  switch (layout.color) {
    case PNG_COLOR_TYPE_PALETTE: {
      // The sample is an index here, so it must not be scaled by to8.
      const png_color& p = layout.palette[s[0]];
      return rgb32(p.red, p.green, p.blue);
    }
    case PNG_COLOR_TYPE_RGB:
      return rgb32(to8(s[0]), to8(s[1]), to8(s[2]));
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return rgb32(to8(s[0]), to8(s[1]), to8(s[2]), to8(s[3]));
    // Both grey types end here. Grey with alpha has two samples a pixel, which the index above
    // steps over, but its alpha is left out.
    default:
      return rgb32(to8(s[0]), to8(s[0]), to8(s[0]));
  }
}

// The first five fields describe the file to write, the last two what the reader must report.
// These can differ from the file: 8-bit grey with alpha is reported as 8 bits and one channel, and
// a 4-bit palette image as 4 bits and three channels.
struct PngCase {
  int color;
  int depth;
  bool interlaced;
  uint32_t width;
  uint32_t height;
  int bits_per_pixel;
  int channels;
};

TEST(PngReader, DecodesEveryColourTypeAndDepth) {
  // A width of 13 makes the rows of 1, 2 and 4 bits end inside a byte: 13 pixels of 4 bits take
  // 6.5 bytes. The two smallest interlaced pictures leave some Adam7 passes empty, and in the 1 by
  // 1 picture only the first pass holds a pixel.
  const PngCase cases[] = {
      {PNG_COLOR_TYPE_GRAY, 1, false, 13, 5, 1, 1},
      {PNG_COLOR_TYPE_GRAY, 2, false, 13, 5, 2, 1},
      {PNG_COLOR_TYPE_GRAY, 4, false, 13, 5, 4, 1},
      {PNG_COLOR_TYPE_GRAY, 8, false, 13, 5, 8, 1},
      {PNG_COLOR_TYPE_GRAY, 16, false, 13, 5, 16, 1},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 13, 5, 8, 1},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, 13, 5, 16, 1},
      {PNG_COLOR_TYPE_RGB, 8, false, 13, 5, 24, 3},
      {PNG_COLOR_TYPE_RGB, 16, false, 13, 5, 48, 3},
      {PNG_COLOR_TYPE_PALETTE, 1, false, 13, 5, 1, 3},
      {PNG_COLOR_TYPE_PALETTE, 2, false, 13, 5, 2, 3},
      {PNG_COLOR_TYPE_PALETTE, 4, false, 13, 5, 4, 3},
      {PNG_COLOR_TYPE_PALETTE, 8, false, 13, 5, 8, 3},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 13, 5, 32, 4},
      {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 13, 5, 64, 4},
      // Interlaced files: every pass must land on its own pixels.
      {PNG_COLOR_TYPE_GRAY, 2, true, 13, 11, 2, 1},
      {PNG_COLOR_TYPE_PALETTE, 4, true, 13, 11, 4, 3},
      {PNG_COLOR_TYPE_RGB, 16, true, 13, 11, 48, 3},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, true, 13, 11, 32, 4},
      {PNG_COLOR_TYPE_RGB, 8, true, 1, 1, 24, 3},
      {PNG_COLOR_TYPE_GRAY, 8, true, 3, 2, 8, 1},
  };
  CodecTestFiles files;
  for (const PngCase& c : cases) {
    PngLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.color = c.color;
    layout.depth = c.depth;
    layout.interlaced = c.interlaced;
    unsigned limit = 1u << c.depth;
    if (c.color == PNG_COLOR_TYPE_PALETTE) {
      // An 8-bit palette gets 200 entries instead of 256. The same limit goes to the sample
      // generator, so no sample points past the palette.
      limit = std::min(limit, 200u);
      layout.palette = grey_ramp_palette(static_cast<int>(limit));
      if (c.depth == 8) layout.trns = {0, 128, 255};  // transparency does not reach the pixels
    }
    const std::vector<uint16_t> samples = pattern(layout, limit);
    const std::string path =
        fixtures::write_file(files, "case.png", fixtures::encode_png(layout, samples));
    const std::string what = "colour type " + std::to_string(c.color) + " depth " +
                             std::to_string(c.depth) + (c.interlaced ? " interlaced" : "");

    const fixtures::Decoded d = fixtures::decode_file(path);
    ASSERT_EQ(d.open, 0) << what;
    EXPECT_EQ(d.line, 0) << what;
    // Must stop the test on a short read, because the loop below indexes the pixels of the full
    // height.
    ASSERT_EQ(d.lines_read, c.height) << what;
    EXPECT_EQ(d.width, c.width) << what;
    EXPECT_EQ(d.bits_per_pixel, c.bits_per_pixel) << what;
    EXPECT_EQ(d.channels, c.channels) << what;
    EXPECT_EQ(d.orientation, 1) << what;
    EXPECT_EQ(d.format_name, "PNG-" + std::to_string(c.bits_per_pixel)) << what;
    int wrong = 0;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint32_t want = expected_pixel(layout, samples, x, y);
        const uint32_t got = d.pixels[y * c.width + x];
        // Only the first three mismatches are printed in full. The rest are just counted, so one
        // broken case does not flood the log.
        if (got != want && ++wrong <= 3)
          ADD_FAILURE() << what << " at " << x << "," << y << std::hex << ": " << got
                        << " != " << want;
      }
    }
    EXPECT_EQ(wrong, 0) << what;
  }
}

TEST(PngReader, PaletteTransparencyAndSixteenBitHighByte) {
  CodecTestFiles files;
  PngLayout pal;
  pal.width = 3;
  pal.height = 1;
  pal.color = PNG_COLOR_TYPE_PALETTE;
  pal.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  pal.trns = {0, 255, 7};  // entry 0 fully transparent
  fixtures::write_file(files, "pal.png", fixtures::encode_png(pal, {0, 1, 2}));
  fixtures::Decoded d = fixtures::decode_file(files.Path("pal.png"));
  ASSERT_EQ(d.lines_read, 1u);
  // The colour 10, 20, 30 gives 0x0A141E. The top byte is zero for all three entries, whether
  // their transparency value is 0, 255 or 7.
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0x000A141E, 0x0028323C, 0x0046505A}));

  PngLayout grey16;
  grey16.width = 2;
  grey16.height = 1;
  grey16.color = PNG_COLOR_TYPE_GRAY;
  grey16.depth = 16;
  fixtures::write_file(files, "g16.png", fixtures::encode_png(grey16, {0x12FF, 0xAB01}));
  d = fixtures::decode_file(files.Path("g16.png"));
  ASSERT_EQ(d.lines_read, 1u);
  // 0x12FF must give 0x12, which rules out rounding to the nearest 8-bit value.
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0x00121212, 0x00ABABAB}));

  // The copy keeps the depth of 16 and the height of 1.
  PngLayout rgba16 = grey16;
  rgba16.width = 1;
  rgba16.color = PNG_COLOR_TYPE_RGB_ALPHA;
  fixtures::write_file(files, "rgba16.png",
                       fixtures::encode_png(rgba16, {0xAB01, 0xCD02, 0xEF03, 0x8004}));
  d = fixtures::decode_file(files.Path("rgba16.png"));
  ASSERT_EQ(d.lines_read, 1u);
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0x80ABCDEF}));
}

// The offset points at the first data byte, behind the length and type fields. The length leaves
// out the four checksum bytes that follow the data.
struct IdatChunk {
  size_t data_offset;
  size_t length;
};

std::vector<IdatChunk> idat_chunks(const std::vector<unsigned char>& png) {
  std::vector<IdatChunk> chunks;
  // The walk starts behind the 8-byte signature. A chunk takes 12 bytes besides its data: length,
  // type and checksum, 4 each. The length is stored with its high byte first.
  for (size_t pos = 8; pos + 8 <= png.size();) {
    const size_t length =
        static_cast<size_t>(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) chunks.push_back({pos + 8, length});
    pos += 12 + length;
  }
  return chunks;
}

// Rows a reference inflate gets from the image data of the chunks that lie whole before `cut`.
uint32_t complete_rows(const std::vector<unsigned char>& png, size_t cut, size_t row_bytes) {
  std::vector<unsigned char> stream;
  for (const IdatChunk& c : idat_chunks(png)) {
    // Only the data has to lie before the cut. A chunk cut in its checksum still counts, while one
    // cut in its data adds nothing, not even the bytes before the cut.
    if (c.data_offset + c.length > cut) break;
    stream.insert(stream.end(), png.begin() + c.data_offset,
                  png.begin() + c.data_offset + c.length);
  }
  std::vector<unsigned char> out(1 << 16);
  z_stream z{};
  inflateInit(&z);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The stream may stop early, so the row count comes from the output space used, not from
  // reaching the stream's end. With no whole chunk nothing is produced and the result is 0 rows.
  inflate(&z, Z_SYNC_FLUSH);
  const size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  // The division drops a started row. With 48 bytes a row, 122 bytes give 122 / 49 = 2 rows.
  return static_cast<uint32_t>(produced / (row_bytes + 1));  // a filter byte leads every row
}

TEST(PngReader, TruncatedImageDataFailsAtFirstIncompleteRow) {
  PngLayout layout;
  layout.width = 16;
  layout.height = 12;
  layout.compression = 0;  // rows stored, so a cut maps to a row
  // The picture inflates to 12 * 49 = 588 bytes, so chunks of 64 bytes spread it over enough of
  // them to cut at several depths.
  layout.idat_size = 64;
  const std::vector<uint16_t> samples = pattern(layout, 256);
  const std::vector<unsigned char> png = fixtures::encode_png(layout, samples);
  const std::vector<IdatChunk> chunks = idat_chunks(png);
  // Keeps the four chunk indexes chosen below distinct and in range.
  ASSERT_GT(chunks.size(), 8u);
  CodecTestFiles files;
  for (size_t k : {size_t{0}, size_t{1}, size_t{4}, chunks.size() - 2}) {
    // Cut inside chunk k's data, and inside its checksum (its data then counts as read).
    for (size_t cut : {chunks[k].data_offset + chunks[k].length / 2,
                       chunks[k].data_offset + chunks[k].length + 2}) {
      const uint32_t rows = complete_rows(png, cut, 3 * layout.width);
      // The cut has to cost at least one row, or there would be no failing line to look for.
      ASSERT_LT(rows, layout.height);
      fixtures::write_file(files, "cut.png",
                           std::vector<unsigned char>(png.begin(), png.begin() + cut));
      const fixtures::Decoded d = fixtures::decode_file(files.Path("cut.png"));
      // The header lies before the image data, so opening succeeds even when the first chunk is
      // cut. The failure shows only when a line is read.
      ASSERT_EQ(d.open, 0) << "cut " << cut;
      EXPECT_EQ(d.line, -22) << "cut " << cut;
      EXPECT_EQ(d.lines_read, rows) << "cut " << cut;
      for (uint32_t i = 0; i < d.lines_read * layout.width; ++i) {
        ASSERT_EQ(d.pixels[i], expected_pixel(layout, samples, i % layout.width, i / layout.width))
            << "cut " << cut;
      }
    }
  }

  // An interlaced image needs all of its data before its first row.
  layout.interlaced = true;
  // Adam7 stores the picture pass by pass, and the last pass holds about half of the pixels. With
  // a quarter of the file gone that pass is incomplete, so not even the first line may be
  // delivered.
  const std::vector<unsigned char> interlaced = fixtures::encode_png(layout, samples);
  const fixtures::Decoded d = fixtures::decode_file(fixtures::write_file(
      files, "cut.png",
      std::vector<unsigned char>(interlaced.begin(),
                                 interlaced.begin() + interlaced.size() * 3 / 4)));
  EXPECT_EQ(d.open, 0);
  EXPECT_EQ(d.line, -22);
  EXPECT_EQ(d.lines_read, 0u);
}

TEST(PngReader, RefusesLinesPastTheLast) {
  CodecTestFiles files;
  PngLayout layout;
  layout.width = 4;
  layout.height = 2;
  for (bool interlaced : {false, true}) {
    layout.interlaced = interlaced;
    fixtures::write_file(files, "two.png", fixtures::encode_png(layout, pattern(layout, 256)));
    // Both rounds use this one static object, so it has to be closed at the end of a round before
    // the next one opens it again.
    static Simgfd s;
    ASSERT_EQ(img_open_read(&s, files.Path("two.png").c_str()), 0);
    unsigned char line[16];
    EXPECT_EQ(img_read_rgb32_line(line, &s), 0);
    EXPECT_EQ(img_read_rgb32_line(line, &s), 0);
    // The picture has two rows, so the third read must fail. It gives the same code as cut image
    // data, with and without interlacing.
    EXPECT_EQ(img_read_rgb32_line(line, &s), -22) << "interlaced " << interlaced;
    img_close(&s);
  }
}

}  // namespace
