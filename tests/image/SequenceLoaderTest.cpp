/*
 * Checks where SequenceLoader puts a stored frame's pixels in caller-supplied targets: whole
 * frames, line fields at half height, full height or half width, and frames reduced by a scaler.
 * Tests that read files write small PPMs into a Folder of their own, load them into a Target and
 * work out which stored point each target point should show. Options such as the scaler and the
 * clearing of unwritten pixels are set before the load they affect. A load returns 0 on success
 * and a negative code on failure, while Init returns 1 on success and 0 on failure.
 */
#include "image/SequenceLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SequenceFiles.h"
#include "image/DummySequenceLoader.h"
#include "image/ImageScaler.h"

namespace {

using sequence_files::coded_pixel;
using sequence_files::Folder;

// The top byte is nonzero, while coded_pixel leaves it zero, so an untouched element cannot pass
// for a loaded pixel or for a cleared one.
constexpr unsigned kSentinel = 0xDEADBEEFu;

// A target map over its own pixels, pre-filled with a sentinel, with padded lines.
struct Target {
  Target(unsigned w, unsigned h)
      : pixels((w + 3) * h, kSentinel), map(pixels.data(), w + 3, w, h) {}
  unsigned At(unsigned x, unsigned y) const { return map.GetElementQ(x, y); }
  // Copies the visible width and leaves out the three padding elements, so the result compares
  // directly with an expected line of w pixels.
  std::vector<unsigned> Line(unsigned y) const {
    return std::vector<unsigned>(map.GetLine(static_cast<int>(y)),
                                 map.GetLine(static_cast<int>(y)) + map.GetWidth());
  }
  // Must stay declared before map: members are initialised in declaration order, and map is built
  // on pixels.data().
  std::vector<unsigned> pixels;
  ArrayMap<unsigned int> map;
};

// Source line y of the coded test frame, reversed on request.
std::vector<unsigned> coded_line(unsigned w, unsigned y, bool reversed = false) {
  std::vector<unsigned> line(w);
  // With w = 4 and reversed set, the green bytes run 3, 2, 1, 0 while blue stays y.
  for (unsigned x = 0; x < w; ++x) line[x] = coded_pixel(0, reversed ? w - 1 - x : x, y);
  return line;
}

// Per-byte mean rounded up, the plain way.
unsigned byte_mean(unsigned a, unsigned b) {
  unsigned out = 0;
  // Each byte is summed apart from its neighbours, so nothing carries across: 1 and 2 give (1 + 2
  // + 1) / 2 = 2, and 255 with 255 gives 511 / 2 = 255, which still fits.
  for (int shift = 0; shift < 32; shift += 8)
    out |= ((((a >> shift) & 0xFFu) + ((b >> shift) & 0xFFu) + 1) / 2) << shift;
  return out;
}

TEST(SequenceLoader, EffectiveOrientationFollowsOverrideAndMirror) {
  // Override 0 takes the file's orientation, which is 1 before any file was read. The mirror
  // swaps each code with the one shown mirrored left-right.
  const unsigned plain[9] = {1, 1, 2, 3, 4, 5, 6, 7, 8};
  // Indexed by the override like the table above, so entry 0 is the mirrored form of orientation
  // 1, which is 2.
  const unsigned mirrored[9] = {2, 2, 1, 4, 3, 6, 5, 8, 7};
  for (unsigned o = 0; o <= 8; ++o) {
    EXPECT_EQ(SequenceLoader(static_cast<unsigned char>(o), false).GetOrientation(), plain[o])
        << "override " << o;
    EXPECT_EQ(SequenceLoader(static_cast<unsigned char>(o), true).GetOrientation(), mirrored[o])
        << "override " << o;
  }
}

TEST(SequenceLoader, ProgressiveFrameFollowsOrientation) {
  Folder folder;
  // A frame larger than the target fills it with its top-left block.
  const std::string paths[] = {folder.WritePpm("p.ppm", 3, 4, coded_pixel),
                               folder.WritePpm("big.ppm", 5, 6, coded_pixel)};
  for (const std::string& path : paths) {
    for (unsigned o = 1; o <= 4; ++o) {
      SequenceLoader loader(static_cast<unsigned char>(o), false);
      Target t(3, 4);
      ASSERT_EQ(loader.LoadImage32p(t.map, path.c_str()), 0);
      // Codes 2 and 3 reverse x, 3 and 4 reverse y, so code 3 is a half turn. For the 5 x 6 file
      // the reversal stays within the 3 x 4 block: under code 2, target x = 0 shows stored x = 2,
      // not 4.
      const bool mirror = o == 2 || o == 3;
      const bool flip = o == 3 || o == 4;
      for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 3; ++x)
          EXPECT_EQ(t.At(x, y), coded_pixel(0, mirror ? 2 - x : x, flip ? 3 - y : y))
              << path << " orientation " << o;
    }
  }
}

