/*
 * Checks how an image of up to four planes is laid out in memory and how one line of it comes out
 * as 32-bit pixels. A typical test sizes an image with Resize, writes raw bytes through GetMap,
 * sets the chroma flags and reads a line back with GetRGB32Line. For YUV the expected pixels come
 * from cv_yuv8_rgb32, fed with full-width chroma worked out in the test, so a mismatch points at
 * how chroma was picked or widened, not at the colour arithmetic. The tests share no image: each
 * builds its own, so they can run in any order.
 */
#include "codec/MultiFormatImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/YuvToRgb.h"

namespace {

using MFI = MultiFormatImage;

// Width and height count the plane's own samples, while the stride counts bytes: five Bgrx32
// pixels are width 5, but 20 bytes, padded to a stride of 32.
struct PlaneLayout {
  unsigned width;
  unsigned height;
  unsigned long stride;
};

// The total covers padding as well as pixels. Rgb24 at 5 x 3 with PadStride16Height8 takes 15
// bytes a line, padded to 16, and 3 lines, padded to 8, so 128 bytes.
struct LayoutCase {
  unsigned width;
  unsigned height;
  MFI::Type type;
  MFI::Padding padding;
  std::vector<PlaneLayout> planes;  // used planes in order; the rest are empty
  uint64_t total;
};

// Sub-sampled sizes round up: at 5 x 3, 4:2:2 chroma is 3 samples wide, 4:1:1 chroma 2 wide and
// 4:4:0 chroma 2 lines high. Each plane must start exactly where the padded one before it ends.
TEST(MultiFormatImage, ResizeLaysOutConsecutivePlanes) {
  const LayoutCase cases[] = {
      {720,
       576,
       MFI::Yuv420Planar,
       MFI::PadStride16Height16,
       {{720, 576, 720}, {360, 288, 368}, {360, 288, 368}},
       720 * 576 + 2 * 368 * 288},
      {5, 3, MFI::Bgrx32, MFI::PadStride16, {{5, 3, 32}}, 96},
      {5, 3, MFI::Yuv411Planar, MFI::PadStride4, {{5, 3, 8}, {2, 3, 4}, {2, 3, 4}}, 24 + 2 * 12},
      {5, 3, MFI::Yuv422Planar, MFI::PadNone, {{5, 3, 5}, {3, 3, 3}, {3, 3, 3}}, 15 + 2 * 9},
      {5, 3, MFI::Yuv440Planar, MFI::PadNone, {{5, 3, 5}, {5, 2, 5}, {5, 2, 5}}, 15 + 2 * 10},
      {5, 3, MFI::Yuva4444Planar, MFI::PadNone, {{5, 3, 5}, {5, 3, 5}, {5, 3, 5}, {5, 3, 5}}, 60},
      {5, 3, MFI::Rgb24, MFI::PadStride16Height8, {{5, 3, 16}}, 16 * 8},
      {5, 3, MFI::YuyvPacked, MFI::PadNone, {{5, 3, 10}}, 30},
      {5, 3, MFI::Bgr15, static_cast<MFI::Padding>(9), {{5, 3, 10}}, 30},  // unknown padding: none
      {4, 4, static_cast<MFI::Type>(17), MFI::PadNone, {}, 0},
  };
  for (const LayoutCase& c : cases) {
    MFI image;
    const std::string what =
        "type " + std::to_string(c.type) + " padding " + std::to_string(c.padding);
    // True means that the layout changed, not that there is memory behind it: the unknown type 17
    // also returns true, with a total of 0 and no planes.
    EXPECT_TRUE(image.Resize(c.width, c.height, c.type, c.padding)) << what;
    EXPECT_EQ(image.GetTotalSize(), c.total) << what;
    // Plane 0 sets the starting point, so its own address is checked just for the 32-byte
    // alignment. A null pointer, as for the unknown type, passes that check too.
    const unsigned char* next = image.GetMap(0).GetData();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 32, 0u) << what;
    for (unsigned i = 0; i < 4; ++i) {
      const ArrayMap<unsigned char>& map = image.GetMap(i);
      // Planes the type does not use must be null, so that a caller can tell them from used ones.
      if (i >= c.planes.size()) {
        EXPECT_EQ(map.GetData(), nullptr) << what << " plane " << i;
        continue;
      }
      EXPECT_EQ(map.GetData(), next) << what << " plane " << i;
      EXPECT_EQ(map.GetWidth(), c.planes[i].width) << what << " plane " << i;
      EXPECT_EQ(map.GetHeight(), c.planes[i].height) << what << " plane " << i;
      EXPECT_EQ(map.GetStride(), c.planes[i].stride) << what << " plane " << i;
      // GetHeight gives the lines without padding, so the padding has to be added again to find
      // the next plane: 3 lines become (3 + 7) & ~7 = 8 under PadStride16Height8.
      const unsigned lines = c.padding == MFI::PadStride16Height16  ? (map.GetHeight() + 15) & ~15u
                             : c.padding == MFI::PadStride16Height8 ? (map.GetHeight() + 7) & ~7u
                                                                    : map.GetHeight();
      next = map.GetData() + map.GetStride() * lines;
    }
  }
}

