// Blending arithmetic, set-up and the colour rules shared by every primitive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "viewer/Draw2D.h"
#include "viewer/Draw2DCanvas.h"
#include "viewer/Draw2DPixels.h"

namespace {

using draw2d_test::Canvas;
using draw2d_test::lowered;
using draw2d_test::ref_mix;
using uic::Draw2D;

// Checks pixel arithmetic, target set-up and colour handling by drawing into small guarded buffers
// and comparing the stored pixels with hand-worked values or with ref_mix. The first tests call
// the arithmetic directly, the next ones cover clip region, transform and overlay state, and the
// last ones run lists of drawing calls on fresh canvases. A drawing object shows nothing until a
// buffer is set, so the list-driven tests call Canvas::Target before they draw. Colours go in with
// alpha 0xFF as opaque but are stored with 255 minus that alpha, so 0xFF3060C0 ends up as
// 0x003060C0.
constexpr unsigned long kOpaque = 0xFF3060C0;

TEST(Draw2DBlend, MixWeightsSumTo32767) {
  struct Case {
    uint32_t a, b, w, expected;
  };
  const Case cases[] = {
      {0x000000FF, 0x12345678, 0, 0x000000FE},      // weight 0 still lowers a
      {0xFFFFFFFF, 0x00000000, 0, 0xFEFEFEFE},      // alpha byte included
      {0x00000000, 0xFFFFFFFF, 65535, 0xFEFEFEFE},  // full weight gives b - 1
      {0x00000000, 0x00C80064, 32768, 0x00640032},  // half of b
      {0x00000001, 0x00000000, 0, 0x00000000},
  };
  // In the half-weight case w / 2 is 16384, so byte 0xC8 gives 200 * 16384 >> 15 = 100, which is
  // 0x64.
  for (const Case& c : cases)
    EXPECT_EQ(uic::draw2d::mix(c.a, c.b, c.w), c.expected) << std::hex << c.a << " " << c.b;
  // The fixed seed repeats the same triples on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    // The weight is masked to 16 bits because ref_mix computes 32767 - w / 2 unsigned, which would
    // wrap for anything above 65535.
    const uint32_t a = random(), b = random(), w = random() & 0xFFFF;
    ASSERT_EQ(uic::draw2d::mix(a, b, w), ref_mix(a, b, w)) << std::hex << a << " " << b << " " << w;
  }
}

TEST(Draw2DBlend, FloorToPixelIndex) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    long expected;
  };
  const long far = 1L << 30;
  // Negative values go one below their truncation, so -2.0 gives -3 and not -2. Huge values stop
  // at 2^30, or at -2^30 - 1 on the negative side, where NaN also lands; the result therefore fits
  // even a 32-bit long.
  const Case cases[] = {{-2.0, -3},         {-0.5, -1},   {2.7, 2},   {0.0, 0},
                        {-1e300, -far - 1}, {1e300, far}, {inf, far}, {nan, -far - 1}};
  for (const Case& c : cases) EXPECT_EQ(uic::draw2d::floor_f2i(c.v), c.expected) << c.v;
}

TEST(Draw2DBlend, FilterOrderIsOneTwoOrFour) {
  // Orders between the supported values round down (3 to 2, 7 to 4), and anything below 1 becomes
  // 1.
  const long cases[][2] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {7, 4}};
  Draw2D d;
  EXPECT_EQ(d.GetParameters().filter_order, 1);
  for (const auto& c : cases) {
    d.SetFilterOrder(c[0]);
    EXPECT_EQ(d.GetParameters().filter_order, c[1]) << c[0];
  }
}

TEST(Draw2DBlend, ClearFillsTheClipRegionOnly) {
  Canvas canvas(16, 12, 0x11111111);
  Draw2D d;
  d.SetSWBuffer(canvas.View(), RectangleArea(3, 2, 9, 20));  // clipped to the buffer's 12 lines
  EXPECT_EQ(d.GetClipRect().GetHeight(), 10u);
  d.Clear(0xFF102030);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool inside = x >= 3 && x < 12 && y >= 2;
      ASSERT_EQ(canvas.At(x, y), inside ? 0x00102030u : 0x11111111u) << x << "," << y;
    }
  EXPECT_TRUE(canvas.GuardIntact());
}