TEST(SequenceLoader, OverrideOfCodesFiveToEightTurnsTheFrame) {
  Folder folder;
  const std::string path = folder.WritePpm("p.ppm", 3, 4, coded_pixel);  // stored 3 x 4
  // Stored point of shown point (x, y) of the 4 x 3 frame: 5 transposed, 6 turned a quarter
  // clockwise, 7 transposed across the other diagonal, 8 turned a quarter counter-clockwise.
  struct Stored {
    unsigned x, y;
  };
  // The constants are the last stored column, 2, and the last stored row, 3. For code 6 the shown
  // corner (0, 0) comes from stored (0, 3), the bottom left, as a clockwise quarter turn requires.
  auto stored_of = [](unsigned code, unsigned x, unsigned y) {
    switch (code) {
      case 5:
        return Stored{y, x};
      case 6:
        return Stored{y, 3 - x};
      case 7:
        return Stored{2 - y, 3 - x};
      default:
        return Stored{2 - y, x};
    }
  };
  for (unsigned code = 5; code <= 8; ++code) {
    for (const bool mirror : {false, true}) {
      SequenceLoader loader(static_cast<unsigned char>(code), mirror);
      unsigned w = 0, h = 0;
      ASSERT_EQ(loader.Init(w, h, path.c_str()), 1);
      // Width and height are reported as shown, so the stored 3 x 4 comes back as 4 x 3, and the
      // target below is sized to match.
      EXPECT_EQ(w, 4u) << "code " << code;
      EXPECT_EQ(h, 3u) << "code " << code;
      Target t(4, 3);
      ASSERT_EQ(loader.LoadImage32p(t.map, path.c_str()), 0);
      EXPECT_EQ(loader.GetDecodedWidth(), 4u);
      EXPECT_EQ(loader.GetDecodedHeight(), 3u);
      for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 4; ++x) {
          // The mirror acts on the frame as shown, so x is reversed over the shown width of 4
          // before the turn is undone. Code 6 mirrored at (0, 0) looks up shown (3, 0), which is
          // stored (0, 0).
          const Stored s = stored_of(code, mirror ? 3 - x : x, y);
          EXPECT_EQ(t.At(x, y), coded_pixel(0, s.x, s.y))
              << "code " << code << " mirror " << mirror << " at " << x << "," << y;
        }
    }
  }
}

TEST(SequenceLoader, TargetLargerThanFrameKeepsOrClearsTheRest) {
  Folder folder;
  const std::string path = folder.WritePpm("p.ppm", 3, 4, coded_pixel);
  struct Case {
    unsigned orientation;
    bool clear;
  };
  for (const Case c : {Case{1, false}, Case{3, false}, Case{1, true}, Case{3, true}}) {
    SequenceLoader loader(static_cast<unsigned char>(c.orientation), false);
    loader.SetClearUnwritten(c.clear);
    Target t(5, 6);
    ASSERT_EQ(loader.LoadImage32p(t.map, path.c_str()), 0);
    const bool flip = c.orientation == 3;
    for (unsigned y = 0; y < 6; ++y) {
      for (unsigned x = 0; x < 5; ++x) {
        // The turned frame still sits in the top-left 3 x 4 corner: under orientation 3, target
        // (0, 0) shows stored (2, 3). The remaining columns and lines keep the sentinel, or become
        // 0 when clearing is on.
        const unsigned expected = x < 3 && y < 4
                                      ? coded_pixel(0, flip ? 2 - x : x, flip ? 3 - y : y)
                                  : c.clear ? 0u
                                            : kSentinel;
        EXPECT_EQ(t.At(x, y), expected)
            << "orientation " << c.orientation << " clear " << c.clear << " at " << x << "," << y;
      }
    }
  }
}

