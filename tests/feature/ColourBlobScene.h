#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "feature/BlobScene.h"

// A colour frame made by the test: 8-bit red, green and blue per pixel.
struct ColourImage {
  unsigned width, height;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows top down
};

// The blob scene in colour: each blob has one amplitude per channel, drawn analytically at any
// shift, so the true motion of every point is known exactly. Optional Gaussian noise of sigma grey
// levels (a fixed generator per seed).
struct ColourBlobScene {
  struct ColourBlob {
    Blob blob;
    double amplitude[3];
  };

  ColourBlobScene(unsigned w, unsigned h, unsigned n = 0, unsigned seed = 7) : width(w), height(h) {
    if (n == 0) n = w * h / 300;
    unsigned long long state = seed * 2654435761ULL + 1;
    auto next = [&state]() {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (const Blob& b : random_blobs(n, w, h, seed)) {
      ColourBlob c{b, {}};
      for (double& a : c.amplitude) a = (next() < 0.5 ? -1.0 : 1.0) * (30.0 + 50.0 * next());
      blobs.push_back(c);
    }
  }

  // The scene moved by (tx, ty).
  ColourImage Render(double tx, double ty, double noise = 0.0, unsigned seed = 1) const {
    ColourImage image{width, height, std::vector<unsigned char>(3u * width * height)};
    std::vector<double> sum(3u * width * height, 128.0);
    for (const ColourBlob& c : blobs) {
      const double bx = c.blob.x + tx, by = c.blob.y + ty, s = c.blob.sigma;
      const int r = static_cast<int>(std::ceil(6.0 * s));
      for (int y = std::max(0, static_cast<int>(by) - r);
           y <= std::min(static_cast<int>(height) - 1, static_cast<int>(by) + r); ++y)
        for (int x = std::max(0, static_cast<int>(bx) - r);
             x <= std::min(static_cast<int>(width) - 1, static_cast<int>(bx) + r); ++x) {
          const double dx = x - bx, dy = y - by, r2 = dx * dx + dy * dy;
          if (r2 >= 36.0 * s * s) continue;
          const double g = std::exp(-r2 / (2.0 * s * s));
          for (int k = 0; k < 3; ++k) sum[3u * (y * width + x) + k] += c.amplitude[k] * g;
        }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, noise > 0.0 ? noise : 1.0);
    for (size_t i = 0; i < sum.size(); ++i) {
      const double v = sum[i] + (noise > 0.0 ? gauss(rng) : 0.0);
      image.rgb[i] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    return image;
  }

  unsigned width, height;
  std::vector<ColourBlob> blobs;
};

// A tracking manager whose image cache reads the test's colour frames from PPM files, and the
// frames (indices 0, 1, ...), also in the manager's frame list when `listed`.
class ColourFrameFixture {
 public:
  explicit ColourFrameFixture(const std::vector<ColourImage>& images, bool listed = false) {
    SharedPtr<ImageList> list;
    list.AllocNew();
    const std::string stem = testing::TempDir() + "camsolv_hbm_" +
                             std::to_string(reinterpret_cast<unsigned long>(this)) + "_";
    for (size_t i = 0; i < images.size(); ++i) {
      const std::string path = stem + std::to_string(i) + ".ppm";
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fprintf(f, "P6\n%u %u\n255\n", images[i].width, images[i].height);
      std::fwrite(images[i].rgb.data(), 1, images[i].rgb.size(), f);
      std::fclose(f);
      paths.push_back(path);
      list->AddImage(path.c_str(), static_cast<int>(i));
      frames.push_back(make_frame(&manager, static_cast<long>(i)));
      frames.back()->SetFileName(path.c_str());
      frames.back()->GetCameraRef().SetImageSize(images[i].width, images[i].height);
      if (listed) manager.AddFImage(frames.back());
    }
    manager.GetImageCache().SetImageList(list, -1, -1);
  }
  ~ColourFrameFixture() {
    for (auto& f : frames) f->ClearAllAutoAndManualFeaturePoints();
    for (const auto& p : paths) std::remove(p.c_str());
  }

  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames;
  std::vector<std::string> paths;
};