TEST(Draw2DBlend, TransformKeepsItsBufferMeaningAcrossClipRegions) {
  Canvas whole(20, 20), clipped(20, 20);
  Draw2D a, b;
  a.SetSWBuffer(whole.View());
  a.SetTransformOPC(2, 2, 1, -1);
  b.SetTransformOPC(2, 2, 1, -1);  // set before any buffer: still whole-buffer pixels
  b.SetSWBuffer(clipped.View(), RectangleArea(5, 4, 30, 30));
  b.SetSWBuffer(clipped.View(), RectangleArea(-3, 6, 10, 10));
  // The offsets refer to pixel centres, which adds half the zoom: x starts at 2 * 1.25 + 1 + 1 =
  // 4.5 and y at 2 * 2.5 - 1 + 1 = 5.
  for (Draw2D* d : {&a, &b}) d->FillRectangle(1.25, 2.5, 3, 2, 0xFFFFFFFF);
  for (int y = 6; y < 16; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(clipped.At(x, y), whole.At(x, y)) << x << "," << y;
  // Screen rectangle [4.5, 10.5] x [5, 9]: columns 4 to 6 of lines 6 to 8 in the region (line 9
  // is reached with zero coverage, which leaves black black).
  EXPECT_EQ(clipped.Changed(0), 9);
  // Overlay drawing works in buffer pixels and restores the transform afterwards.
  Canvas overlay(20, 20);
  b.SetSWBuffer(overlay.View(), RectangleArea(2, 2, 10, 10));
  b.BeginOverlay();
  // With the zoom of 2 still in force this would cover 2 x 2 pixels from (10, 10), which also lies
  // inside the region, so the checks below tell the two cases apart.
  b.FillRectangle(4, 5, 1, 1, 0xFFFFFFFF);
  b.EndOverlay();
  EXPECT_EQ(overlay.At(4, 5), lowered(0x00FFFFFF));  // a covered edge pixel is mixed at weight 0
  EXPECT_EQ(overlay.Changed(0), 1);
  EXPECT_DOUBLE_EQ(b.GetParameters().scale_x, 2.0);
}

TEST(Draw2DBlend, NothingIsDrawnWithoutATarget) {
  Draw2D d;
  const double pts[] = {0, 0, 10, 0, 10, 10};
  d.Clear(0xFFFFFFFF);
  d.DrawLine(0, 0, 5, 7, 2, 0xFFFFFFFF);
  d.DrawLines(pts, 3, true, 2, 0xFFFFFFFF, true);
  d.DrawFrame(0, 0, 5, 5, 1, 0xFFFFFFFF, 3, 0x5555);
  d.FillRectangle(0, 0, 5, 5, 0xFFFFFFFF);
  d.DrawCircle(3, 3, 2, 1, 0xFFFFFFFF);
  d.FillCircle(3, 3, 2, 0xFFFFFFFF);
  d.FillPoly(pts, 3, 0xFFFFFFFF);
  d.PrintText(0, 0, "x", 0xFFFFFFFF);
  d.DrawCross(3, 3, 2, 2, 1, 0xFFFFFFFF);
  EXPECT_EQ(d.GetClipRect().GetArea(), 0u);
}

// One call of each primitive that takes a colour, over the middle of a 32 x 32 canvas.
struct Primitive {
  // Also serves as a key: the alpha-zero test picks out "FillPoly" by this text, so renaming that
  // entry changes which expectation applies.
  const char* name;
  std::function<void(const Draw2D&, unsigned long colour)> draw;
};

std::vector<Primitive> primitives() {
  // Both arrays are static so that the lambdas can use them without a capture and after this
  // function has returned. The alpha-zero test has the corners 2 and 6 of this square written into
  // its expected pixels.
  static const double square[] = {2, 2, 6, 2, 6, 6, 2, 6};
  static const double track[] = {3.5, 20.25, 12.5, 24.5, 28, 21};
  return {
      {"DrawLine", [](const Draw2D& d, unsigned long c) { d.DrawLine(3, 4, 25, 17, 2.5, c); }},
      {"DrawLine horizontal",
       [](const Draw2D& d, unsigned long c) { d.DrawLine(3, 9.5, 25, 9.5, 2, c); }},
      {"DrawLines",
       [](const Draw2D& d, unsigned long c) { d.DrawLines(track, 3, true, 2, c, true); }},
      {"DrawFrame",
       [](const Draw2D& d, unsigned long c) { d.DrawFrame(4, 4, 27, 20, 2, c, 3, 0x5555); }},
      {"FillRectangle",
       [](const Draw2D& d, unsigned long c) { d.FillRectangle(5.5, 6.25, 9, 7, c); }},
      {"DrawCircle", [](const Draw2D& d, unsigned long c) { d.DrawCircle(16, 16, 7, 2, c); }},
      {"FillCircle", [](const Draw2D& d, unsigned long c) { d.FillCircle(16, 16, 7.5, c); }},
      {"FillEllipsis",
       [](const Draw2D& d, unsigned long c) {
         d.GetFunctions().FillEllipsis(d.GetParameters(), 16, 16, 9, 4, c);
       }},
      {"DrawCross", [](const Draw2D& d, unsigned long c) { d.DrawCross(16, 16, 9, 6, 2, c); }},
      {"PrintText", [](const Draw2D& d, unsigned long c) { d.PrintText(1, 1, "Wq", c); }},
      {"FillPoly", [](const Draw2D& d, unsigned long c) { d.FillPoly(square, 4, c); }},
  };
}

TEST(Draw2DBlend, AlphaZeroDrawsNothingExceptThePolygon) {
  for (const Primitive& p : primitives()) {
    Canvas canvas(32, 32, 0x80808080);
    Draw2D d;
    canvas.Target(d);
    p.draw(d, 0x00FFFFFF);
    if (std::string(p.name) != "FillPoly") {
      EXPECT_EQ(canvas.Changed(0x80808080), 0) << p.name;
      continue;
    }
    // Passed over with weight 0: every touched byte one lower, including column 6, which the
    // right edge reaches with zero coverage.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const bool touched = x >= 2 && x <= 6 && y >= 2 && y <= 5;
        ASSERT_EQ(canvas.At(x, y), touched ? 0x7F7F7F7Fu : 0x80808080u) << x << "," << y;
      }
  }
}