// Repeating the same size, type and padding returns false and leaves the pixels alone. After that
// the padding, the type and the height change one at a time, and each change by itself must be
// reported as a new layout. The marker sits in the last pixel of the last line.
TEST(MultiFormatImage, ResizeToTheSameLayoutKeepsTheContents) {
  MFI image;
  ASSERT_TRUE(image.Resize(8, 2, MFI::Gray8, MFI::PadNone));
  image.GetMap(0).GetLine(1)[7] = 0x5A;
  EXPECT_FALSE(image.Resize(8, 2, MFI::Gray8, MFI::PadNone));
  EXPECT_EQ(image.GetMap(0).GetLine(1)[7], 0x5A);
  EXPECT_TRUE(image.Resize(8, 2, MFI::Gray8, MFI::PadStride16));
  EXPECT_TRUE(image.Resize(8, 2, MFI::Rgb24, MFI::PadStride16));
  EXPECT_TRUE(image.Resize(8, 3, MFI::Rgb24, MFI::PadStride16));
}

// Sizes past the codec limit are refused before a plane size could wrap (65536 x 65536 x 4 bytes is
// 0 in 32 bits): the image is left empty and can be laid out again.
TEST(MultiFormatImage, ResizePastTheLimitThrowsAndEmpties) {
  struct Case {
    unsigned width, height;
    MFI::Type type;
  };
  // In the last case neither side reaches 65536, yet its 65535 x 4097 = 268,496,895 pixels must be
  // refused as well.
  const Case cases[] = {{65536, 65536, MFI::Bgrx32},
                        {65536, 1, MFI::Gray8},
                        {1, 65536, MFI::Gray8},
                        {65535, 4097, MFI::Gray8}};
  for (const Case& c : cases) {
    MFI image;
    // A valid layout comes first, so that the zero sizes and null plane checked below show that
    // the failed Resize emptied the image, and not that it never held anything.
    ASSERT_TRUE(image.Resize(4, 4, MFI::Bgrx32, MFI::PadNone));
    // The error is thrown as a plain C string, so the handler has to take const char*; a handler
    // for std::exception would not catch it.
    try {
      image.Resize(c.width, c.height, c.type, MFI::PadNone);
      ADD_FAILURE() << c.width << " x " << c.height << " accepted";
    } catch (const char* text) {
      EXPECT_STREQ(text, "memory allocation failed");
    }
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetHeight(), 0u);
    EXPECT_EQ(image.GetMap(0).GetData(), nullptr);
    EXPECT_EQ(image.GetTotalSize(), 0u);
    unsigned pixel;
    EXPECT_EQ(image.GetRGB32Line(&pixel, 0, 1), -2);
    EXPECT_TRUE(image.Resize(4, 4, MFI::Bgrx32, MFI::PadNone));
  }
}

