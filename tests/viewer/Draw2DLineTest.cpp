// Lines and polylines: the special cases of a single line, the band of a polyline segment, joins,
// closing segments and the limits of the fixed-point arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/RadialDistortion.h"
#include "viewer/Draw2D.h"
#include "viewer/Draw2DCanvas.h"

namespace {

using draw2d_test::Canvas;
using draw2d_test::lowered;
using draw2d_test::ref_mix;
using draw2d_test::weight;
using uic::Draw2D;

constexpr uint32_t kBg = 0x80808080;
constexpr uint32_t kWhite = 0xFFFFFFFF;  // converted: 0x00FFFFFF

template <class F>
Canvas drawn(int w, int h, F draw, uint32_t bg = kBg) {
  Canvas c(w, h, bg);
  Draw2D d;
  c.Target(d);
  draw(d);
  EXPECT_TRUE(c.GuardIntact());
  return c;
}

TEST(Draw2DLine, SingleLinesBecomeDiscsAndRectangles) {
  struct Case {
    const char* name;
    void (*line)(const Draw2D&);
    void (*same)(const Draw2D&);
  };
  const Case cases[] = {
      {"point", [](const Draw2D& d) { d.DrawLine(9.3, 8.6, 9.3, 8.6, 5, kWhite); },
       [](const Draw2D& d) { d.FillCircle(9.3, 8.6, 2.5, kWhite); }},
      {"horizontal", [](const Draw2D& d) { d.DrawLine(2.25, 6.5, 14.75, 6.5, 3, kWhite); },
       [](const Draw2D& d) { d.FillRectangle(2.25, 5, 12.5, 3, kWhite); }},
      {"horizontal reversed", [](const Draw2D& d) { d.DrawLine(14.75, 6.5, 2.25, 6.5, 3, kWhite); },
       [](const Draw2D& d) { d.FillRectangle(2.25, 5, 12.5, 3, kWhite); }},
      {"vertical", [](const Draw2D& d) { d.DrawLine(7.5, 13.25, 7.5, 1.5, 2, kWhite); },
       [](const Draw2D& d) { d.FillRectangle(6.5, 1.5, 2, 11.75, kWhite); }},
  };
  for (const Case& c : cases) EXPECT_EQ(drawn(20, 16, c.line), drawn(20, 16, c.same)) << c.name;
}

TEST(Draw2DLine, HorizontalLineMovesUnderTheLensWithoutBending) {
  const RadialDistortionCoefficients k(0.3, 0, 0, 0);
  auto lens = [&](Draw2D& d) {
    d.SetRadialDistortionParameters(16, 12, 1.0 / 16, 1.0 / 16, k, RD_Factor_Poly3);
    d.SetRadialDistortion(true);
  };
  const Canvas line = drawn(32, 24, [&](Draw2D& d) {
    lens(d);
    d.DrawLine(4, 2.5, 26, 2.5, 2, kWhite);
  });
  // The centre (15, 2.5) goes where the lens sends it; the rectangle keeps its 22 x 2 shape.
  const double u = 15 - 16.0, v = 2.5 - 12.0;
  const double f = RD_Factor_Poly3((u * u + v * v) / 256, k, true);
  const double cx = 16 + f * u, cy = 12 + f * v;
  ASSERT_GT(std::fabs(cy - 2.5), 0.5);
  const Canvas moved =
      drawn(32, 24, [&](Draw2D& d) { d.FillRectangle(cx - 11, cy - 1, 22, 2, kWhite); });
  EXPECT_EQ(line, moved);
}

TEST(Draw2DLine, PolylineSegmentIsABandNotARectangle) {
  // The same segment: a rectangle from DrawLine, a band of whole columns from DrawLines. Band:
  // columns 2 to 6 span lines [3, 5): line 3 mixed at weight 0, line 4 full, and line 5 reached
  // exactly at its edge, still mixed at weight 0.
  const double segment[] = {2.25, 4, 7.25, 4};
  const Canvas band =
      drawn(10, 8, [&](Draw2D& d) { d.DrawLines(segment, 2, false, 2, kWhite, false); });
  const Canvas rect = drawn(10, 8, [&](Draw2D& d) { d.DrawLine(2.25, 4, 7.25, 4, 2, kWhite); });
  const uint32_t cc = 0x00FFFFFF;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      uint32_t b = kBg;
      if (x >= 2 && x <= 6) b = y == 3 ? lowered(cc) : y == 4 ? cc : y == 5 ? lowered(kBg) : kBg;
      EXPECT_EQ(band.At(x, y), b) << "band " << x << "," << y;
      // Rectangle [2.25, 7.25] x [3, 5]: left fraction 0.25, right 0.75, top 0, bottom 1.
      uint32_t r = kBg;
      if (x >= 2 && x <= 7 && y >= 3 && y <= 5) {
        const double l = x == 2 ? 0.25 : x == 7 ? 0.75 : -1;
        const double t = y == 3 ? 0.0 : y == 5 ? 1.0 : -1;
        const double f = l < 0 ? t : t < 0 ? l : l + t - l * t;
        r = f < 0 ? cc : ref_mix(cc, kBg, weight(f));
      }
      EXPECT_EQ(rect.At(x, y), r) << "rectangle " << x << "," << y;
    }
}

