// A sheet of every primitive against its committed picture, drawn whole and in clip regions, and
// random primitives that must stay inside their target.
//
// The reference tests/data/viewer/draw2d-sheet.png is written only when CAMSOLV_UPDATE_REFERENCE
// is set; look at the new picture before committing it. A mismatch writes the sheet and a
// difference picture into the test output folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"
#include "codec/Simgfd.h"
#include "image/ImageCache.h"
#include "image/RadialDistortion.h"
#include "image/SequenceFiles.h"
#include "viewer/Draw2D.h"
#include "viewer/Draw2DCanvas.h"

namespace {

using draw2d_test::Canvas;
using uic::Draw2D;

// The height is two bands of 32 rows, one for each zoom, and draw_sheet reaches the lower one with
// its offset 32 * half. The committed picture must have exactly this size, since decode returns
// nothing for another one, and the regions of the clip test add up to it.
constexpr int kWidth = 96, kHeight = 64;
const char* const kReference = CAMSOLV_TEST_DATA "/viewer/draw2d-sheet.png";

// The top byte is alpha: 0xFF covers the old pixel fully, 0x80 lets about half of it through, so
// an area painted twice by mistake shows in the translucent copy.
constexpr unsigned long kOpaque = 0xFFE0C040, kTranslucent = 0x8040A0FF;

// The primitives twice, at zoom 1 in the upper half and at zoom 2 in the lower half, once opaque
// and once translucent; positions on a 1/64 grid; some of them cut by the sheet's edges.
void draw_sheet(Draw2D& d, ImageCache& frame) {
  // Clearing first gives the translucent shapes a known colour to blend with. The clip test draws
  // this sheet four times into one buffer, so Clear too has to stay inside the current region, or
  // it would wipe the regions finished before.
  d.Clear(0xFF283038);
  d.SetTransformOPC(1, 1, 80, 46);
  d.DrawCImage(frame, 0, 0);  // a 12 x 10 frame, cut by the right edge
  for (int half = 0; half < 2; ++half) {
    const double z = half + 1;
    d.SetTransformOPC(z, z, 0, 32 * half);
    // Dividing by the zoom cancels the transform's factor: at zoom 2, at(33.5) is 16.75, which the
    // transform doubles to 33.5 again, so both halves share one layout. Line widths, circle radii
    // and cross arms are passed without it, as the same numbers at both zooms.
    auto at = [&](double v) { return v / z; };  // zoom-1 layout positions in image units
    for (int t = 0; t < 2; ++t) {
      const unsigned long c = t ? kTranslucent : kOpaque;
      // 1.515625 is 97/64, so the second copy stays on the 1/64 grid but meets the pixels at
      // another fraction than the first.
      const double o = t * 1.515625;  // shifts the second copy
      d.DrawLine(at(1.25 + o), at(2.5 + 6 * t), at(15.75 + o), at(12.125 - 7 * t), 1.5 + t * 0.75,
                 c);
      d.DrawLine(at(2 + o), at(14.25 + o), at(12.5 + o), at(14.25 + o), 1 + t, c);
      d.DrawLine(at(17.5 + o), at(1 + o), at(17.5 + o), at(12.75), 1.25, c);
      const double track[] = {at(20.25),  at(3 + 8 * t),   at(23.5),  at(1.75 + 8 * t),
                              at(27.125), at(6.5 + 8 * t), at(26.25), at(4.5 + 8 * t),
                              at(30.75),  at(7.25 + 8 * t)};
      // The two flags swap their values between the copies, so each of them is drawn once set and
      // once clear.
      d.DrawLines(track, 5, t == 1, 1.5, c, t == 0);
      d.FillRectangle(at(33.3 + o), at(1.6 + 6 * t), at(6.5), at(4.25), c);
      d.DrawCircle(at(46.5 + 2 * o), at(7.25), 3.5 + t, 1.5, c);
      d.FillCircle(at(55.125 + 4 * t), at(4.75 + 5 * t), 3.25 + t * 1.5, c);
      d.GetFunctions().FillEllipsis(d.GetParameters(), at(65.5 + 3 * t), at(6.25 + 2 * t), at(5.5),
                                    at(2.5 + t), c);
      // The five corners are visited in star order, so the edges cross and the middle depends on
      // the even-odd rule, which leaves it empty.
      const double star[] = {at(76 + 8 * t),    at(1),   at(80.5 + 8 * t), at(13),
                             at(71.5 + 8 * t),  at(5.5), at(81.5 + 8 * t), at(5.75),
                             at(72.25 + 8 * t), at(12.5)};
      d.FillPoly(star, 5, c);
      d.DrawCross(at(90.5), at(3.5 + 7 * t), 3.5, 2.75 - t, 1 + 0.5 * t, c);
      // The unit is 3 for the opaque copy and 0 for the translucent one, while the pattern stays
      // the same, so both kinds of unit are in the picture.
      d.DrawFrame(at(36.5 + 2 * t), at(14.5 - t), at(60.5 - 3 * t), at(29.5 - 5 * t), 1 + 1.25 * t,
                  c, 3 * (1 - t), 0x5555);
    }
    // The selection frame: white and black dashes.
    d.DrawFrame(at(-4.5), at(17.5), at(31.5), at(30.5), 1, 0xFFFFFFFF, 3, 0x5555);
    // 0xAAAA has exactly the bits that 0x5555 lacks, so the black dashes fall into the gaps of the
    // white ones. Changing one pattern alone would make them overlap or leave holes.
    d.DrawFrame(at(-4.5), at(17.5), at(31.5), at(30.5), 1, 0xFF000000, 3, 0xAAAA);
    // The frame measures only 3.25 by 2.5 pixels, less than its line width of 6, so no hole is
    // left inside.
    d.DrawFrame(at(86.25), at(20.75), at(89.5), at(23.25), 6, kTranslucent, 3, 0x5555);  // filled
    d.PrintText(at(-5.0), at(16.25), "Ag7", kOpaque);
    // The static SW_ functions learn target, transform and font only from the parameters passed
    // in, so the copy is taken after the transform of this half is set. Changing the font in the
    // copy leaves the font of d as it was for PrintText in the next half.
    Draw2D::t_d2dpar small = d.GetParameters();
    small.font = 1;
    Draw2D::SW_PrintText(small, at(63.5), at(15.75), "x=4", 3, kTranslucent);
    Draw2D::SW_PrintText(small, at(61.25), at(23.5), "Wy", 2, kOpaque);
    // Twelve pixels in 3 rows of 4, drawn into an area of 8 x 6 pixels, so the image is enlarged
    // twofold in both directions, from a position that is not on a pixel border.
    const unsigned picture[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x000000,
                                0xFFFF00, 0x00FFFF, 0xFF00FF, 0x404040, 0xC0C0C0, 0x102030};
    Draw2D::SW_DrawImage(d.GetParameters(), at(75.25), at(17.5), at(8), at(6), picture, 4, 4, 3, 0);
  }
}

using Pixels = std::vector<uint32_t>;

// Rows follow each other without padding, because encode_png and decode find row y at offset y *
// w.
Pixels sheet_pixels(const Canvas& c) {
  Pixels p;
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) p.push_back(c.At(x, y));
  return p;
}

