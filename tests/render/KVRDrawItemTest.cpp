#include "render/KVRDrawItem.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRDrawItem_Line.h"
#include "render/KVRDrawItem_Marker.h"
#include "render/KVRDrawItem_SpanSeg.h"

namespace {

constexpr long kWidth = 24;

// One row's buffers: empty depth, a background colour, zero accumulators.
struct Row {
  std::vector<float> z = std::vector<float>(kWidth, 0.0f);
  std::vector<unsigned> rgb = std::vector<unsigned>(kWidth, 0x11);
  std::vector<unsigned long long> acc = std::vector<unsigned long long>(kWidth, 0);

  void Draw(const KVRDrawItem& item, long y) {
    item.RenderScanline(z.data(), rgb.data(), acc.data(), y, kWidth);
  }
  // Sub-samples holding `colour`, as a string of '#' and '.'.
  std::string Covered(unsigned colour) const {
    std::string s;
    for (unsigned c : rgb) s += c == colour ? '#' : '.';
    return s;
  }
  long Count(unsigned colour) const {
    long n = 0;
    for (unsigned c : rgb) n += c == colour;
    return n;
  }
};

TEST(KVRDrawItem_Marker, ShapesRowByRow) {
  // Widths of the rows d = 0 .. 4 away from the centre at R = 4.
  struct Case {
    KVRElementRender::KVRMarkerType type;
    long widths[5];
  };
  const Case cases[] = {
      {KVRElementRender::eSquare, {9, 9, 9, 9, 9}},
      {KVRElementRender::eDiamond, {9, 7, 5, 3, 1}},
      {KVRElementRender::eCircle,
       {9, 9, 9, 7, 5}},  // corners cut after (53 * 4 + 64) >> 7 = 2 rows
      {KVRElementRender::eCross, {9, 9, 3, 3, 3}},
  };
  for (const auto& c : cases) {
    const KVRDrawItem_Marker m(10, 20, 4, c.type, 1.0f, 0xFF0000FF);
    EXPECT_EQ(m.GetY0(), 16);
    EXPECT_EQ(m.GetY1(), 25);
    for (long d = 0; d <= 5; ++d) {
      for (long y : {20 - d, 20 + d}) {
        Row row;
        row.Draw(m, y);
        EXPECT_EQ(row.Count(0xFE0000FF), d <= 4 ? c.widths[d] : 0)
            << "type " << c.type << " y " << y;
        if (d <= 4) {
          EXPECT_EQ(row.rgb[10], 0xFE0000FFu) << "centred";
        }
      }
    }
  }
}

TEST(KVRDrawItem_Marker, SmallestAndCross) {
  const KVRDrawItem_Marker dot(3, 0, 0, KVRElementRender::eSquare, 1.0f, 0xFF00FF00);
  Row row;
  row.Draw(dot, 0);
  EXPECT_EQ(row.Covered(0xFE00FF00), "...#....................");
  Row other;
  other.Draw(dot, 1);
  EXPECT_EQ(other.Count(0xFE00FF00), 0);

  const KVRDrawItem_Marker cross(5, 10, 3, KVRElementRender::eCross, 1.0f, 0x0000FF00);
  long covered = 0;
  for (long y = 6; y <= 14; ++y) {
    Row r;
    r.Draw(cross, y);
    const long n = r.Count(0xFF00FF00);  // alpha 0 wraps to 0xFF
    EXPECT_EQ(n, y == 10 ? 7 : (y >= 7 && y <= 13 ? 1 : 0)) << y;
    if (n == 1) {
      EXPECT_EQ(r.rgb[5], 0xFF00FF00u);
    }
    covered += n;
  }
  EXPECT_EQ(covered, 13);

  const KVRDrawItem_Marker unknown(5, 0, 3, static_cast<KVRElementRender::KVRMarkerType>(4), 1.0f,
                                   0xFF00FF00);
  Row r;
  r.Draw(unknown, 0);
  EXPECT_EQ(r.Count(0x11), kWidth);
}

TEST(KVRDrawItem_SpanSeg, DepthTestKeepsTheFirstOfEqualDepths) {
  const vm::Vector4 flat(2, 5.0, 10, 5.0), none(0, 0, 0, 0);
  const KVRDrawItem_SpanSeg first(0, 4, flat, none, 0.0, 0xFF0000AA);
  const KVRDrawItem_SpanSeg same(0, 4, flat, none, 0.0, 0xFF0000BB);
  const KVRDrawItem_SpanSeg farther(0, 4, vm::Vector4(0, 4.0, 20, 4.0), none, 0.0, 0xFF0000CC);
  Row row;
  row.Draw(first, 1);
  row.Draw(same, 1);
  row.Draw(farther, 1);
  EXPECT_EQ(row.Covered(0xFF0000AA), "..########..............") << "half-open: 2 <= i < 10";
  EXPECT_EQ(row.Covered(0xFF0000CC), "##........##########....");
  EXPECT_EQ(row.z[5], 5.0f);
  EXPECT_EQ(row.z[0], 4.0f);
}

TEST(KVRDrawItem_SpanSeg, EdgesAndDepthFollowTheRow) {
  // Left edge x = -6 + y, right edge x = 30 - 2 y; depth 10 at the left edge, rising 0.5 a
  // sub-sample: a left edge left of 0 starts at 0 with the depth extrapolated there.
  const KVRDrawItem_SpanSeg s(0, 20, vm::Vector4(-6, 10, 30, 10), vm::Vector4(1, 0, -2, 0), 0.5,
                              0xFF123456);
  Row row;
  row.Draw(s, 2);  // x from -4 to 26, clipped to the row
  EXPECT_EQ(row.Count(0xFF123456), kWidth);
  EXPECT_EQ(row.z[0], 12.0f);
  EXPECT_EQ(row.z[7], 15.5f);
  Row lower;
  lower.Draw(s, 7);  // 1 <= i < 16
  EXPECT_EQ(lower.Covered(0xFF123456), ".###############........");
  EXPECT_EQ(lower.z[1], 10.0f);

  // Far-off edges are clipped; non-finite ones, whose depth is undefined, draw nothing.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const KVRDrawItem_SpanSeg wide(0, 2, vm::Vector4(-1e300, 1, 1e300, 1), vm::Vector4(0, 0, 0, 0), 0,
                                 0xFF0000AA);
  const KVRDrawItem_SpanSeg infinite(0, 2, vm::Vector4(-inf, 1, inf, 1), vm::Vector4(0, 0, 0, 0), 0,
                                     0xFF0000AA);
  const KVRDrawItem_SpanSeg broken(0, 2, vm::Vector4(nan, 1, nan, 1), vm::Vector4(0, 0, 0, 0), 0,
                                   0xFF0000BB);
  Row r;
  r.Draw(wide, 0);
  EXPECT_EQ(r.Count(0xFF0000AA), kWidth);
  Row r2;
  r2.Draw(infinite, 1);
  r2.Draw(broken, 1);
  EXPECT_EQ(r2.Count(0x11), kWidth);
}