TEST(Draw2DLine, ClosingSegmentsAndRepeatedPoints) {
  const std::vector<double> open = {3.5, 2.25, 17.75, 5.5, 12.25, 14.5, 4.5, 11};
  std::vector<double> back = open;  // ends where it starts
  back.insert(back.end(), {3.5, 2.25});
  std::vector<double> repeated = {3.5, 2.25, 17.75, 5.5, 17.75, 5.5, 12.25, 14.5, 4.5, 11};
  auto lines = [](const std::vector<double>& p, bool closed, bool joins) {
    return drawn(20, 16, [&](Draw2D& d) {
      d.DrawLines(p.data(), static_cast<long>(p.size() / 2), closed, 1.5, 0xFF30C060, joins);
    });
  };
  EXPECT_EQ(lines(open, true, false), lines(back, false, false));  // closing adds last -> first
  EXPECT_EQ(lines(back, true, false), lines(back, false, false));  // nothing to close
  EXPECT_EQ(lines(back, true, true), lines(back, false, true));
  EXPECT_EQ(lines(repeated, false, true), lines(open, false, true));  // no second join
  EXPECT_FALSE(lines(open, true, true) == lines(open, true, false));  // joins do draw
}

TEST(Draw2DLine, FixedPointLimits) {
  // A band 32766 pixels thick still fits the 16.16 arithmetic and covers the view; 32767 does not.
  auto band = [](double width) {
    const double p[] = {-5, 8, 30, 8};
    return drawn(16, 16, [&](Draw2D& d) { d.DrawLines(p, 2, false, width, kWhite, false); });
  };
  EXPECT_EQ(band(32766).Changed(0x00FFFFFF), 0);
  EXPECT_EQ(band(32767).Changed(kBg), 0);
  // The band's start, taken at the buffer's first column, is limited the same way: in a buffer
  // 40100 pixels wide a line that enters it 32000 pixels above draws, one 39990 above does not.
  for (const double rise : {32000.0, 39990.0}) {
    Canvas wide(40100, 8, kBg);
    Draw2D d;
    wide.Target(d);
    d.DrawLine(0, -rise, rise + 60, 60, 1, kWhite);
    EXPECT_EQ(wide.Changed(kBg) > 0, rise < 32767) << rise;
    EXPECT_TRUE(wide.GuardIntact());
  }
  // A line whose ends lie far outside still draws its visible part.
  const Canvas far = drawn(16, 16, [](Draw2D& d) { d.DrawLine(-1e6, 7.5, 1e6, 8.5, 1, kWhite); });
  EXPECT_GT(far.Changed(kBg), 15);
}

// Segments keep their coverage centred on their middle: the band is placed at the middles of its
// columns, and short, thick segments (shorter than their end regions) draw both end half-bands
// at their own columns' positions.
TEST(Draw2DLine, ShortThickSegmentsStayCentred) {
  struct Case {
    double length, width, degrees;
  };
  const Case cases[] = {{2, 8, 35},  {2, 8, 20},   {1.5, 6, -30}, {2, 8, 60},
                        {3, 9, 110}, {0.7, 3, 45}, {6, 3, 25}};
  for (const Case& c : cases) {
    const double a = c.degrees * M_PI / 180, hx = c.length / 2 * std::cos(a),
                 hy = c.length / 2 * std::sin(a);
    const double p[] = {16.5 - hx, 16.5 - hy, 16.5 + hx, 16.5 + hy};
    const Canvas s = drawn(
        33, 33, [&](Draw2D& d) { d.DrawLines(p, 2, false, c.width, kWhite, false); }, 0);
    double cx, cy;
    s.Centroid(cx, cy);
    EXPECT_NEAR(cx, 16.5, 0.1) << c.length << " x " << c.width << " at " << c.degrees;
    EXPECT_NEAR(cy, 16.5, 0.1) << c.length << " x " << c.width << " at " << c.degrees;
  }
}

}  // namespace
