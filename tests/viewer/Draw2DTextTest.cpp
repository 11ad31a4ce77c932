// Text: the glyph tables, their drawing and the clipping of text at the view's edges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "viewer/Draw2D.h"
#include "viewer/Draw2DCanvas.h"
#include "viewer/GlyphTables.h"

namespace {

using draw2d_test::Canvas;
using draw2d_test::ref_mix;
using uic::Draw2D;

constexpr uint32_t kBg = 0x80808080;

// The size counts bytes, while positions inside the table count 16-bit words. In kFonts the order
// matters: the index is the font selector the drawing test puts into its parameters.
struct Font {
  const unsigned char* table;
  unsigned long size;
  int cw, ch;
};
const Font kFonts[] = {{uic::characters_8x16, uic::characters_8x16_size, 8, 16},
                       {uic::characters_6x13, uic::characters_6x13_size, 6, 13}};

// Words are stored low byte first: the bytes 0x34, 0x12 read as 0x1234.
unsigned word(const Font& f, unsigned long i) { return f.table[2 * i] | f.table[2 * i + 1] << 8; }

// Level (0 to 3) of cell pixel (x, y) of a glyph, read straight from the table.
int level(const Font& f, unsigned char code, int x, int y) {
  // The first 256 words hold the position of each glyph. There stands a mask of the rows that have
  // ink, followed by one word for each set bit. With rows 1 and 3 set, y = 3 skips the mask and
  // the word of row 1 and reads the second row word. Each pixel takes two bits, the leftmost the
  // lowest.
  unsigned long at = word(f, code);
  const unsigned mask = word(f, at++);
  for (int r = 0; r < y; ++r) at += (mask >> r) & 1;
  if (!((mask >> y) & 1)) return 0;
  return (word(f, at) >> (2 * x)) & 3;
}

TEST(Draw2DText, GlyphTablesAreWellFormed) {
  for (const Font& f : kFonts) {
    ASSERT_EQ(f.size % 2, 0u);
    const unsigned long words = f.size / 2;
    for (unsigned code = 0; code < 256; ++code) {
      const unsigned long at = word(f, code);
      // A glyph cannot start inside the 256 index words.
      ASSERT_GE(at, 256u) << code;
      ASSERT_LT(at, words) << code;
      const unsigned mask = word(f, at);
      EXPECT_EQ(mask >> f.ch, 0u) << code;
      ASSERT_LE(at + 1 + __builtin_popcount(mask), words) << code;
      // A row may use only two bits per column, so for the 6-wide font the upper four bits must be
      // clear.
      for (unsigned long k = 0; k < static_cast<unsigned long>(__builtin_popcount(mask)); ++k)
        EXPECT_EQ(word(f, at + 1 + k) >> (2 * f.cw), 0u) << code;
      if (code < 32) {
        EXPECT_EQ(mask, 0u) << code;
      } else if (code > 32 && code < 127) {
        EXPECT_NE(mask, 0u) << code;
      }
    }
  }
}

TEST(Draw2DText, TextShowsTheGlyphsOfBothFonts) {
  const char* text = "Ag,|@4~";
  const uint32_t colour = 0xFF3366CC, cc = 0x003366CC;
  for (int font = 0; font < 2; ++font) {
    const Font& f = kFonts[font];
    Canvas c(64, 20, kBg);
    Draw2D d;
    c.Target(d);
    Draw2D::t_d2dpar par = d.GetParameters();
    par.font = font;
    Draw2D::SW_PrintText(par, 3.75, 2.5, text, static_cast<long>(std::strlen(text)), colour);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 64; ++x) {
        uint32_t e = kBg;
        // The text starts at (3.75, 2.5), and its cells are expected from the whole pixel (3, 2)
        // on: glyphs are placed by dropping the fraction, not blended across pixels.
        const int cx = x - 3, cy = y - 2, i = cx / f.cw;
        if (cx >= 0 && cy >= 0 && cy < f.ch && i < 7) {
          const int l = level(f, static_cast<unsigned char>(text[i]), cx % f.cw, cy);
          // The weight belongs to the second colour: 0xAAAA is two thirds of 0x10000 and 0x5555
          // one third, so the levels 0 to 3 step evenly from background to text colour.
          e = l == 3   ? cc
              : l == 2 ? ref_mix(kBg, cc, 0xAAAA)
              : l == 1 ? ref_mix(kBg, cc, 0x5555)
                       : kBg;
        }
        ASSERT_EQ(c.At(x, y), e) << "font " << font << " at " << x << "," << y;
      }
    EXPECT_TRUE(c.GuardIntact());
  }
}

TEST(Draw2DText, OtherFontSelectorsDrawNothing) {
  for (int font : {2, -1, 100}) {
    Canvas c(32, 20, kBg);
    Draw2D d;
    c.Target(d);
    Draw2D::t_d2dpar par = d.GetParameters();
    par.font = font;
    Draw2D::SW_PrintText(par, 1, 1, "MW", 2, 0xFFFFFFFF);
    EXPECT_EQ(c.Changed(kBg), 0) << font;
  }
}

TEST(Draw2DText, ClippedTextIsAWindowOntoTheWholeText) {
  // Drawn into a small view at (x, y), text shows what a view shifted by (dx, dy) shows of it:
  // hidden leading glyphs are dropped and the first visible one is cut, also at whole negative
  // positions.
  struct Case {
    double x, y;
    // The shift is in whole pixels and brings the start inside the large canvas, for example
    // -17.25 + 24 = 6.75 and -4.5 + 8 = 3.5, so the fraction within the pixel grid stays the same.
    int dx, dy;
  };
  const Case cases[] = {{-13.0, 2, 20, 0},     {-12.5, 2, 20, 0}, {-3.0, -5.0, 8, 8},
                        {-17.25, -4.5, 24, 8}, {25.75, 1, 0, 0},  {-40.0, 0, 48, 0}};
  const char* text = "ABCDEFGHIJ";
  for (const Case& c : cases) {
    Canvas part(32, 12, kBg), whole(32 + 64, 12 + 16, kBg);
    Draw2D a, b;
    part.Target(a);
    whole.Target(b);
    a.PrintText(c.x, c.y, text, 0xFFFFFFFF);
    b.PrintText(c.x + c.dx, c.y + c.dy, text, 0xFFFFFFFF);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 32; ++x)
        ASSERT_EQ(part.At(x, y), whole.At(x + c.dx, y + c.dy))
            << c.x << "," << c.y << " at " << x << "," << y;
    // Without this, two blank canvases would count as a match.
    EXPECT_GT(part.Changed(kBg), 0) << c.x;
    EXPECT_TRUE(part.GuardIntact());
  }
}

}  // namespace
