// The dashed rectangle outline of the selection frame.
#include <gtest/gtest.h>

#include "viewer/Draw2D.h"
#include "viewer/Draw2DCanvas.h"

namespace {

using draw2d_test::Canvas;
using draw2d_test::lowered;
using uic::Draw2D;

constexpr uint32_t kBg = 0x80808080;

template <class F>
Canvas drawn(int w, int h, F draw, uint32_t bg = kBg) {
  Canvas c(w, h, bg);
  Draw2D d;
  c.Target(d);
  draw(d);
  EXPECT_TRUE(c.GuardIntact());
  return c;
}

TEST(Draw2DFrame, SolidOutlineOfPixelCentredEdges) {
  // Width 1 on pixel centres: columns 2 and 12, lines 3 and 9, every pixel fully covered; the
  // edge runs mix at weight 0 (one below the colour) except for the bottom line's inner pixels,
  // which its last run sets in full. Nothing else.
  const Canvas c =
      drawn(16, 12, [](Draw2D& d) { d.DrawFrame(2.5, 3.5, 12.5, 9.5, 1, 0xFF2060A0, 0, 0); });
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool outline =
          ((x == 2 || x == 12) && y >= 3 && y <= 9) || ((y == 3 || y == 9) && x >= 2 && x <= 12);
      const uint32_t line = y == 9 && x > 2 && x < 12 ? 0x002060A0 : lowered(0x002060A0);
      EXPECT_EQ(c.At(x, y), outline ? line : kBg) << x << "," << y;
    }
}

TEST(Draw2DFrame, ComplementaryDashesCoverTheOutlineOnce) {
  struct Case {
    double x0, y0, x1, y1, width;
  };
  const Case cases[] = {{3.5, 4.5, 40.5, 30.5, 1},
                        {2.3, 5.7, 37.15, 28.4, 2.3},
                        {40.1, 30.6, 6.9, 3.2, 1.6},
                        {-7.4, -3.3, 20.2, 18.9, 1}};
  for (const Case& c : cases) {
    auto frame = [&](long unit, long pattern) {
      return drawn(44, 34, [&](Draw2D& d) {
        d.DrawFrame(c.x0, c.y0, c.x1, c.y1, c.width, 0xFF000000, unit, pattern);
      });
    };
    const Canvas solid = frame(0, 0), on = frame(3, 0x5555), off = frame(3, 0xAAAA);
    int both = 0, missed = 0, extra = 0;
    for (int y = 0; y < 34; ++y)
      for (int x = 0; x < 44; ++x) {
        const bool a = on.At(x, y) != kBg, b = off.At(x, y) != kBg, s = solid.At(x, y) != kBg;
        both += a && b;
        missed += s && !a && !b;
        extra += !s && (a || b);
      }
    EXPECT_EQ(both, 0) << c.x0;
    EXPECT_EQ(missed, 0) << c.x0;
    EXPECT_EQ(extra, 0) << c.x0;
    EXPECT_GT(solid.Changed(kBg), 60) << c.x0;
  }
  // Along the top of the first frame: three pixels on, three off, from its left edge.
  const Canvas on =
      drawn(44, 34, [](Draw2D& d) { d.DrawFrame(3.5, 4.5, 40.5, 30.5, 1, 0xFF000000, 3, 0x5555); });
  for (int x = 3; x <= 40; ++x) EXPECT_EQ(on.At(x, 4) != kBg, (x - 3) / 3 % 2 == 0) << x;
}

TEST(Draw2DFrame, OverlappingEdgesFillOneRectangle) {
  // 6 pixels wide edges on a 3 x 2 rectangle overlap: the outer rectangle, translucency kept.
  for (uint32_t colour : {0xFFC08040u, 0x60C08040u}) {
    const Canvas frame =
        drawn(24, 24, [&](Draw2D& d) { d.DrawFrame(9.3, 10.6, 12.3, 12.6, 6, colour, 3, 0x5555); });
    const Canvas rect = drawn(24, 24, [&](Draw2D& d) { d.FillRectangle(6.3, 7.6, 9, 8, colour); });
    EXPECT_EQ(frame, rect) << std::hex << colour;
  }
}

}  // namespace
