#pragma once

#include <cmath>
#include <vector>

#include "feature/OpticalFlowFixture.h"
#include "image/CPicture.h"

// Gaussian blobs on a grey ground, drawn analytically: a similarity of the scene maps every blob to
// a blob again (centre moved, sigma scaled), so a transformed picture needs no resampling and the
// true position and scale of every blob are known.
struct Blob {
  double x, y;       // centre, pixels
  double sigma;      // pixels
  double amplitude;  // grey levels above (or below) the ground
};

// p' = scale R(angle) (p - centre) + centre + shift.
struct Similarity {
  double scale = 1.0, angle = 0.0;  // radians, counter-clockwise on the screen (y down)
  double cx = 0.0, cy = 0.0;
  double tx = 0.0, ty = 0.0;

  void Apply(double x, double y, double& ox, double& oy) const {
    const double c = std::cos(angle), s = std::sin(angle);
    const double dx = x - cx, dy = y - cy;
    ox = scale * (c * dx + s * dy) + cx + tx;
    oy = scale * (-s * dx + c * dy) + cy + ty;
  }
};

inline GreyImage render_blobs(unsigned w, unsigned h, const std::vector<Blob>& blobs,
                              const Similarity& t = Similarity(), double ground = 128.0) {
  std::vector<Blob> moved = blobs;
  for (Blob& b : moved) {
    t.Apply(b.x, b.y, b.x, b.y);
    b.sigma *= t.scale;
  }
  return GreyImage(w, h, [&](int x, int y) {
    double v = ground;
    for (const Blob& b : moved) {
      const double dx = x - b.x, dy = y - b.y;
      const double r2 = dx * dx + dy * dy;
      if (r2 < 36.0 * b.sigma * b.sigma) v += b.amplitude * std::exp(-r2 / (2.0 * b.sigma * b.sigma));
    }
    return static_cast<int>(std::lround(v));
  });
}

// A textured scene: n blobs of sigma 2 to 5 and amplitude +-40 to +-100, from a fixed generator.
inline std::vector<Blob> random_blobs(unsigned n, double w, double h, unsigned seed = 7) {
  unsigned long long state = seed;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  std::vector<Blob> blobs;
  for (unsigned i = 0; i < n; ++i) {
    Blob b;
    b.x = next() * w;
    b.y = next() * h;
    b.sigma = 2.0 + 3.0 * next();
    b.amplitude = (next() < 0.5 ? -1.0 : 1.0) * (40.0 + 60.0 * next());
    blobs.push_back(b);
  }
  return blobs;
}

inline CPicture<unsigned char> to_picture(const GreyImage& image) {
  CPicture<unsigned char> p(image.width, image.height, 1);
  for (unsigned y = 0; y < image.height; ++y)
    for (unsigned x = 0; x < image.width; ++x)
      p.SetElementQ(image.pixels[y * image.width + x], x, y);
  return p;
}
