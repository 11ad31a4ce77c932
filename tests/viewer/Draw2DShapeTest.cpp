// Filled shapes: rectangles, crosses, discs, rings, ellipses and polygons, against hand-computed
// pixels and exact areas.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "viewer/Draw2D.h"
#include "viewer/Draw2DCanvas.h"

namespace {

using draw2d_test::Canvas;
using draw2d_test::ref_mix;
using draw2d_test::weight;
using uic::Draw2D;

constexpr uint32_t kWhite = 0xFFFFFFFF;

template <class F>
Canvas drawn(int w, int h, F draw, uint32_t bg = 0) {
  Canvas c(w, h, bg);
  Draw2D d;
  c.Target(d);
  draw(d);
  EXPECT_TRUE(c.GuardIntact());
  return c;
}

// A random position on the 1/64 grid.
double grid(std::mt19937& random, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  return std::round(u(random) * 64) / 64;
}

TEST(Draw2DShape, RectangleEdgesMixByUncoveredFraction) {
  // [1.25, 3.75] x [2.5, 4.0]: left and right 0.25 uncovered, top 0.5, bottom 1 (the line below
  // the edge is mixed at full weight of the old pixel).
  const uint32_t bg = 0x80408020, cc = 0x00FFFFFF;
  const Canvas c = drawn(
      6, 6, [](Draw2D& d) { d.FillRectangle(1.25, 2.5, 2.5, 1.5, kWhite); }, bg);
  const double u = 0.25, t = 0.5;
  const double expected[3][3] = {{t + u - t * u, t, t + u - t * u}, {u, -1, u}, {1, 1, 1}};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      uint32_t e = bg;
      if (x >= 1 && x <= 3 && y >= 2 && y <= 4) {
        const double f = expected[y - 2][x - 1];
        e = f < 0 ? cc : ref_mix(cc, bg, weight(f));
      }
      EXPECT_EQ(c.At(x, y), e) << x << "," << y;
    }
  // One column: its left fraction counts; a left edge on the pixel border takes the right one.
  const Canvas one = drawn(8, 4, [](Draw2D& d) {
    d.FillRectangle(2.25, 1, 0.5, 1, kWhite);
    d.FillRectangle(5.0, 1, 0.5, 1, kWhite);
  });
  EXPECT_EQ(one.At(2, 1), ref_mix(cc, 0, weight(0.25)));
  EXPECT_EQ(one.At(5, 1), ref_mix(cc, 0, weight(0.5)));
}

TEST(Draw2DShape, RectangleCoverageIsItsArea) {
  std::mt19937 random(11);
  for (int i = 0; i < 20; ++i) {
    const double x = grid(random, 2, 8), y = grid(random, 2, 8);
    const double w = grid(random, 20, 40), h = grid(random, 20, 40);
    const Canvas c = drawn(52, 52, [&](Draw2D& d) { d.FillRectangle(x, y, w, h, kWhite); });
    EXPECT_NEAR(c.Coverage(), w * h, 0.001 * w * h) << x << " " << y << " " << w << " " << h;
  }
}

TEST(Draw2DShape, CrossArmsAreScreenPixels) {
  // At zoom 2 the centre moves with the transform, the arms and width do not scale.
  auto at_zoom = [](Draw2D& d) { d.SetTransformOPC(2, 2, 0, 0); };
  const Canvas cross = drawn(40, 40, [&](Draw2D& d) {
    at_zoom(d);
    d.DrawCross(8.25, 9, 7.5, 5, 1.5, kWhite);
  });
  const Canvas bars = drawn(40, 40, [&](Draw2D& d) {
    // centre on screen: 2 * 8.25 + 1 = 17.5, 2 * 9 + 1 = 19
    d.FillRectangle(17.5 - 7.5, 19 - 0.75, 15, 1.5, kWhite);
    d.FillRectangle(17.5 - 0.75, 19 - 5, 1.5, 10, kWhite);
  });
  EXPECT_EQ(cross, bars);
}

TEST(Draw2DShape, RoundShapeCoverageIsTheirArea) {
  std::mt19937 random(5);
  for (double r : {8.0, 9.3, 12.75, 20.0}) {
    const double x = grid(random, 24, 26), y = grid(random, 24, 26);
    const Canvas disc = drawn(50, 50, [&](Draw2D& d) { d.FillCircle(x, y, r, kWhite); });
    EXPECT_NEAR(disc.Coverage(), M_PI * r * r, 0.01 * M_PI * r * r) << "disc " << r;
    // The ring's ramps are linear in the squared distance: it covers the annulus between r - 0.5
    // and r + w - 0.5.
    const double w = 3;
    const Canvas ring = drawn(56, 56, [&](Draw2D& d) { d.DrawCircle(x + 3, y + 3, r, w, kWhite); });
    const double annulus = M_PI * ((r + w - 0.5) * (r + w - 0.5) - (r - 0.5) * (r - 0.5));
    EXPECT_NEAR(ring.Coverage(), annulus, 0.01 * annulus) << "ring " << r;
  }
  // Ellipse radii are image units: at zoom 2 a 5 x 9 ellipse covers 10 x 18 screen pixels.
  const Canvas ellipse = drawn(50, 50, [](Draw2D& d) {
    d.SetTransform(2, 2, 0.5, 0.25);
    d.GetFunctions().FillEllipsis(d.GetParameters(), 12.1875, 12.3, 5, 9, kWhite);
  });
  EXPECT_NEAR(ellipse.Coverage(), M_PI * 10 * 18, 0.01 * M_PI * 180);
  // A degenerate covariance gives a zero or NaN radius: nothing at all.
  for (double ry : {0.0, std::nan("")}) {
    const Canvas none = drawn(20, 20, [&](Draw2D& d) {
      d.GetFunctions().FillEllipsis(d.GetParameters(), 10, 10, 4, ry, kWhite);
    });
    EXPECT_EQ(none.Changed(0), 0) << ry;
  }
}