// Returns an empty vector when opening, a row or closing fails, and the caller checks for that.
// The bytes are handed out only after img_close has succeeded, as a PNG is not complete before its
// end is written.
std::vector<unsigned char> encode_png(const Pixels& p, int w, int h) {
  std::vector<unsigned char> bytes;
  auto s = std::make_unique<Simgfd>();
  if (img_open_write_memory(s.get(), &bytes, kImgWritePng, w, h, 24) != 0) return {};
  for (int y = 0; y < h; ++y)
    if (img_write_rgb32_line(p.data() + y * w, s.get()) != 0) return {};
  if (img_close(s.get()) != 0) return {};
  return bytes;
}

// Gives an empty result if the file cannot be opened, has another size or breaks off in a row, so
// a caller never sees half a picture. Once the file is open, each path runs through img_close.
Pixels decode(const std::string& path, int w, int h) {
  auto s = std::make_unique<Simgfd>();
  if (img_open_read(s.get(), path.c_str()) != 0) return {};
  Pixels p;
  if (int(s->width) == w && int(s->height) == h) {
    p.resize(static_cast<size_t>(w) * h);
    // Clearing p on a failed row also ends the loop through its condition; going on would compute
    // row addresses in an empty vector.
    for (int y = 0; y < h && !p.empty(); ++y)
      if (img_read_rgb32_line(reinterpret_cast<unsigned char*>(p.data() + y * w), s.get()) != 0)
        p.clear();
  }
  img_close(s.get());
  return p;
}

