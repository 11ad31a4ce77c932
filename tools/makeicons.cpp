// Draws the plug-in's strip icons, the top strip's background and the logo into a res/ folder:
//   makeicons RES-FOLDER
// Each tool gets icon_<word>_on.tif and icon_<word>_off.tif (32 x 32 RGB): a pictogram over a
// short label, amber with dark ink when on, slate with grey ink when off, so that tool and state
// read at a glance. vellomar_menuback.png (32 x 128) goes under the top strip, camsolv.tif
// (200 x 64) is the display's logo. The output is the same on every run.

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"

namespace {

// Everything is painted into an in-memory Canvas by small integer helpers that all end in Set, and
// a later call overwrites an earlier one, so the order of painting is the layering: background
// first, then rim, pictogram and label. The functions icon, menu_background and logo each return a
// finished canvas, which main passes to write_tiff or write_png. The canvas is the only state the
// helpers share, and no file is opened before its picture is complete.
struct Canvas {
  Canvas(int w, int h, std::uint32_t rgb) : width(w), height(h), pixels(std::size_t(w) * h, rgb) {}
  // Pixels outside the canvas are dropped, so the helpers need no bounds checks of their own.
  void Set(int x, int y, std::uint32_t rgb) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[std::size_t(y) * width + x] = rgb;
  }
  int width, height;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, top line first
};

std::uint32_t mix(std::uint32_t a, std::uint32_t b, double t) {
  auto ch = [&](int shift) {
    const double v = ((a >> shift) & 255) * (1 - t) + ((b >> shift) & 255) * t;
    return static_cast<std::uint32_t>(std::lround(v)) << shift;
  };
  return ch(16) | ch(8) | ch(0);
}

// Dividing by height - 1 makes the last line reach the bottom colour exactly; the canvas must
// therefore have at least two lines.
void gradient(Canvas& c, std::uint32_t top, std::uint32_t bottom) {
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) c.Set(x, y, mix(top, bottom, double(y) / (c.height - 1)));
}

// Bresenham's algorithm with both end points drawn. Because dy is kept negative, the same two
// tests serve every direction. From (0,0) to (3,1) it sets (0,0), (1,0), (2,1) and (3,1); equal
// end points set one pixel.
void line(Canvas& c, int x0, int y0, int x1, int y1, std::uint32_t ink) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    c.Set(x0, y0, ink);
    if (x0 == x1 && y0 == y1) return;
    // Taken once before err changes, so both tests judge the same position and can both step,
    // which gives a diagonal move.
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// The path is not closed automatically: a closed shape must repeat its first point at the end.
// Fewer than two points draw nothing.
void polyline(Canvas& c, const std::vector<std::pair<int, int>>& p, std::uint32_t ink) {
  for (std::size_t i = 1; i < p.size(); ++i)
    line(c, p[i - 1].first, p[i - 1].second, p[i].first, p[i].second, ink);
}

void rect(Canvas& c, int x0, int y0, int x1, int y1, std::uint32_t ink) {
  polyline(c, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}, ink);
}

// Both corners are inclusive, so 3..5 by 3..5 fills nine pixels; reversed corners fill nothing.
void fill(Canvas& c, int x0, int y0, int x1, int y1, std::uint32_t ink) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) c.Set(x, y, ink);
}

// Circle outline; only the arc from a0 to a1 (degrees, 0 to the right, clockwise on screen).
void arc(Canvas& c, double cx, double cy, double r, double a0, double a1, std::uint32_t ink) {
  // Two degrees at radius 8 is about 0.28 pixel, so the outline has no gaps. Beyond a radius of
  // about 28 the step would exceed one pixel and the arc would turn into dots.
  for (double a = a0; a <= a1; a += 2.0) {
    const double t = a * 3.14159265358979 / 180.0;
    c.Set(static_cast<int>(std::lround(cx + r * std::cos(t))),
          static_cast<int>(std::lround(cy + r * std::sin(t))), ink);
  }
}