// Even-odd area of a polygon: the sum of the areas of the disjoint regions it encloses, given for
// each test polygon by its construction.
double shoelace(const std::vector<double>& p) {
  double a = 0;
  const size_t n = p.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    a += p[2 * i] * p[2 * j + 1] - p[2 * j] * p[2 * i + 1];
  }
  return std::fabs(a) / 2;
}

std::vector<double> regular(double cx, double cy, double r, int n, int step, double phase) {
  std::vector<double> p;
  for (int i = 0; i < n; ++i) {
    const double a = phase + 2 * M_PI * ((i * step) % n) / n;
    p.push_back(cx + r * std::cos(a));
    p.push_back(cy + r * std::sin(a));
  }
  return p;
}

TEST(Draw2DShape, PolygonCoverageIsItsEvenOddArea) {
  const double cx = 24.3, cy = 23.8, r = 18;
  // Convex 20-gon; a 5000-vertex circle, whose tables live in the drawing object and serve the
  // next polygon without being made again.
  for (int n : {20, 5000}) {
    const std::vector<double> p = regular(cx, cy, r, n, 1, 0.1);
    const Canvas c = drawn(50, 50, [&](Draw2D& d) {
      d.FillPoly(p.data(), n, kWhite);
      const Draw2D::PolyScratch& scratch = *d.GetParameters().scratch;
      const void* edges = scratch.edges.data();
      const void* coverage = scratch.coverage.data();
      d.FillPoly(p.data(), n - 1, 0x00000000);  // alpha 0: lowers the touched pixels by one
      EXPECT_EQ(scratch.edges.data(), edges);
      EXPECT_EQ(scratch.coverage.data(), coverage);
    });
    EXPECT_NEAR(c.Coverage(), shoelace(p), 0.01 * shoelace(p)) << n;
  }
  // Pentagram: even-odd leaves the inner pentagon empty, so the area is the five points: the star
  // outline (outer and inner vertices alternating) less the pentagon.
  const std::vector<double> star = regular(cx, cy, r, 5, 2, 0.3);
  const double inner_r = r * std::cos(2 * M_PI / 5) / std::cos(M_PI / 5);
  std::vector<double> outline, pentagon = regular(cx, cy, inner_r, 5, 1, 0.3 + M_PI / 5);
  for (int i = 0; i < 5; ++i) {
    const std::vector<double> o = regular(cx, cy, r, 5, 1, 0.3);
    outline.insert(outline.end(), {o[2 * i], o[2 * i + 1], pentagon[2 * i], pentagon[2 * i + 1]});
  }
  const double points = shoelace(outline) - shoelace(pentagon);
  const Canvas c = drawn(50, 50, [&](Draw2D& d) { d.FillPoly(star.data(), 5, kWhite); });
  EXPECT_NEAR(c.Coverage(), points, 0.01 * points);
  EXPECT_EQ(c.At(24, 24), 0u);  // the empty middle
}

TEST(Draw2DShape, PolygonPixelsLineUpWithRectanglePixels) {
  // An axis-parallel polygon covers the same pixels as the rectangle with its corners (lines on
  // quarter pixels, where the four sub-rows are exact): masks and their outlines line up.
  const double x0 = 3.25, y0 = 2.5, x1 = 12.75, y1 = 9.25;
  const double p[] = {x0, y0, x1, y0, x1, y1, x0, y1};
  const Canvas poly = drawn(16, 12, [&](Draw2D& d) { d.FillPoly(p, 4, kWhite); });
  const Canvas rect =
      drawn(16, 12, [&](Draw2D& d) { d.FillRectangle(x0, y0, x1 - x0, y1 - y0, kWhite); });
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_NEAR(double(poly.At(x, y) >> 8 & 255), double(rect.At(x, y) >> 8 & 255), 2)
          << x << "," << y;
}

TEST(Draw2DShape, PolygonInARegionMatchesTheWholeDrawing) {
  // Vertices just above a region's top (within its first sub-row) start their edges where the full
  // drawing does.
  const double p[] = {3.3, 9.9, 17.6, 9.95, 14.2, 19.5, 6.1, 15.25, 2.5, 9.8125};
  Canvas whole(20, 24), part(20, 24);
  Draw2D a, b;
  whole.Target(a);
  part.Target(b);
  b.SetSWBuffer(part.View(), RectangleArea(0, 10, 20, 14));
  a.FillPoly(p, 5, 0xFFFFFFFF);
  b.FillPoly(p, 5, 0xFFFFFFFF);
  for (int y = 10; y < 24; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(part.At(x, y), whole.At(x, y)) << x << "," << y;
  EXPECT_GT(part.Changed(0), 40);
}

}  // namespace