TEST(SequenceLoader, FieldsAtHalfHeight) {
  Folder folder;
  const std::string path = folder.WritePpm("f.ppm", 4, 3, coded_pixel);
  {
    SequenceLoader loader(1, false);
    Target a(4, 1), b(4, 1);
    ASSERT_EQ(loader.LoadImage32i(&a.map, &b.map, path.c_str()), 0);
    EXPECT_EQ(a.Line(0), coded_line(4, 0));
    EXPECT_EQ(b.Line(0), coded_line(4, 1));
  }
  {
    // Turned by 180 degrees, the picture's lines 0 and 1 are the stored lines 2 and 1: the fields
    // are those of the picture as shown, whatever the parity of the height.
    SequenceLoader loader(3, false);
    Target a(4, 1), b(4, 1);
    ASSERT_EQ(loader.LoadImage32i(&a.map, &b.map, path.c_str()), 0);
    EXPECT_EQ(a.Line(0), coded_line(4, 2, true));
    EXPECT_EQ(b.Line(0), coded_line(4, 1, true));
  }
  {
    // One target only: the odd field of a taller frame, top line first.
    const std::string tall = folder.WritePpm("t.ppm", 2, 6, coded_pixel);
    SequenceLoader loader(1, false);
    Target b(2, 3);
    ASSERT_EQ(loader.LoadImage32i(nullptr, &b.map, tall.c_str()), 0);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(b.Line(i), coded_line(2, 2 * i + 1));
  }
}

TEST(SequenceLoader, FieldsInterpolatedToFullHeight) {
  Folder folder;
  // Lines far apart in every byte, with odd differences, so that the rounding shows.
  const auto pixel = [](unsigned, unsigned x, unsigned y) { return (0x3Bu * y + x) * 0x010101u; };
  const std::string path = folder.WritePpm("i.ppm", 2, 4, pixel);
  std::vector<unsigned> s[4];
  for (unsigned y = 0; y < 4; ++y) s[y] = {pixel(0, 0, y), pixel(0, 1, y)};
  const auto mean = [](const std::vector<unsigned>& p, const std::vector<unsigned>& q) {
    return std::vector<unsigned>{byte_mean(p[0], q[0]), byte_mean(p[1], q[1])};
  };

  SequenceLoader loader(1, false);
  Target a(2, 4), b(2, 4);
  ASSERT_EQ(loader.LoadImage32i_itp(&a.map, &b.map, path.c_str()), 0);
  // Each field keeps its own lines in place and fills the gaps with the mean of its neighbours,
  // repeating the nearest line where one neighbour is absent. At x = 0 the stored bytes are 0, 59,
  // 118, 177, so A holds 0, 59, 118, 118 and B holds 59, 59, 118, 177.
  const std::vector<unsigned> want_a[4] = {s[0], mean(s[0], s[2]), s[2], s[2]};
  const std::vector<unsigned> want_b[4] = {s[1], s[1], mean(s[1], s[3]), s[3]};
  for (unsigned y = 0; y < 4; ++y) {
    EXPECT_EQ(a.Line(y), want_a[y]) << "A line " << y;
    EXPECT_EQ(b.Line(y), want_b[y]) << "B line " << y;
  }

  // Turned by 180 degrees: the fields change targets and both fill from the bottom up, mirrored.
  SequenceLoader turned(3, false);
  Target ta(2, 4), tb(2, 4);
  ASSERT_EQ(turned.LoadImage32i_itp(&ta.map, &tb.map, path.c_str()), 0);
  for (unsigned y = 0; y < 4; ++y) {
    const std::vector<unsigned>& even = want_a[3 - y];
    const std::vector<unsigned>& odd = want_b[3 - y];
    EXPECT_EQ(tb.Line(y), (std::vector<unsigned>{even[1], even[0]})) << "B line " << y;
    EXPECT_EQ(ta.Line(y), (std::vector<unsigned>{odd[1], odd[0]})) << "A line " << y;
  }
}

