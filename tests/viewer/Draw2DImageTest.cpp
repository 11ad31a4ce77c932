// The frame image: the cached frame at zoom 1 and 2, missing frames, the scaled image rectangle and
// the frame through the lens mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "image/ImageCache.h"
#include "image/RadialDistortion.h"
#include "image/SequenceFiles.h"
#include "viewer/Draw2D.h"
#include "viewer/Draw2DCanvas.h"
#include "viewer/RadDistMapper.h"

namespace {

using draw2d_test::Canvas;
using uic::Draw2D;

constexpr uint32_t kBg = 0x55555555;

// Frame pixels with every byte varying from pixel to pixel.
unsigned noise(unsigned, unsigned x, unsigned y) {
  unsigned h = x * 73856093u ^ y * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return (h ^ (h >> 15)) & 0xFFFFFF;
}

// 8 x 8 squares of black and white.
unsigned checker(unsigned, unsigned x, unsigned y) { return ((x / 8 + y / 8) & 1) ? 0xFFFFFF : 0; }

bool near_byte(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int(a >> s & 255) - int(b >> s & 255)) > tolerance) return false;
  return true;
}

class Draw2DImage : public ::testing::Test {
 protected:
  void Load(unsigned w, unsigned h, sequence_files::PixelFunction pixel) {
    ASSERT_EQ(m_cache.SetImageList(m_folder.WriteSequence("f", 1, w, h, pixel), -1, -1), 0);
  }
  sequence_files::Folder m_folder;
  ImageCache m_cache;
};

TEST_F(Draw2DImage, FrameAtZoomOneAndTwo) {
  Load(40, 30, noise);
  struct Case {
    double zoom;
    long order;
    int tolerance;
  };
  const Case cases[] = {{1, 1, 0}, {1, 2, 1}, {1, 4, 1}, {2, 1, 0}};
  for (const Case& c : cases) {
    Canvas canvas(96, 72, kBg);
    Draw2D d;
    d.SetSWBuffer(canvas.View());
    d.SetTransformOPC(c.zoom, c.zoom, 0, 0);
    d.SetFilterOrder(c.order);
    d.DrawCImage(m_cache, 0, 0xFF203040);
    const int shown = static_cast<int>(40 * c.zoom), lines = static_cast<int>(30 * c.zoom);
    for (int y = 0; y < 72; ++y)
      for (int x = 0; x < 96; ++x) {
        const bool image = x < shown && y < lines;
        const uint32_t e =
            image ? noise(0, unsigned(x / c.zoom), unsigned(y / c.zoom)) : 0x00203040;
        ASSERT_TRUE(near_byte(canvas.At(x, y), e, image ? c.tolerance : 0))
            << "zoom " << c.zoom << " order " << c.order << " at " << x << "," << y << std::hex
            << ": " << canvas.At(x, y) << " for " << e;
      }
    EXPECT_TRUE(canvas.GuardIntact());
  }
}

TEST_F(Draw2DImage, MissingFrameClearsWithTheFillOrLeavesTheView) {
  Load(8, 6, noise);
  sequence_files::Folder folder;
  ImageCache cut;  // frame 1 is a file cut short: it has no pixels
  ASSERT_EQ(
      cut.SetImageList(sequence_files::list_of({folder.WritePpm("good.ppm", 8, 6, noise),
                                                folder.WritePpm("cut.ppm", 8, 6, noise, 0, 30)}),
                       -1, -1),
      0);
  struct Case {
    ImageCache* cache;
    long frame;
  };
  const Case cases[] = {{&m_cache, 1}, {&m_cache, -1}, {&cut, 1}};
  for (const Case& c : cases)
    for (unsigned long fill : {0xFF102030ul, 0ul}) {
      Canvas canvas(16, 12, kBg);
      Draw2D d;
      d.SetSWBuffer(canvas.View(), RectangleArea(2, 1, 10, 8));
      d.DrawCImage(*c.cache, c.frame, fill);
      EXPECT_EQ(canvas.Changed(kBg), fill ? 80 : 0) << c.frame;
      if (fill) {
        EXPECT_EQ(canvas.At(5, 5), 0x00102030u);
      }
    }
}

TEST_F(Draw2DImage, ImageRectangleShowsTheSourceUnderEachPixelMiddle) {
  // A 10 x 8 image into (3.3, 2.6, 20, 12): pixels whose middles lie on it show the source pixel
  // there, the others the fill.
  std::vector<unsigned> source(10 * 8);
  for (unsigned y = 0; y < 8; ++y)
    for (unsigned x = 0; x < 10; ++x) source[y * 10 + x] = noise(0, x, y);
  Canvas canvas(28, 18, kBg);
  Draw2D d;
  canvas.Target(d);
  Draw2D::SW_DrawImage(d.GetParameters(), 3.3, 2.6, 20, 12, source.data(), 10, 10, 8, 0xFF0000FF);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 28; ++x) {
      const double u = (x + 0.5 - 3.3) / 2, v = (y + 0.5 - 2.6) / 1.5;
      const bool on = u >= 0 && u < 10 && v >= 0 && v < 8;
      const uint32_t e = on ? source[int(v) * 10 + int(u)] : 0x000000FF;
      EXPECT_EQ(canvas.At(x, y), e) << x << "," << y;
    }
}