// A missing file yields an empty vector instead of an error, so it simply compares unequal to the
// encoded sheet and the test goes on to its failure report.
std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

class Draw2DSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 12 x 10 frame of colour ramps.
    auto ramp = [](unsigned, unsigned x, unsigned y) {
      // The factors keep each ramp within its byte: the last pixel (11, 9) has red 11 * 20 = 220
      // and green 9 * 25 = 225. From 14 columns or 12 rows on, a ramp would spill into the next
      // byte.
      return (x * 20) << 16 | (y * 25) << 8 | 0x60;
    };
    // A fatal failure in SetUp keeps gtest from running the test body, so no sheet is drawn from a
    // frame that did not load.
    ASSERT_EQ(m_frame.SetImageList(m_folder.WriteSequence("s", 1, 12, 10, ramp), -1, -1), 0);
  }
  // Draws the sheet without a clip region on a fresh canvas; both tests of this fixture take the
  // result as the picture to compare.
  Canvas Whole() {
    Canvas c(kWidth, kHeight, 0);
    Draw2D d;
    d.SetSWBuffer(c.View());
    draw_sheet(d, m_frame);
    return c;
  }
  // Members are destroyed in reverse order, so the cache goes before the folder whose files it was
  // loaded from. Keep this order.
  sequence_files::Folder m_folder;
  ImageCache m_frame;
};

TEST_F(Draw2DSheet, MatchesTheReferencePicture) {
  const Canvas sheet = Whole();
  ASSERT_TRUE(sheet.GuardIntact());
  const std::vector<unsigned char> png = encode_png(sheet_pixels(sheet), kWidth, kHeight);
  ASSERT_FALSE(png.empty());
  // The variable only has to exist, its value is not read. Skipping leaves the test here, so an
  // update run is reported as skipped and not as a successful comparison.
  if (std::getenv("CAMSOLV_UPDATE_REFERENCE")) {
    std::filesystem::create_directories(std::filesystem::path(kReference).parent_path());
    ASSERT_EQ(img_write_file(kReference, png.data(), png.size()), 0);
    GTEST_SKIP() << "wrote " << kReference << ": look at it before committing it";
  }
  // The files are compared byte for byte, so a change in the PNG encoder fails the test as well;
  // the message then reports 0 differing pixels.
  if (read_file(kReference) == png) return;

  // Keep the evidence: the sheet, and the differing pixels (white where all bytes agree).
  const std::string out = CAMSOLV_VIEWER_TEST_OUTPUT;
  std::filesystem::create_directories(out);
  img_write_file((out + "/draw2d-sheet.png").c_str(), png.data(), png.size());
  const Pixels actual = sheet_pixels(sheet), reference = decode(kReference, kWidth, kHeight);
  int differing = 0;
  if (!reference.empty()) {
    Pixels diff(actual.size());
    for (size_t i = 0; i < diff.size(); ++i) {
      uint32_t d = 0;
      for (int s = 0; s < 24; s += 8) {
        const int delta = std::abs(int(actual[i] >> s & 255) - int(reference[i] >> s & 255));
        // Each step of difference darkens the channel by 32, so faint deviations become visible: a
        // delta of 1 gives 223, 7 gives 31, and 8 or more is capped at black.
        d |= uint32_t(255 - std::min(255, delta * 32)) << s;
      }
      diff[i] = d;
      // The comparison adds 0 or 1 for a pixel, and the mask leaves the alpha byte out of the
      // count.
      differing += (actual[i] & 0xFFFFFF) != (reference[i] & 0xFFFFFF);
    }
    const std::vector<unsigned char> diff_png = encode_png(diff, kWidth, kHeight);
    img_write_file((out + "/draw2d-sheet-diff.png").c_str(), diff_png.data(), diff_png.size());
  }
  // Without a readable reference the count stays 0, so the message also prints whether the
  // reference was empty, to tell this case from equal pixels.
  FAIL() << "the sheet differs from " << kReference << " in " << differing
         << " pixels (no reference picture: " << reference.empty() << "); see " << out;
}