TEST(MultiFormatImage, GetRGB32LineClipsAndRefuses) {
  MFI image;
  // Three pixels fill 12 of the 16 bytes in a line, so the clipping has to follow the image width
  // and not the stride.
  image.Resize(3, 2, MFI::Bgrx32, MFI::PadStride16);
  for (unsigned y = 0; y < 2; ++y)
    std::memset(image.GetMap(0).GetLine(static_cast<int>(y)), 0x40, 12);
  // Five pixels are asked for and three exist: the call still returns 0, and the two surplus
  // entries must keep their marker value.
  std::vector<unsigned> line(5, 0xDEADBEEF);
  EXPECT_EQ(image.GetRGB32Line(line.data(), 1, 5), 0);
  EXPECT_EQ(line, (std::vector<unsigned>{0x404040, 0x404040, 0x404040, 0xDEADBEEF, 0xDEADBEEF}));
  EXPECT_EQ(image.GetRGB32Line(line.data(), 2, 3), -2);
  EXPECT_EQ(image.GetRGB32Line(nullptr, 0, 3), 0);
  EXPECT_EQ(image.GetRGB32Line(nullptr, 7, 3), 0);  // a null destination is not even checked

  MFI unknown;
  unknown.Resize(3, 2, static_cast<MFI::Type>(17), MFI::PadNone);
  EXPECT_EQ(unknown.GetRGB32Line(line.data(), 0, 3), -1);
}

// The bytes are in memory order and the expected pixels are 0x00RRGGBB. 16-bit pixels are
// little-endian: 0x41, 0x0C is 0x0C41, which holds red 3, green 2 and blue 1. Each is shifted up
// by three bits to give 0x18, 0x10 and 0x08. The low bits stay zero, so 15-bit white becomes
// 0xF8F8F8 and not 0xFFFFFF.
struct PackedCase {
  MFI::Type type;
  std::vector<unsigned char> bytes;  // two pixels
  unsigned first, second;
};

TEST(MultiFormatImage, RgbAndGreyLayoutsToPixels) {
  const PackedCase cases[] = {
      {MFI::Gray8, {0x12, 0xFE}, 0x121212, 0xFEFEFE},
      {MFI::Bgr15, {0x41, 0x0C, 0xFF, 0x7F}, 0x181008, 0xF8F8F8},  // blue 1, green 2, red 3; white
      {MFI::Rgb15,
       {0x43, 0x04, 0xFF, 0xFF},
       0x181008,
       0xF8F8F8},  // red in the low bits; bit 15 ignored
      {MFI::Bgr16, {0x41, 0x18, 0xFF, 0xFF}, 0x180808, 0xF8FCF8},  // green has 6 bits
      {MFI::Rgb16, {0x43, 0x08, 0xFF, 0xFF}, 0x180808, 0xF8FCF8},
      {MFI::Bgr24, {1, 2, 3, 4, 5, 6}, 0x030201, 0x060504},
      {MFI::Rgb24, {1, 2, 3, 4, 5, 6}, 0x010203, 0x040506},
      {MFI::Bgrx32, {1, 2, 3, 0xFF, 4, 5, 6, 0x80}, 0x030201, 0x060504},  // alpha dropped
      {MFI::Rgbx32, {1, 2, 3, 0xFF, 4, 5, 6, 0x80}, 0x010203, 0x040506},
  };
  for (const PackedCase& c : cases) {
    MFI image;
    image.Resize(2, 1, c.type, MFI::PadStride16);
    std::memcpy(image.GetMap(0).GetLine(0), c.bytes.data(), c.bytes.size());
    unsigned line[2];
    ASSERT_EQ(image.GetRGB32Line(line, 0, 2), 0);
    EXPECT_EQ(line[0], c.first) << "type " << c.type;
    EXPECT_EQ(line[1], c.second) << "type " << c.type;
  }
}

// Pixels the reference conversion gives for Y, U, V lines (the conversion itself is tested apart).
std::vector<unsigned> yuv_line(const std::vector<unsigned char>& y,
                               const std::vector<unsigned char>& u,
                               const std::vector<unsigned char>& v) {
  // The length is taken from y alone, so u and v must hold at least as many samples, one for each
  // pixel.
  std::vector<unsigned> out(y.size());
  cv_yuv8_rgb32(reinterpret_cast<unsigned char*>(out.data()), y.data(), u.data(), v.data(),
                static_cast<long>(y.size()));
  return out;
}

// A failing status is recorded without ending the test; the caller then goes on to compare
// whatever the zero-filled vector holds.
std::vector<unsigned> image_line(const MFI& image, unsigned line) {
  std::vector<unsigned> out(image.GetWidth());
  EXPECT_EQ(image.GetRGB32Line(out.data(), line, image.GetWidth()), 0);
  return out;
}