TEST(SequenceLoader, OddHeightInterpolationLeavesTheLastLineUnlessCleared) {
  Folder folder;
  const std::string path = folder.WritePpm("o.ppm", 2, 5, coded_pixel);
  for (bool clear : {false, true}) {
    SequenceLoader loader(1, false);
    loader.SetClearUnwritten(clear);
    Target a(2, 5);
    ASSERT_EQ(loader.LoadImage32i_itp(&a.map, nullptr, path.c_str()), 0);
    EXPECT_EQ(a.Line(3), coded_line(2, 2));
    EXPECT_EQ(a.At(0, 4), clear ? 0u : kSentinel) << "clear " << clear;
  }
}

TEST(SequenceLoader, FieldsAtHalfWidth) {
  Folder folder;
  const std::string path = folder.WritePpm("h.ppm", 4, 4, coded_pixel);
  for (unsigned o : {1u, 2u}) {
    SequenceLoader loader(static_cast<unsigned char>(o), false);
    Target a(2, 2), b(2, 2);
    ASSERT_EQ(loader.LoadImage32h(&a.map, &b.map, path.c_str()), 0);
    for (unsigned i = 0; i < 2; ++i) {
      for (unsigned x = 0; x < 2; ++x) {
        // Reversal swaps whole pairs: under orientation 2, target x = 0 averages stored columns 2
        // and 3. The order inside a pair does not matter to a mean.
        const unsigned sx = o == 2 ? 1 - x : x;
        EXPECT_EQ(a.At(x, i),
                  byte_mean(coded_pixel(0, 2 * sx, 2 * i), coded_pixel(0, 2 * sx + 1, 2 * i)));
        EXPECT_EQ(b.At(x, i), byte_mean(coded_pixel(0, 2 * sx, 2 * i + 1),
                                        coded_pixel(0, 2 * sx + 1, 2 * i + 1)));
      }
    }
  }
}

TEST(SequenceLoader, LineMeansRoundUpPerByte) {
  unsigned out[2];
  const unsigned blue_1_2[2] = {1, 2};
  // The count is in output pixels, so 1 consumes two input pixels.
  SequenceLoader::Downsample2Line(out, blue_1_2, 1, false);
  EXPECT_EQ(out[0], 2u);
  const unsigned blue_255_0[2] = {255, 0};
  SequenceLoader::Downsample2Line(out, blue_255_0, 1, false);
  EXPECT_EQ(out[0], 128u);
  const unsigned four[4] = {0x01020304u, 0xFF00FF00u, 0x80808080u, 0x7F7F7F7Fu};
  // Reversed output puts the first input pair last: out[1] is 0x80018102, from the first two
  // values, and out[0] is 0x80808080.
  SequenceLoader::Downsample2Line(out, four, 2, true);
  EXPECT_EQ(out[1], byte_mean(four[0], four[1]));
  EXPECT_EQ(out[0], byte_mean(four[2], four[3]));

  // The pairs cover sums that need nine bits, equal bytes and neighbouring bytes that round
  // differently; the third gives 0x01808080. Five elements also leave a remainder after groups of
  // two or four.
  const unsigned a[] = {0u, 0xFFFFFFFFu, 0x01FF7F80u, 0x12345678u, 0xFEFEFEFEu};
  const unsigned b[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0x0000807Fu, 0x87654321u, 0x01010101u};
  unsigned mean[5];
  SequenceLoader::Mean32As4x8(mean, a, b, 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(mean[i], byte_mean(a[i], b[i])) << std::hex << a[i] << " " << b[i];
}

TEST(SequenceLoader, NumberSuffix) {
  struct Case {
    const char* name;
    bool suffix;
  };
  // Accepted names have text before the colon and digits after it, with an optional @ between. An
  // empty name part, a missing digit or a missing colon makes the result false.
  const Case cases[] = {{"a:1", true},   {"a:@7", true}, {"clip.dv:000012", true}, {"a:", false},
                        {"a:x1", false}, {":12", false}, {"123", false},           {"a:@", false},
                        {":@5", false},  {"a1", false}};
  for (const Case& c : cases)
    EXPECT_EQ(SequenceLoader::HasNumberSuffix(c.name), c.suffix) << c.name;
}

TEST(SequenceLoader, UnreadableFramesAndScaledFieldsFail) {
  Folder folder;
  const std::string missing = folder.Path("missing.ppm");
  // The header takes 11 bytes, so 30 bytes leave 19 of the 48 pixel bytes: six whole pixels and
  // one byte. The size can still be read, and the failure comes from the pixel data.
  const std::string cut = folder.WritePpm("cut.ppm", 4, 4, coded_pixel, 0, 30);
  const std::string good = folder.WritePpm("good.ppm", 4, 4, coded_pixel);
  // Receives log messages during the failing loads; its lines are not checked here.
  sequence_files::LogCapture quiet;
  SequenceLoader loader(0, false);
  // Starting at 1 makes the zeros below prove that a failed Init overwrites both values.
  unsigned w = 1, h = 1;
  EXPECT_EQ(loader.Init(w, h, missing.c_str()), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);
  Target t(4, 4);
  for (const std::string& name : {missing, cut}) {
    EXPECT_EQ(loader.LoadImage32p(t.map, name.c_str()), -1) << name;
    EXPECT_EQ(loader.LoadImage32i(&t.map, nullptr, name.c_str()), -1) << name;
    EXPECT_EQ(loader.LoadImage32i_itp(&t.map, nullptr, name.c_str()), -1) << name;
    EXPECT_EQ(loader.LoadImage32h(&t.map, nullptr, name.c_str()), -1) << name;
  }
  // Set after the loop above because the loader keeps it for later loads. The file used next is
  // complete, so -5 comes from combining a scaler with field loading, not from reading.
  loader.SetImageScaler(ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 32, 32, false));
  EXPECT_EQ(loader.LoadImage32i(&t.map, nullptr, good.c_str()), -5);
  EXPECT_EQ(loader.LoadImage32i_itp(&t.map, nullptr, good.c_str()), -5);
  EXPECT_EQ(loader.LoadImage32h(&t.map, nullptr, good.c_str()), -5);
}