void disc(Canvas& c, int cx, int cy, int r, std::uint32_t ink) {
  for (int y = -r; y <= r; ++y)
    for (int x = -r; x <= r; ++x)
      if (x * x + y * y <= r * r) c.Set(cx + x, cy + y, ink);
}

// A 5 x 7 font for the labels, one string of rows per character.
const char* glyph(char ch) {
  // Each pattern is seven rows of five characters joined together, and text reads indices 0 to 34,
  // so a new glyph needs exactly 35 characters.
  switch (ch) {
    case 'A':
      return " ### #   ##   #######   ##   ##   #";
    case 'C':
      return " #####    #    #    #    #     ####";
    case 'D':
      return "#### #   ##   ##   ##   ##   ##### ";
    case 'E':
      return "######    #    #### #    #    #####";
    case 'F':
      return "######    #    #### #    #    #    ";
    case 'I':
      return " ###   #    #    #    #    #   ### ";
    case 'K':
      return "#   ##  # # #  ##   # #  #  # #   #";
    case 'L':
      return "#    #    #    #    #    #    #####";
    case 'M':
      return "#   ### ### # ## # ##   ##   ##   #";
    case 'N':
      return "#   ###  ## # ##  ###   ##   ##   #";
    case 'O':
      return " ### #   ##   ##   ##   ##   # ### ";
    case 'P':
      return "#### #   ##   ##### #    #    #    ";
    case 'R':
      return "#### #   ##   ##### # #  #  # #   #";
    case 'S':
      return " #####    #     ###     #    ##### ";
    case 'T':
      return "#####  #    #    #    #    #    #  ";
    case 'V':
      return "#   ##   ##   ##   ##   # # #   #  ";
    case 'X':
      return "#   ##   # # #   #   # # #   ##   #";
    case 'Y':
      return "#   ##   # # #   #    #    #    #  ";
    case '2':
      return " ### #   #    #   #   #   #   #####";
    case '3':
      return "####     #    # ###     #    ##### ";
    // A character without a pattern comes out blank but still takes its place in the line. A label
    // using a new letter, or a lower-case one, needs a case here first.
    default:
      return "                                   ";
  }
}

// Six columns per character less the gap after the last one: "RECT" at scale 1 is 4 * 6 - 1 = 23
// pixels.
int text_width(const std::string& s, int scale) { return (int(s.size()) * 6 - 1) * scale; }

// The point (x, y) is the top left corner of the first character. Each '#' becomes a block of
// scale x scale pixels; other cells are left alone, so the background shows through.
void text(Canvas& c, int x, int y, const std::string& s, int scale, std::uint32_t ink) {
  for (char ch : s) {
    const char* rows = glyph(ch);
    for (int r = 0; r < 7; ++r)
      for (int k = 0; k < 5; ++k)
        if (rows[r * 5 + k] == '#')
          fill(c, x + k * scale, y + r * scale, x + k * scale + scale - 1,
               y + r * scale + scale - 1, ink);
    x += 6 * scale;
  }
}

void arrow_head(Canvas& c, int x, int y, int dx, int dy, std::uint32_t ink) {
  // A head at (x, y) pointing along (dx, dy), one of the four axes.
  for (int k = 1; k <= 3; ++k) {
    // The two wings run back from the tip at 45 degrees. For a tip at (15, 3) pointing up, k = 1
    // sets (14, 4) and (16, 4), and k = 3 sets (12, 6) and (18, 6). The tip itself is not set
    // here; on the straight arrows the shaft supplies it.
    c.Set(x - dx * k + dy * k, y - dy * k + dx * k, ink);
    c.Set(x - dx * k - dy * k, y - dy * k - dx * k, ink);
  }
}