TEST_F(Draw2DSheet, ClipRegionsRepeatTheWholeSheet) {
  // Four regions, one reaching past the buffer; the transform stays in buffer pixels.
  const Canvas whole = Whole();
  Canvas tiled(kWidth, kHeight, 0);
  Draw2D d;
  // Position and size of four tiles that meet at column 37 and row 29: 37 + 59 = 96 and 29 + 35 =
  // 64. The last one would end at column 117 and row 119 and must be cut to the buffer.
  for (const RectangleArea& area : {RectangleArea(0, 0, 37, 29), RectangleArea(37, 0, 59, 29),
                                    RectangleArea(0, 29, 37, 35), RectangleArea(37, 29, 80, 90)}) {
    d.SetSWBuffer(tiled.View(), area);
    // The complete sheet is drawn for each region. A pixel written outside the region would blend
    // a translucent colour twice or overwrite a finished tile, and the comparison below would show
    // it.
    draw_sheet(d, m_frame);
  }
  ASSERT_TRUE(tiled.GuardIntact());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(tiled.At(x, y), whole.At(x, y)) << x << "," << y;
}

TEST(Draw2DRegions, RandomPrimitivesInRegionsRepeatTheWholeDrawing) {
  // Positions on the 1/64 grid, so the region's integer shift is exact in every sum; each
  // primitive is drawn whole and then region by region, with the region's edge anywhere in it.
  std::mt19937 random(63);
  auto grid = [&](double lo, double hi) {
    return std::round(std::uniform_real_distribution<double>(lo, hi)(random) * 64) / 64;
  };
  const double zooms[] = {0.5, 1, 2};
  for (int i = 0; i < 3000; ++i) {
    const double zoom = zooms[random() % 3], ox = grid(-4, 4), oy = grid(-4, 4);
    const double x0 = grid(-10, 50), y0 = grid(-10, 40), x1 = grid(-10, 50), y1 = grid(-10, 40);
    const double width = grid(0.25, 7), radius = grid(0.5, 12);
    // Half of the cases are opaque and half have alpha 0x9F, so both ways of writing a pixel are
    // compared.
    const unsigned long colour =
        (random() % 2 ? 0xFF000000ul : 0x9F000000ul) | (random() & 0xFFFFFF);
    const long unit = long(random() % 4), pattern = long(random() & 0xFFFF);
    // Three to seven points with two coordinates each, so polygons and line strips may cross
    // themselves.
    std::vector<double> points(2 * (3 + random() % 5));
    for (size_t k = 0; k < points.size(); k += 2) {
      points[k] = grid(-10, 50);
      points[k + 1] = grid(-10, 40);
    }
    const int kind = int(random() % 10);
    // All random values are drawn before this lambda, and it takes none itself. The whole drawing
    // and the four regions therefore get the same primitive; a random call in here would give each
    // of them another one.
    auto draw = [&](Draw2D& d) {
      d.SetTransformOPC(zoom, zoom, ox, oy);
      switch (kind) {
        case 0:
          d.DrawLine(x0, y0, x1, y1, width, colour);
          break;
        case 1:
          d.DrawLines(points.data(), long(points.size() / 2), true, width, colour, true);
          break;
        case 2:
          d.DrawFrame(x0, y0, x1, y1, width, colour, unit, pattern);
          break;
        case 3:
          d.FillRectangle(x0, y0, x1 - x0, y1 - y0, colour);
          break;
        case 4:
          d.DrawCircle(x0, y0, radius, width, colour);
          break;
        case 5:
          d.FillCircle(x0, y0, radius, colour);
          break;
        case 6:
          d.GetFunctions().FillEllipsis(d.GetParameters(), x0, y0, radius, radius / 2, colour);
          break;
        case 7:
          d.FillPoly(points.data(), long(points.size() / 2), colour);
          break;
        case 8:
          d.PrintText(x0, y0, "Fg|", colour);
          break;
        default:
          d.DrawCross(x0, y0, radius, radius / 2, width, colour);
          break;
      }
    };
    Canvas whole(48, 40, 0x40404040), tiled(48, 40, 0x40404040);
    Draw2D a, b;
    a.SetSWBuffer(whole.View());
    draw(a);
    // The split lies in 1 to 47 and 1 to 39, so none of the four regions is empty, and together
    // they cover the 48 x 40 canvas without gap or overlap.
    const int cx = int(random() % 47) + 1, cy = int(random() % 39) + 1;
    for (const RectangleArea& area :
         {RectangleArea(0, 0, cx, cy), RectangleArea(cx, 0, 48 - cx, cy),
          RectangleArea(0, cy, cx, 40 - cy), RectangleArea(cx, cy, 48 - cx, 40 - cy)}) {
      b.SetSWBuffer(tiled.View(), area);
      draw(b);
    }
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x)
        ASSERT_EQ(tiled.At(x, y), whole.At(x, y)) << "case " << i << " kind " << kind << " split "
                                                  << cx << "," << cy << " at " << x << "," << y;
  }
}