// Planar image with grey luma and V; U line j holds u[j] across the line.
void fill_planes(MFI& image, const std::vector<unsigned char>& u, unsigned char v = 128) {
  // u needs at least as many entries as the U plane has lines; surplus entries are ignored. The V
  // plane is filled with the U plane's line count, so both must have the same height. Only the
  // visible width is written, not the padding.
  const ArrayMap<unsigned char>& y = image.GetMap(0);
  for (unsigned j = 0; j < y.GetHeight(); ++j)
    std::memset(y.GetLine(static_cast<int>(j)), 128, y.GetWidth());
  for (unsigned j = 0; j < image.GetMap(1).GetHeight(); ++j) {
    std::memset(image.GetMap(1).GetLine(static_cast<int>(j)), u[j], image.GetMap(1).GetWidth());
    std::memset(image.GetMap(2).GetLine(static_cast<int>(j)), v, image.GetMap(2).GetWidth());
  }
}

TEST(MultiFormatImage, Chroma420LineSelection) {
  const unsigned char u0 = 16, u1 = 56, u2 = 96, u3 = 136;
  struct Row {
    unsigned flags;
    unsigned line;
    unsigned char u;  // the chroma the luma line must receive
  };
  const Row rows[] = {
      {0x00, 0, u0},
      {0x00, 1, (u0 + u1 + 1) / 2},
      {0x00, 2, u1},
      {0x00, 3, (u1 + u2 + 1) / 2},
      // Interlaced: each luma line blends chroma lines of its own field.
      {0x20, 0, u0},
      {0x20, 1, u1},
      {0x20, 2, (u0 + u2 + 1) / 2},
      {0x20, 3, (3 * u1 + u3 + 2) / 4},
      {0x40, 3, (3 * u1 + u3 + 2) / 4},
  };
  for (const Row& r : rows) {
    MFI image;
    image.Resize(8, 8, MFI::Yuv420Planar, MFI::PadStride16);
    image.SetFlags(r.flags);
    fill_planes(image, {u0, u1, u2, u3});
    const std::vector<unsigned char> grey(8, 128);
    // Each chroma line is constant, so widening it across the line changes nothing and the result
    // depends on the vertical choice alone.
    EXPECT_EQ(image_line(image, r.line), yuv_line(grey, std::vector<unsigned char>(8, r.u), grey))
        << "flags " << r.flags << " line " << r.line;
  }
}

// The vertical blend runs whole blocks of 16 chroma samples as chains of rounding averages and the
// rest by the exact formula: with 3/4 of 0 and 1/4 of 1 the block gives 1, the formula 0.
TEST(MultiFormatImage, VerticalBlendRoundsBlocksOfSixteenByAverages) {
  MFI image;
  image.Resize(34, 8, MFI::Yuv420Planar, MFI::PadStride16);  // 17 chroma samples a line
  image.SetFlags(0x20);
  fill_planes(image, {0, 0, 0, 1});
  std::vector<unsigned char> u(34, 1);
  u[31] = 1;  // co-sited widening: out[31] = avg(s[15], s[16]) = avg(1, 0)
  u[32] = u[33] = 0;
  const std::vector<unsigned char> grey(34, 128);
  EXPECT_EQ(image_line(image, 3), yuv_line(grey, u, grey));
}

TEST(MultiFormatImage, HorizontalChromaSiting) {
  struct Row {
    unsigned flags;
    std::vector<unsigned char> u;
  };
  // The samples are 0, 100, 200. Under the quarter shift each output is 3/4 of its own sample and
  // 1/4 of the nearer neighbour: output 2 is (3 * 100 + 0 + 2) / 4 = 75 and output 3 is (3 * 100 +
  // 200 + 2) / 4 = 125.
  const Row rows[] = {
      {0x00, {0, 50, 100, 150, 200, 200}},  // co-sited: averages between, last sample repeated
      {0x02, {0, 0, 50, 100, 150, 200}},    // half shift
      {0x01, {0, 25, 75, 125, 175, 200}},   // quarter shift
  };
  for (const Row& r : rows) {
    MFI image;
    image.Resize(6, 1, MFI::Yuv422Planar, MFI::PadNone);
    image.SetFlags(r.flags);
    std::memset(image.GetMap(0).GetLine(0), 128, 6);
    const unsigned char s[] = {0, 100, 200};
    std::memcpy(image.GetMap(1).GetLine(0), s, 3);
    std::memset(image.GetMap(2).GetLine(0), 128, 3);
    const std::vector<unsigned char> grey(6, 128);
    EXPECT_EQ(image_line(image, 0), yuv_line(grey, r.u, grey)) << "flags " << r.flags;
  }
}