// The pictogram of a word in the box x 3..28, y 2..20.
void pictogram(Canvas& c, const std::string& word, std::uint32_t ink) {
  // A word that matches no branch draws nothing, leaving an icon with only its label.
  if (word == "rectangle") {
    // Integer halving gives dashes of two pixels and gaps of two: x = 4 and 5 are drawn, 6 and 7
    // are not.
    for (int x = 4; x <= 27; ++x)
      if ((x / 2) % 2 == 0) c.Set(x, 4, ink), c.Set(x, 19, ink);
    for (int y = 4; y <= 19; ++y)
      if ((y / 2) % 2 == 0) c.Set(4, y, ink), c.Set(27, y, ink);
    fill(c, 3, 3, 5, 5, ink);
    fill(c, 26, 18, 28, 20, ink);
  } else if (word == "free") {
    polyline(c, {{6, 12}, {8, 6}, {15, 3}, {23, 5}, {27, 10}, {24, 16}, {16, 19}, {9, 18}, {6, 12}},
             ink);
    polyline(c, {{9, 18}, {7, 20}, {9, 20}}, ink);
  } else if (word == "translate") {
    line(c, 15, 3, 15, 20, ink);
    line(c, 5, 11, 26, 11, ink);
    arrow_head(c, 15, 3, 0, -1, ink);
    arrow_head(c, 15, 20, 0, 1, ink);
    arrow_head(c, 5, 11, -1, 0, ink);
    arrow_head(c, 26, 11, 1, 0, ink);
  } else if (word == "rotate") {
    // The sweep from -60 to 230 degrees leaves a 70 degree opening at the top, with the arrow head
    // near its right end. Two radii make the stroke thicker.
    arc(c, 15.5, 11.5, 8, -60, 230, ink);
    arc(c, 15.5, 11.5, 7, -60, 230, ink);
    arrow_head(c, 19, 4, 1, 0, ink);
    fill(c, 14, 10, 17, 13, ink);
  } else if (word == "scale") {
    rect(c, 4, 12, 11, 19, ink);
    rect(c, 9, 3, 26, 19, ink);
    line(c, 12, 11, 22, 6, ink);
    polyline(c, {{18, 6}, {22, 6}, {21, 9}}, ink);
  } else if (word == "fixview") {
    arc(c, 15.5, 9, 5, 180, 360, ink);
    line(c, 10, 9, 10, 12, ink);
    line(c, 21, 9, 21, 12, ink);
    fill(c, 8, 12, 23, 20, ink);
  } else if (word == "2d") {
    rect(c, 4, 4, 27, 19, ink);
    polyline(c, {{6, 17}, {12, 10}, {16, 14}, {20, 8}, {25, 17}}, ink);
    disc(c, 10, 7, 1, ink);
  } else if (word == "3d") {
    rect(c, 5, 8, 17, 19, ink);
    rect(c, 12, 3, 24, 14, ink);
    line(c, 5, 8, 12, 3, ink);
    line(c, 17, 8, 24, 3, ink);
    line(c, 17, 19, 24, 14, ink);
    line(c, 5, 19, 12, 14, ink);
  } else if (word == "load") {
    polyline(c, {{4, 19}, {4, 4}, {11, 4}, {13, 7}, {27, 7}, {27, 19}, {4, 19}}, ink);
    line(c, 4, 10, 27, 10, ink);
  } else if (word == "polygon") {
    const std::vector<std::pair<int, int>> p = {{15, 3}, {26, 10}, {22, 19},
                                                {8, 19}, {4, 10},  {15, 3}};
    polyline(c, p, ink);
    for (const auto& v : p) fill(c, v.first - 1, v.second - 1, v.first + 1, v.second + 1, ink);
  } else if (word == "distortion") {
    // A barrel-distorted grid: lines bulge away from the centre.
    for (int k = -1; k <= 1; ++k)
      for (int y = 3; y <= 20; ++y) {
        // With k = 1 the line lies near x = 25 in the middle rows and moves in to 23 at y = 3;
        // with k = 0 the curved term vanishes and the line is straight.
        const double t = (y - 11.5) / 9.0;
        c.Set(static_cast<int>(std::lround(15.5 + k * (10 - 3 * t * t))), y, ink);
      }
    for (int k = -1; k <= 1; ++k)
      for (int x = 4; x <= 27; ++x) {
        const double t = (x - 15.5) / 12.0;
        c.Set(x, static_cast<int>(std::lround(11.5 + k * (8 - 2.5 * t * t))), ink);
      }
  } else if (word == "tracking") {
    arc(c, 15.5, 11.5, 8, 0, 360, ink);
    arc(c, 15.5, 11.5, 4, 0, 360, ink);
    // The centre lies between pixels 15 and 16, so opposite ticks use different columns and rows
    // to stay symmetric about it.
    line(c, 15, 2, 15, 6, ink), line(c, 16, 17, 16, 21, ink);
    line(c, 6, 11, 10, 11, ink), line(c, 21, 12, 26, 12, ink);
    fill(c, 15, 11, 16, 12, ink);
  } else if (word == "scenemanip") {
    // The ground lines widen from 12 pixels at y = 10 to the full 32 at y = 20, while the fan of
    // lines below spreads with them, which gives the perspective.
    for (int y : {10, 13, 16, 20}) line(c, 16 - (y - 4), y, 15 + (y - 4), y, ink);
    for (int k = -2; k <= 2; ++k) line(c, 15 + k * 2, 6, 15 + k * 6, 20, ink);
    disc(c, 15, 4, 2, ink);
  } else if (word == "locator") {
    line(c, 15, 3, 15, 20, ink);
    line(c, 5, 12, 26, 12, ink);
    line(c, 8, 19, 23, 5, ink);
    arc(c, 15.5, 11.5, 4, 0, 360, ink);
  } else if (word == "import") {
    polyline(c, {{4, 13}, {4, 20}, {27, 20}, {27, 13}}, ink);
    line(c, 15, 2, 15, 16, ink);
    line(c, 16, 2, 16, 16, ink);
    arrow_head(c, 15, 16, 0, 1, ink);
    arrow_head(c, 16, 16, 0, 1, ink);
  }
}