// Values that break careless conversions: far off, huge, infinite and not a number.
double wild(std::mt19937& random, double lo, double hi) {
  static const double extremes[] = {-1e300,
                                    1e300,
                                    -1e12,
                                    1e12,
                                    -3e9,
                                    3e9,
                                    -40000,
                                    40000,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    0.0,
                                    -0.0};
  std::uniform_real_distribution<double> u(lo, hi);
  if (random() % 6 == 0) return extremes[random() % std::size(extremes)];
  return u(random);
}

TEST(Draw2DRobustness, RandomPrimitivesStayInTheirTarget) {
  std::mt19937 random(2024);
  // One canvas takes all 20000 calls, as only its guard is checked and not the picture.
  Canvas canvas(37, 29, 0x20406080, 6);
  Draw2D d;
  std::vector<double> points;
  const unsigned picture[] = {1, 2, 3, 4, 5, 6};
  const RadialDistortionCoefficients k(0.2, 0.05, 0, 0);
  for (int i = 0; i < 20000; ++i) {
    // Region, transform and distortion stay for 50 calls. The origin runs from -10 to 39 and the
    // size starts at 0, so a region may be empty, hang over an edge of the 37 x 29 canvas or lie
    // wholly outside it.
    if (i % 50 == 0) {
      d.SetSWBuffer(canvas.View(), RectangleArea(int(random() % 50) - 10, int(random() % 40) - 10,
                                                 random() % 60, random() % 50));
      const double scales[] = {1, 2, 0.5, -1, 1e-9, 1e9, 3.7};
      d.SetTransform(scales[random() % 7], scales[random() % 7], wild(random, -20, 20),
                     wild(random, -20, 20));
      d.SetRadialDistortionParameters(wild(random, 0, 40), 15, 0.03, 0.03, k, RD_Factor_Poly5);
      d.SetRadialDistortion(random() % 3 == 0);
    }
    auto r = [&] { return wild(random, -15, 55); };
    auto size = [&] { return wild(random, -3, 12); };
    const unsigned long c = random() | (random() % 2 ? 0xFF000000ul : 0);
    switch (random() % 13) {
      case 0:
        d.DrawLine(r(), r(), r(), r(), size(), c);
        break;
      case 1: {
        // The shared coordinate is drawn once and used for both ends, because two separate random
        // values would hardly ever give an exactly horizontal or vertical line.
        const double x = r(), y = r();
        d.DrawLine(x, y, r(), y, size(), c);  // horizontal
        d.DrawLine(x, y, x, r(), size(), c);  // vertical
        break;
      }
      case 2:
      case 3: {
        // Counts from 0 to 11 include the degenerate ones. The spare pair of coordinates keeps the
        // vector filled at n = 0, so the call still gets a valid pointer.
        const long n = random() % 12;
        points.resize(2 * n + 2);
        for (double& p : points) p = r();
        if (random() % 2)
          d.DrawLines(points.data(), n, random() % 2, size(), c, random() % 2);
        else
          d.FillPoly(points.data(), n, c);
        break;
      }
      case 4:
        d.DrawFrame(r(), r(), r(), r(), size(), c, long(random() % 7) - 1, random());
        break;
      case 5:
        d.FillRectangle(r(), r(), size() * 3, size() * 3, c);
        break;
      case 6:
        d.DrawCircle(r(), r(), size(), size(), c);
        break;
      case 7:
        d.FillCircle(r(), r(), size(), c);
        break;
      case 8:
        d.GetFunctions().FillEllipsis(d.GetParameters(), r(), r(), size(), size(), c);
        break;
      case 9:
        d.PrintText(r(), r(), "Wide text, clipped?", c);
        break;
      case 10:
        d.DrawCross(r(), r(), size(), size(), size(), c);
        break;
      case 11:
        Draw2D::SW_DrawImage(d.GetParameters(), r(), r(), size() * 4, size() * 4, picture, 3, 3, 2,
                             random() % 2 ? c : 0);
        break;
      default:
        d.Clear(c);
        break;
    }
    // Checked after each call and fatal, so the reported index names the first call that wrote
    // outside.
    ASSERT_TRUE(canvas.GuardIntact()) << "call " << i;
  }
}

}  // namespace
