// The viewer's 2-D drawing beside cairo on a 1920x1080 32-bit buffer, one thread, the same shapes:
// 5000 tracks (polylines of 61 points, width 1.5, round joins), 5000 point crosses, 5000
// uncertainty ellipses (closed ten-point polylines, width 1.5, round joins) and 100 filled 20-gons
// (even-odd, translucent). Cairo draws into an ARGB32 image surface with its default antialiasing,
// stroking each polyline and filling each polygon on its own as the viewer does.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "viewer/Draw2D.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr unsigned long kTrack = 0xFF22DDFF, kCross = 0xFFFF0000, kEllipse = 0xFFFFFF00,
                        kMask = 0x80FF00FF;

struct Scene {
  std::vector<std::vector<double>> tracks, ellipses, polygons;
  std::vector<double> crosses;  // x, y pairs
};

const Scene& scene() {
  static const Scene s = [] {
    Scene s;
    std::mt19937 random(63);
    std::uniform_real_distribution<double> x(20, kWidth - 20), y(20, kHeight - 20), u(-1, 1);
    for (int i = 0; i < 5000; ++i) {
      // A feature's path over 61 frames: small, smooth steps.
      std::vector<double> t;
      double px = x(random), py = y(random), vx = 3 * u(random), vy = 3 * u(random);
      for (int k = 0; k < 61; ++k) {
        t.insert(t.end(), {px, py});
        vx += 0.6 * u(random);
        vy += 0.6 * u(random);
        px += vx;
        py += vy;
      }
      s.tracks.push_back(t);
      s.crosses.insert(s.crosses.end(), {x(random), y(random)});
      // Covariance ellipse: ten vertices of a rotated ellipse of 3 to 15 pixels.
      std::vector<double> e;
      const double cx = x(random), cy = y(random), a = 3 + 12 * std::fabs(u(random)),
                   b = 3 + 6 * std::fabs(u(random)), phi = 3.14159 * u(random);
      for (int k = 0; k < 10; ++k) {
        const double t2 = 2 * 3.141592653589793 * k / 10;
        e.insert(e.end(),
                 {cx + a * std::cos(t2) * std::cos(phi) - b * std::sin(t2) * std::sin(phi),
                  cy + a * std::cos(t2) * std::sin(phi) + b * std::sin(t2) * std::cos(phi)});
      }
      s.ellipses.push_back(e);
    }
    for (int i = 0; i < 100; ++i) {
      // Masks: 20 vertices around a centre at radii of 20 to 120 pixels.
      std::vector<double> p;
      const double cx = x(random), cy = y(random), r = 20 + 50 * std::fabs(u(random));
      for (int k = 0; k < 20; ++k) {
        const double a = 2 * 3.141592653589793 * k / 20, rk = r * (1 + 0.4 * u(random));
        p.insert(p.end(), {cx + rk * std::cos(a), cy + rk * std::sin(a)});
      }
      s.polygons.push_back(p);
    }
    return s;
  }();
  return s;
}

enum Group { kTracks, kCrosses, kEllipses, kPolygons };

void draw_ours(const uic::Draw2D& d, Group g) {
  const Scene& s = scene();
  switch (g) {
    case kTracks:
      for (const auto& t : s.tracks) d.DrawLines(t.data(), 61, false, 1.5, kTrack, true);
      break;
    case kCrosses:
      for (size_t i = 0; i < s.crosses.size(); i += 2)
        d.DrawCross(s.crosses[i], s.crosses[i + 1], 5, 5, 1, kCross);
      break;
    case kEllipses:
      for (const auto& e : s.ellipses) d.DrawLines(e.data(), 10, true, 1.5, kEllipse, true);
      break;
    case kPolygons:
      for (const auto& p : s.polygons) d.FillPoly(p.data(), 20, kMask);
      break;
  }
}

void set_colour(cairo_t* cr, unsigned long c) {
  cairo_set_source_rgba(cr, (c >> 16 & 255) / 255.0, (c >> 8 & 255) / 255.0, (c & 255) / 255.0,
                        (c >> 24 & 255) / 255.0);
}

void path(cairo_t* cr, const std::vector<double>& p, bool closed) {
  cairo_move_to(cr, p[0], p[1]);
  for (size_t i = 2; i < p.size(); i += 2) cairo_line_to(cr, p[i], p[i + 1]);
  if (closed) cairo_close_path(cr);
}

void draw_cairo(cairo_t* cr, Group g) {
  const Scene& s = scene();
  switch (g) {
    case kTracks:
      set_colour(cr, kTrack);
      for (const auto& t : s.tracks) {
        path(cr, t, false);
        cairo_stroke(cr);
      }
      break;
    case kCrosses:
      set_colour(cr, kCross);
      for (size_t i = 0; i < s.crosses.size(); i += 2) {
        const double x = s.crosses[i], y = s.crosses[i + 1];
        cairo_rectangle(cr, x - 5, y - 0.5, 10, 1);
        cairo_rectangle(cr, x - 0.5, y - 5, 1, 10);
        cairo_fill(cr);
      }
      break;
    case kEllipses:
      set_colour(cr, kEllipse);
      for (const auto& e : s.ellipses) {
        path(cr, e, true);
        cairo_stroke(cr);
      }
      break;
    case kPolygons:
      set_colour(cr, kMask);
      for (const auto& p : s.polygons) {
        path(cr, p, true);
        cairo_fill(cr);
      }
      break;
  }
}

void BM_Draw_Ours(benchmark::State& state) {
  std::vector<unsigned> buffer(size_t(kWidth) * kHeight, 0x00202020);
  uic::Draw2D d;
  d.SetSWBuffer(ArrayMap<unsigned>(buffer.data(), kWidth, kWidth, kHeight));
  d.SetTransformOPC(1, 1, 0, 0);  // image pixel centres on screen pixel centres
  const Group g = static_cast<Group>(state.range(0));
  for (auto _ : state) {
    draw_ours(d, g);
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_Draw_Cairo(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.125, 0.125, 0.125);
  cairo_paint(cr);
  cairo_translate(cr, 0.5, 0.5);  // the same pixel centres as ours
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  const Group g = static_cast<Group>(state.range(0));
  for (auto _ : state) {
    draw_cairo(cr, g);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Argument: 0 tracks, 1 crosses, 2 ellipses, 3 polygons.
BENCHMARK(BM_Draw_Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw_Cairo)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  scene();  // made before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