Canvas icon(const std::string& word, const std::string& label, bool on) {
  Canvas c(32, 32, 0);
  const std::uint32_t ink = on ? 0x1C1408u : 0xA9AEB8u;
  if (on)
    gradient(c, 0xF6C25Au, 0xD9821Eu);
  else
    gradient(c, 0x474C56u, 0x2E3138u);
  rect(c, 1, 1, 30, 30, on ? 0xFFE2A0u : 0x555A64u);  // a light rim: a lit key
  pictogram(c, word, ink);
  // Centred between the sides, on rows 23 to 29, just above the rim's bottom line. Five characters
  // take 29 pixels and start at x = 1; a sixth would need 35 and be cut off.
  text(c, (32 - text_width(label, 1)) / 2, 23, label, 1, ink);
  return c;
}

bool write_tiff(const Canvas& c, const std::string& file) {
  TIFF* tif = TIFFOpen(file.c_str(), "w");
  if (!tif) return false;
  // TIFFSetField takes variable arguments, so nothing converts them to the tag's type; the casts
  // make sure that 32-bit values are passed.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(c.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(c.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // The whole picture is one strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(c.height));
  std::vector<unsigned char> row(std::size_t(c.width) * 3);
  bool ok = true;
  for (int y = 0; y < c.height && ok; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const std::uint32_t p = c.pixels[std::size_t(y) * c.width + x];
      row[3 * x] = p >> 16 & 255, row[3 * x + 1] = p >> 8 & 255, row[3 * x + 2] = p & 255;
    }
    ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  // Reached after a failed line too, so the handle is released either way.
  TIFFClose(tif);
  return ok;
}