TEST(Draw2DBlend, OpaqueColoursAreStoredWithAlphaZero) {
  for (const Primitive& p : primitives()) {
    Canvas canvas(32, 32, 0x80808080);
    Draw2D d;
    canvas.Target(d);
    p.draw(d, 0xFF3060C0);
    int full = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint32_t px = canvas.At(x, y);
        // Mixing the background's alpha 0x80 with the colour's stored alpha 0 gives at most 0x7F,
        // even at weight 0, so a larger alpha on a changed pixel means the colour was not
        // converted.
        EXPECT_TRUE(px == 0x80808080 || px >> 24 <= 0x7F) << p.name;
        // Counts pixels holding the exact colour. One mixed at weight 0 would read 0x002F5FBF, so
        // each primitive must also store some pixels without blending.
        full += px == 0x003060C0;
      }
    EXPECT_GT(full, 0) << p.name;
  }
}

TEST(Draw2DBlend, NonFinitePositionsDrawNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {nan, inf, -inf}) {
    // One bad corner suppresses the whole polygon, unlike the polyline further down, which loses
    // just the segments at that point.
    const double polygon[] = {2, 2, 20, 3, bad, 18, 4, 15};
    const std::function<void(const Draw2D&)> calls[] = {
        [&](const Draw2D& d) { d.DrawLine(3, 4, bad, 17, 2, kOpaque); },
        [&](const Draw2D& d) { d.DrawLine(bad, 9.5, 25, 9.5, 2, kOpaque); },
        [&](const Draw2D& d) { d.DrawLine(9.5, 3, 9.5, bad, 2, kOpaque); },
        [&](const Draw2D& d) { d.DrawFrame(4, bad, 27, 20, 2, kOpaque, 3, 0x5555); },
        [&](const Draw2D& d) { d.FillRectangle(5.5, bad, 9, 7, kOpaque); },
        [&](const Draw2D& d) { d.DrawCircle(bad, 16, 7, 2, kOpaque); },
        [&](const Draw2D& d) { d.FillCircle(16, bad, 7.5, kOpaque); },
        [&](const Draw2D& d) {
          d.GetFunctions().FillEllipsis(d.GetParameters(), bad, 16, 9, 4, kOpaque);
        },
        [&](const Draw2D& d) { d.DrawCross(16, bad, 9, 6, 2, kOpaque); },
        [&](const Draw2D& d) { d.PrintText(bad, 1, "Wq", kOpaque); },
        [&](const Draw2D& d) { d.FillPoly(polygon, 4, kOpaque); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
      // A fresh canvas for each call keeps one call's pixels from being blamed on the next.
      Canvas canvas(32, 32, 0x80808080);
      Draw2D d;
      canvas.Target(d);
      calls[i](d);
      EXPECT_EQ(canvas.Changed(0x80808080), 0) << "call " << i << " with " << bad;
    }
    // A polyline leaves out the segments that meet the bad point and draws the others.
    Canvas canvas(32, 32, 0x80808080), good(32, 32, 0x80808080);
    Draw2D d, e;
    canvas.Target(d);
    good.Target(e);
    // Point 3 is the bad one, so the segments 2-3 and 3-4 drop out. What remains is the run 0-1-2
    // and the single segment 4-5, drawn separately below in the same order.
    const double track[] = {2, 2, 20, 3, 20, 12, bad, 18, 4, 15, 9, 28};
    const double kept[] = {2, 2, 20, 3, 20, 12};
    const double tail[] = {4, 15, 9, 28};
    d.DrawLines(track, 6, false, 2, kOpaque, false);
    e.DrawLines(kept, 3, false, 2, kOpaque, false);
    e.DrawLines(tail, 2, false, 2, kOpaque, false);
    // The comparison takes in the guard bands as well as the inner pixels.
    EXPECT_EQ(canvas, good) << bad;
  }
}