TEST_F(Draw2DImage, LensWithoutDistortionShowsThePlainFrame) {
  // With the lens on and a factor of 1 the frame lands where the plain drawing puts it, at every
  // zoom: nearest pixel exact, bilinear within one level (when magnifying; the plain scaler
  // filters a reduced image differently).
  Load(40, 30, noise);
  const RadialDistortionCoefficients none(0, 0, 0, 0);
  struct Case {
    double zoom;
    long order;
  };
  const Case cases[] = {{0.5, 1}, {1, 1}, {2, 1}, {4, 1}, {1, 2}, {2, 2}, {4, 2}};
  for (const auto [zoom, order] : cases) {
    Canvas plain(96, 72, kBg), lens(96, 72, kBg);
    for (Canvas* c : {&plain, &lens}) {
      Draw2D d;
      d.SetSWBuffer(c->View());
      d.SetTransformOPC(zoom, zoom, 3.3, 2.2);  // no pixel middle on a source pixel border
      d.SetFilterOrder(order);
      d.SetRadialDistortionParameters(20, 15, 0.05, 0.05, none, RD_Factor_Poly3);
      d.SetRadialDistortion(c == &lens);
      d.DrawCImage(m_cache, 0, 0x00203040);  // the lens path keeps a fill's alpha byte
    }
    // Bilinear pixels within half a source pixel of the frame's border mix in what lies outside,
    // which the two resamplers treat differently: not judged.
    auto border = [&](int i, double offset, int size) {
      const double a = (i + 0.5 - offset) / zoom;  // source position, pixels over [c, c + 1)
      return order > 1 && (a < 0.5 || a > size - 0.5);
    };
    for (int y = 0; y < 72; ++y)
      for (int x = 0; x < 96; ++x)
        if (!border(x, 3.3, 40) && !border(y, 2.2, 30)) {
          ASSERT_TRUE(near_byte(lens.At(x, y), plain.At(x, y), order == 1 ? 0 : 1))
              << "zoom " << zoom << " order " << order << " at " << x << "," << y << std::hex
              << ": " << lens.At(x, y) << " for " << plain.At(x, y);
        }
  }
}

TEST_F(Draw2DImage, LensMappedFrameFollowsTheMapper) {
  Load(64, 48, checker);
  struct Case {
    double zoom, k3;
  };
  const Case cases[] = {{1, 0}, {1, 0.08}, {1, -0.05}, {2, 0.08}};
  for (const Case& c : cases) {
    const int w = static_cast<int>(64 * c.zoom) + 8, h = static_cast<int>(48 * c.zoom) + 8;
    Canvas canvas(w, h, kBg);
    Draw2D d;
    d.SetSWBuffer(canvas.View());
    d.SetTransformOPC(c.zoom, c.zoom, 2, 1);
    const RadialDistortionCoefficients k(c.k3, 0, 0, 0);
    d.SetRadialDistortionParameters(31.5, 23.5, 1.0 / 40, 1.0 / 40, k, RD_Factor_Poly3);
    d.SetRadialDistortion(true);
    d.DrawCImage(m_cache, 0, 0xFF00FF00);
    // Target pixel (i, j) shows the source at the mapping of its middle's image position (source
    // pixels covering [c, c + 1), so half a pixel on); at zoom 1 that is the mapping of (i + 1 -
    // offset x, j + 1 - offset y). Pixels within half a pixel of a square's edge are not judged.
    const double off_x = 2 + 0.5 * c.zoom, off_y = 1 + 0.5 * c.zoom;
    int judged = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const double u = (i + 0.5 - off_x) / c.zoom + 0.5 - 31.5,
                     v = (j + 0.5 - off_y) / c.zoom + 0.5 - 23.5;
        const double f = RD_Factor_Poly3((u * u + v * v) / 1600, k, true);
        const double sx = 31.5 + f * u, sy = 23.5 + f * v;
        auto edge = [](double p, double size) {
          const double m = std::fmod(p + 64, 8.0);
          return m < 0.5 || m > 7.5 || std::fabs(p) < 0.5 || std::fabs(p - size) < 0.5;
        };
        if (edge(sx, 64) || edge(sy, 48)) continue;
        const bool inside = sx > 0 && sx < 64 && sy > 0 && sy < 48;
        const uint32_t e = inside ? checker(0, unsigned(sx), unsigned(sy)) : 0xFF00FF00;
        ASSERT_EQ(canvas.At(i, j), e) << "zoom " << c.zoom << " k3 " << c.k3 << " at " << i << ","
                                      << j << " from " << sx << "," << sy;
        ++judged;
      }
    EXPECT_GT(judged, w * h / 2);
    // The mapper on its own: the position the lens sends a target position to.
    double sx, sy;
    RadDistMapper(d.GetParameters()).Map(sx, sy, 10 * c.zoom, 4 * c.zoom);
    const double u = 10 - 31.5, v = 4 - 23.5, f = RD_Factor_Poly3((u * u + v * v) / 1600, k, true);
    EXPECT_NEAR(sx, 31.5 + f * u, 1e-12);
    EXPECT_NEAR(sy, 23.5 + f * v, 1e-12);
  }
}

}  // namespace