// Long lines: 40 chroma samples, so the 16-sample blocks are used where the design takes them
// (quarter shift: samples 8 to 23 only, since sample 40 does not exist after the block 24 to 39).
TEST(MultiFormatImage, HorizontalWideningOfLongLines) {
  std::vector<unsigned char> s(40);
  for (int i = 0; i < 40; ++i) s[i] = static_cast<unsigned char>((i * 97 + 13) % 256);
  // Clamping the index repeats the edge sample, so the first output, which has no left neighbour,
  // comes out as s[0] itself.
  auto at = [&](int i) { return static_cast<unsigned>(s[std::clamp(i, 0, 39)]); };
  auto avg = [](unsigned a, unsigned b) { return (a + b + 1) >> 1; };
  for (unsigned flags : {0x00u, 0x01u, 0x02u}) {
    std::vector<unsigned char> u(80);
    for (int i = 0; i < 40; ++i) {
      if (flags == 0x02) {
        u[2 * i] = static_cast<unsigned char>(avg(at(i - 1), at(i)));
        u[2 * i + 1] = s[i];
      } else if (flags == 0x01 && i >= 8 && i < 24) {
        // Two rounding averages can end one higher than the exact formula. Samples 8 and 9 are 21
        // and 118, so output 17 is avg(21, avg(21, 118)) = avg(21, 70) = 46, where the formula
        // gives (63 + 118 + 2) >> 2 = 45. The expected values must therefore switch method at the
        // same samples as the code under test.
        u[2 * i] = static_cast<unsigned char>(avg(s[i], avg(s[i], s[i - 1])));
        u[2 * i + 1] = static_cast<unsigned char>(avg(s[i], avg(s[i], s[i + 1])));
      } else if (flags == 0x01) {
        u[2 * i] = static_cast<unsigned char>((3 * s[i] + at(i - 1) + 2) >> 2);
        // The last sample has no right neighbour and is repeated; reading s[40] would run past the
        // vector.
        u[2 * i + 1] = static_cast<unsigned char>(i == 39 ? s[39] : (3 * s[i] + s[i + 1] + 2) >> 2);
      } else {
        u[2 * i] = s[i];
        u[2 * i + 1] = static_cast<unsigned char>(i == 39 ? s[39] : avg(s[i], s[i + 1]));
      }
    }
    MFI image;
    image.Resize(80, 1, MFI::Yuv422Planar, MFI::PadStride16);
    image.SetFlags(flags);
    std::memset(image.GetMap(0).GetLine(0), 128, 80);
    std::memcpy(image.GetMap(1).GetLine(0), s.data(), 40);
    std::memset(image.GetMap(2).GetLine(0), 128, 40);
    const std::vector<unsigned char> grey(80, 128);
    EXPECT_EQ(image_line(image, 0), yuv_line(grey, u, grey)) << "flags " << flags;
  }
}

TEST(MultiFormatImage, OddWidthsAndNarrowChroma) {
  const std::vector<unsigned char> grey5(5, 128);
  MFI i422;
  i422.Resize(5, 1, MFI::Yuv422Planar, MFI::PadNone);
  fill_planes(i422, {0});
  const unsigned char s[] = {10, 50, 90};
  std::memcpy(i422.GetMap(1).GetLine(0), s, 3);
  EXPECT_EQ(image_line(i422, 0),
            yuv_line(grey5, {10, 30, 50, 70, 90}, grey5));  // last pixel: last sample

  for (unsigned width = 1; width <= 3; ++width) {
    MFI i411;
    i411.Resize(width, 2, MFI::Yuv411Planar, MFI::PadNone);
    fill_planes(i411, {77, 99});
    const std::vector<unsigned char> grey(width, 128);
    EXPECT_EQ(image_line(i411, 1), yuv_line(grey, std::vector<unsigned char>(width, 99), grey))
        << width;
  }
}