// Where each primitive blends and where it draws a translucent colour opaque: a fully covered pixel
// for colour 0x7F4080C0 (converted alpha 0x80) over two backgrounds.
TEST(Draw2DBlend, TranslucentColoursFollowEachPrimitivesRule) {
  // Alpha 0x7F is stored as 255 - 127 = 0x80. The blending primitives mix towards rgb, whose alpha
  // byte is 0, while the opaque ones store the converted value as it is.
  const uint32_t colour = 0x7F4080C0, rgb = 0x004080C0, converted = 0x804080C0;
  const double square[] = {2, 2, 30, 2, 30, 30, 2, 30};
  const double band[] = {0.5, 16, 30.5, 16};
  struct Case {
    const char* name;
    std::function<void(const Draw2D&)> draw;
    int x, y;
    std::function<uint32_t(uint32_t bg)> expected;
  };
  // Weight 0x8000 gives the colour 16384 parts and the background 16383. The rectangle's swapped
  // call with 32767 yields the same shares, whereas the polygon's 32512 gives the colour 16256
  // parts, exactly 127 / 256 of 32768.
  auto half = [&](uint32_t bg) { return ref_mix(bg, rgb, 0x80 << 8); };
  // The probe positions must lie on fully covered pixels. For the dashed frame the outline starts
  // at 4.5 - 1.5 = 3 and dashes are 2 pixels long, so column 4 is in the first dash and column 5
  // in the first gap.
  const Case cases[] = {
      // opacity (A + 1) / 256
      {"FillRectangle", [&](const Draw2D& d) { d.FillRectangle(2, 2, 20, 20, colour); }, 8, 8,
       [&](uint32_t bg) { return ref_mix(rgb, bg, 32767); }},
      {"FillCircle", [&](const Draw2D& d) { d.FillCircle(16, 16, 6, colour); }, 16, 16, half},
      {"DrawCircle", [&](const Draw2D& d) { d.DrawCircle(16, 16, 5, 3, colour); }, 22, 16, half},
      {"DrawLines", [&](const Draw2D& d) { d.DrawLines(band, 2, false, 4, colour, false); }, 10, 15,
       half},
      // opacity A / 256
      {"FillPoly", [&](const Draw2D& d) { d.FillPoly(square, 4, colour); }, 16, 16,
       [&](uint32_t bg) { return ref_mix(bg, rgb, 4 * 0x7F * 64); }},
      // drawn opaque: the converted colour itself
      {"DrawFrame hollow",
       [&](const Draw2D& d) { d.DrawFrame(4.5, 4.5, 26.5, 26.5, 3, colour, 0, 0); }, 4, 15,
       [&](uint32_t) { return converted; }},
      {"DrawFrame dashed",
       [&](const Draw2D& d) { d.DrawFrame(4.5, 4.5, 26.5, 26.5, 3, colour, 2, 0x5555); }, 4, 4,
       [&](uint32_t) { return converted; }},
      {"DrawFrame gap",
       [&](const Draw2D& d) { d.DrawFrame(4.5, 4.5, 26.5, 26.5, 3, colour, 2, 0x5555); }, 5, 4,
       [&](uint32_t bg) { return bg; }},
      {"PrintText", [&](const Draw2D& d) { d.PrintText(0, 0, "|", colour); }, 3, 8,
       [&](uint32_t) { return converted; }},
  };
  for (const Case& c : cases)
    for (uint32_t bg : {0x00000000u, 0x80F01030u}) {
      // The second background has a non-zero alpha byte, so an error in blending that byte shows
      // up too.
      Canvas canvas(32, 32, bg);
      Draw2D d;
      canvas.Target(d);
      c.draw(d);
      EXPECT_EQ(canvas.At(c.x, c.y), c.expected(bg)) << c.name << std::hex << " on " << bg;
    }
}

}  // namespace
