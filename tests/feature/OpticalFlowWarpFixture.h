#pragma once

#include <cmath>
#include <vector>

#include "feature/OpticalFlowFixture.h"
#include "feature/WaveTexture.h"

// A smooth texture (sum of plane waves of periods 9 to 41 pixels) and its frames under a known
// similarity warp about the image centre: frame k is rotated by k * angle, scaled by
// 1 + k * scale and shifted by k * (tx, ty), so the truth of every point is known exactly.
struct WarpSequence {
  unsigned width = 320, height = 240;
  double angle = 0.4 * M_PI / 180.0;  // per frame
  double scale = 0.002;               // per frame: 2 % over ten frames
  double tx = 0.37, ty = -0.23;       // pixels per frame

  static double texture(double u, double v) { return wave_texture(u, v); }

  // Where the point p of frame 0 lies in frame k.
  void Map(int k, double x, double y, double* xk, double* yk) const {
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double a = k * angle, s = 1.0 + k * scale;
    const double dx = x - cx, dy = y - cy;
    *xk = cx + s * (std::cos(a) * dx - std::sin(a) * dy) + k * tx;
    *yk = cy + s * (std::sin(a) * dx + std::cos(a) * dy) + k * ty;
  }

  // Where the point p of frame k lies in frame 0.
  void Unmap(int k, double xk, double yk, double* x, double* y) const {
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double a = k * angle, s = 1.0 + k * scale;
    const double dx = (xk - cx - k * tx) / s, dy = (yk - cy - k * ty) / s;
    *x = cx + std::cos(a) * dx + std::sin(a) * dy;
    *y = cy - std::sin(a) * dx + std::cos(a) * dy;
  }

  GreyImage Frame(int k) const {
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double a = k * angle, s = 1.0 + k * scale;
    return GreyImage(width, height, [=, this](int x, int y) {
      const double dx = (x - cx - k * tx) / s, dy = (y - cy - k * ty) / s;
      const double u = cx + std::cos(a) * dx + std::sin(a) * dy;
      const double v = cy - std::sin(a) * dx + std::cos(a) * dy;
      return static_cast<int>(std::lround(texture(u, v)));
    });
  }

  std::vector<GreyImage> Frames(int n) const {
    std::vector<GreyImage> frames;
    for (int k = 0; k < n; ++k) frames.push_back(Frame(k));
    return frames;
  }
};

// A correlator with the given settings, the pyramids of frames 0 and 1 of n frames of a warp, and
// a tracker on them.
struct WarpTracking {
  WarpTracking(const FeatureCorrelatorOpticalFlow::Settings& s, const WarpSequence& w, int n)
      : frames(w.Frames(n)) {
    c.SetSettings(s);
    c.Reset();
    c.Init();
    c.SetFeatureImages(*frames.frames[0], *frames.frames[1]);
    EXPECT_TRUE(c.ComputePyramid(*frames.frames[0], 0));
    EXPECT_TRUE(c.ComputePyramid(*frames.frames[1], 1));
    tracker.SetData(c);
  }

  FrameFixture frames;
  FeatureCorrelatorOpticalFlow c;
  FeatureCorrelatorOpticalFlow::Tracker tracker;
};