bool write_png(const Canvas& c, const std::string& file) {
  std::unique_ptr<Simgfd> s(new (std::nothrow) Simgfd());
  if (!s || img_open_write(s.get(), file.c_str(), kImgWritePng, c.width, c.height, 24) != 0)
    return false;
  std::vector<unsigned int> line_pixels(static_cast<std::size_t>(c.width));
  int y = 0;
  // The counter outlives the loop because it records how many lines were written; the return below
  // compares it with the height.
  for (; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) line_pixels[x] = c.pixels[std::size_t(y) * c.width + x];
    if (img_write_rgb32_line(line_pixels.data(), s.get()) != 0) break;
  }
  // The close stands first so that it also runs after a failed line; success needs both a good
  // close and every line written.
  return img_close(s.get()) >= 0 && y == c.height;
}

Canvas menu_background() {
  Canvas c(32, 128, 0);
  gradient(c, 0x2B3442u, 0x12161Cu);
  // Every eighth diagonal is moved 35 percent towards a lighter blue-grey, based on the pixel
  // already there, so the gradient still shows in the stripes. Both sides are multiples of 8, so
  // the stripes would continue across copies laid edge to edge.
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if ((x + y) % 8 == 0) c.Set(x, y, mix(c.pixels[std::size_t(y) * 32 + x], 0x5A6A80u, 0.35));
  text(c, (32 - text_width("CAM", 1)) / 2, 100, "CAM", 1, 0xD9821Eu);
  text(c, (32 - text_width("SOLV", 1)) / 2, 110, "SOLV", 1, 0xD9821Eu);
  return c;
}

Canvas logo() {
  Canvas c(200, 64, 0);
  gradient(c, 0x1E2530u, 0x0E1116u);
  // A lens: rings around a dark pupil, with a highlight.
  disc(c, 30, 32, 22, 0xD9821Eu);
  // Each smaller disc covers the middle of the one before, leaving rings five pixels wide; drawing
  // them in another order would hide the inner ones.
  disc(c, 30, 32, 17, 0x1E2530u);
  disc(c, 30, 32, 12, 0x5A6A80u);
  disc(c, 30, 32, 7, 0x0A0C10u);
  disc(c, 26, 28, 2, 0xF0F0F0u);
  text(c, 62, 18, "CAMSOLV", 2, 0xF6C25Au);
  text(c, 62, 40, "CAMERA", 1, 0xA9AEB8u);
  // Measuring "CAMERA " with its space gives 41, so the second word starts at x = 103, six clear
  // pixels after the first ends at 96.
  text(c, 62 + text_width("CAMERA ", 1), 40, "TRACKS", 1, 0xA9AEB8u);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makeicons RES-FOLDER\n");
    return 2;
  }
  const std::string res = argv[1];
  // The first string selects the pictogram and names the files, the second is the printed label. A
  // new tool also needs a branch in pictogram and glyphs for its letters.
  const std::pair<const char*, const char*> icons[] = {
      {"rectangle", "RECT"},   {"free", "FREE"},    {"translate", "MOVE"},  {"rotate", "ROT"},
      {"scale", "SCALE"},      {"fixview", "FIX"},  {"2d", "2D"},           {"3d", "3D"},
      {"load", "LOAD"},        {"polygon", "POLY"}, {"distortion", "DIST"}, {"tracking", "TRACK"},
      {"scenemanip", "SCENE"}, {"locator", "LOC"},  {"import", "INS"}};
  bool ok = true;
  // The write stands left of the && so that it runs even after an earlier failure: one bad file
  // does not stop the others, yet the exit status still reports it.
  for (const auto& [word, label] : icons)
    for (bool on : {true, false})
      ok = write_tiff(icon(word, label, on),
                      res + "/icon_" + word + (on ? "_on.tif" : "_off.tif")) &&
           ok;
  ok = write_png(menu_background(), res + "/vellomar_menuback.png") && ok;
  ok = write_tiff(logo(), res + "/camsolv.tif") && ok;
  if (!ok) std::fprintf(stderr, "makeicons: cannot write into %s\n", res.c_str());
  return ok ? 0 : 1;
}