TEST(SequenceLoader, InputScalerReducesProgressiveFrames) {
  Folder folder;
  // Upper half one colour, lower half another: the first and last output lines are pure.
  const unsigned top = 0x204060u, bottom = 0xC0A080u;
  const std::string path = folder.WritePpm(
      "s.ppm", 8, 8, [&](unsigned, unsigned, unsigned y) { return y < 4 ? top : bottom; });
  for (unsigned o : {1u, 3u}) {
    SharedPtr<ImageScaler> scaler =
        ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 32, 32, false);
    // The scaler is told the stored size before the load; at 2 to 1 it turns 8 x 8 into 4 x 4.
    scaler->SetSourceImageSize(8, 8);
    SequenceLoader loader(static_cast<unsigned char>(o), false);
    loader.SetImageScaler(scaler);
    loader.SetClearUnwritten(true);
    Target t(6, 5);  // wider and taller than the scaler's 4 x 4
    ASSERT_EQ(loader.LoadImage32p(t.map, path.c_str()), 0);
    for (unsigned x = 0; x < 4; ++x) {
      EXPECT_EQ(t.At(x, 0), o == 1 ? top : bottom) << "orientation " << o;
      EXPECT_EQ(t.At(x, 3), o == 1 ? bottom : top) << "orientation " << o;
    }
    for (unsigned y = 0; y < 5; ++y) EXPECT_EQ(t.At(5, y), 0u);
    for (unsigned x = 0; x < 6; ++x) EXPECT_EQ(t.At(x, 4), 0u);
  }
}

TEST(SequenceLoader, DummyFramesAreConstantGrey) {
  DummySequenceLoader loader(0, false);
  unsigned w = 0, h = 0;
  EXPECT_EQ(loader.Init(w, h, "any.dummy"), 1);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  Target t(640, 480);
  ASSERT_EQ(loader.LoadImage32p(t.map, "any.dummy"), 0);
  // The steps of 479 and 639 visit the first and last line and column, so the four corners are
  // compared.
  for (unsigned y = 0; y < 480; y += 479)
    for (unsigned x = 0; x < 640; x += 639) EXPECT_EQ(t.At(x, y), 0x808080u);
  // Half-width fields are half the frame in both directions, 320 x 240. Averaging equal bytes
  // changes nothing, (128 + 128 + 1) / 2 = 128, so the grey is the same at the last pixel.
  Target field(320, 240);
  ASSERT_EQ(loader.LoadImage32h(&field.map, nullptr, "any.dummy"), 0);
  EXPECT_EQ(field.At(319, 239), 0x808080u);
}

}  // namespace