TEST(KVRDrawItem_SpanSeg, TransparentItemsAccumulateAndKeepDepth) {
  const unsigned long long layer = (0x400ull | 8) << 48 | 100ull << 32 | 50ull << 16 | 25;
  const vm::Vector4 none(0, 0, 0, 0);
  const KVRDrawItem_SpanSeg glass(0, 1, vm::Vector4(0, 3.0, 8, 3.0), none, 0, layer);
  const KVRDrawItem_SpanSeg wall(0, 1, vm::Vector4(0, 2.0, 8, 2.0), none, 0, 0xFF777777);
  const KVRDrawItem_SpanSeg front(0, 1, vm::Vector4(4, 5.0, 8, 5.0), none, 0, 0xFF888888);
  ASSERT_TRUE(glass.IsTransparent());
  ASSERT_FALSE(wall.IsTransparent());
  Row row;
  row.Draw(front, 0);
  row.Draw(glass, 0);
  row.Draw(glass, 0);
  row.Draw(wall, 0);  // behind the glass: the glass stays on it
  for (long i = 0; i < 8; ++i) {
    EXPECT_EQ(row.acc[i], i < 4 ? 2 * layer : 0) << i;
    EXPECT_EQ(row.z[i], i < 4 ? 2.0f : 5.0f) << i;
  }
  // Without the buffer of its class an item draws nothing.
  Row none_drawn;
  glass.RenderScanline(none_drawn.z.data(), none_drawn.rgb.data(), nullptr, 0, kWidth);
  wall.RenderScanline(none_drawn.z.data(), nullptr, none_drawn.acc.data(), 0, kWidth);
  EXPECT_EQ(none_drawn.Count(0x11), kWidth);
  EXPECT_EQ(none_drawn.acc[0], 0u);
}

TEST(KVRDrawItem_Line, RowsOfTheParallelogram) {
  // Horizontal: x from the left to the right end whatever the row.
  const KVRDrawItem_Line flat(4, 7, vm::Vector3(12, 5, 1), vm::Vector3(2, 5, 1), 0.15, 0xFFABCDEF);
  for (long y = 4; y <= 6; ++y) {
    Row row;
    row.Draw(flat, y);
    EXPECT_EQ(row.Covered(0xFFABCDEF), "..##########............") << y;
  }
  // Vertical, width 4 at length 10 (k = 0.2): x from 8 - 2 to 8 + 2, depth 1 to 3 along it.
  const KVRDrawItem_Line upright(0, 20, vm::Vector3(8, 2, 1), vm::Vector3(8, 12, 3), 0.2,
                                 0xFF00AA00);
  Row row;
  row.Draw(upright, 7);
  EXPECT_EQ(row.Covered(0xFF00AA00), "......####..............");
  EXPECT_EQ(row.z[6], 2.0f);

  // 45 degrees down to the right from (4, 4) to (14, 14), half width sqrt(2): n = (1, -1). The
  // corners are A + n = (5, 3), A - n = (3, 5), B + n = (15, 13), B - n = (13, 15).
  const double k = std::sqrt(2.0) / std::sqrt(200.0);
  const KVRDrawItem_Line diagonal(0, 20, vm::Vector3(4, 4, 1), vm::Vector3(14, 14, 1), k,
                                  0xFF0000EE);
  struct Expect {
    long y;
    const char* covered;
  };
  const Expect rows[] = {
      {3, "........................"},   // the top corner: one point, x = 5, not below it
      {4, "....##.................."},   // end line through A: x 4 .. 6
      {5, "...####................."},   // x 3 .. 7
      {8, "......####.............."},   // long sides: x 6 .. 10
      {13, "...........####........."},  // x 11 .. 15
      {14, "............##.........."},  // end line through B: x 12 .. 14
      {15, "........................"},  // the bottom corner
  };
  for (const auto& e : rows) {
    Row r;
    r.Draw(diagonal, e.y);
    EXPECT_EQ(r.Covered(0xFF0000EE), e.covered) << "row " << e.y;
  }
}

}  // namespace