TEST(MultiFormatImage, PackedYuvDemultiplexes) {
  // Four pixels: Y 10, 20, 30, 40; U 60, 100; V 140, 180.
  const std::vector<unsigned char> y = {10, 20, 30, 40};
  // Chroma belongs to the first pixel of a pair, and the second gets the average with the next
  // pair: U (60 + 100 + 1) / 2 = 80. The last pixel has no next pair and repeats 100.
  const std::vector<unsigned> want = yuv_line(y, {60, 80, 100, 100}, {140, 160, 180, 180});
  struct Row {
    MFI::Type type;
    std::vector<unsigned char> bytes;
  };
  const Row rows[] = {{MFI::YuyvPacked, {10, 60, 20, 140, 30, 100, 40, 180}},
                      {MFI::UyvyPacked, {60, 10, 140, 20, 100, 30, 180, 40}}};
  for (const Row& r : rows) {
    MFI image;
    image.Resize(4, 1, r.type, MFI::PadNone);
    std::memcpy(image.GetMap(0).GetLine(0), r.bytes.data(), 8);
    EXPECT_EQ(image_line(image, 0), want) << "type " << r.type;
    // An odd width leaves the last pixel without a pair: it takes its neighbour's chroma.
    unsigned three[3];
    MFI odd;
    odd.Resize(3, 1, r.type, MFI::PadNone);
    // Six bytes are the whole line of three pixels. They end with a U of 100 that has no V beside
    // it; that U must not be used, not even in the average for the second pixel, so all three get
    // 60 and 140.
    std::memcpy(odd.GetMap(0).GetLine(0), r.bytes.data(), 6);
    ASSERT_EQ(odd.GetRGB32Line(three, 0, 3), 0);
    EXPECT_EQ(std::vector<unsigned>(three, three + 3),
              yuv_line({10, 20, 30}, {60, 60, 60}, {140, 140, 140}));
  }
}

TEST(MultiFormatImage, ChromaPlaneFlags) {
  MFI image;
  image.Resize(8, 1, MFI::Yuv444Planar, MFI::PadNone);
  fill_planes(image, {200}, 50);
  const std::vector<unsigned char> grey(8, 128);
  EXPECT_EQ(image_line(image, 0),
            yuv_line(grey, std::vector<unsigned char>(8, 200), std::vector<unsigned char>(8, 50)));
  // The planes are not written again: the flag changes how the same bytes are read.
  image.SetFlags(0x80);  // planes hold V, U
  EXPECT_EQ(image_line(image, 0),
            yuv_line(grey, std::vector<unsigned char>(8, 50), std::vector<unsigned char>(8, 200)));

  // 0x10: V is taken for the luma line above, U for the line itself.
  MFI i420;
  i420.Resize(8, 4, MFI::Yuv420Planar, MFI::PadNone);
  i420.SetFlags(0x10);
  fill_planes(i420, {20, 60});
  std::memset(i420.GetMap(2).GetLine(0), 100, 4);
  std::memset(i420.GetMap(2).GetLine(1), 200, 4);
  EXPECT_EQ(image_line(i420, 0),
            yuv_line(grey, std::vector<unsigned char>(8, 20), std::vector<unsigned char>(8, 100)));
  EXPECT_EQ(image_line(i420, 2),
            yuv_line(grey, std::vector<unsigned char>(8, 60), std::vector<unsigned char>(8, 150)));
}

// Images of one to four lines under every vertical siting flag: the chroma line indices stay inside
// their plane (the sanitizers watch the reads) and every line converts.
TEST(MultiFormatImage, TinyImagesKeepChromaLinesInsideThePlane) {
  for (unsigned height = 1; height <= 4; ++height) {
    // The last value sets all the other flags at once. Heights 1 and 2 have one chroma line and
    // heights 3 and 4 have two, so a blend that wants the next line, or the next one of the same
    // field, often finds none.
    for (unsigned flags : {0x00u, 0x0Cu, 0x10u, 0x20u, 0x40u, 0x7Cu}) {
      MFI image;
      image.Resize(3, height, MFI::Yuv420Planar, MFI::PadNone);
      image.SetFlags(flags);
      fill_planes(image, {30, 90});
      for (unsigned line = 0; line < height; ++line) {
        unsigned pixels[3];
        EXPECT_EQ(image.GetRGB32Line(pixels, line, 3), 0) << height << " lines, flags " << flags;
      }
    }
  }
}

}  // namespace
