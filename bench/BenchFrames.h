#pragma once

#include <opencv2/core.hpp>

#include <random>

// A 1920x1080 BGRA frame of smooth structure with noise (seeded), in a cv::Mat whose memory our
// views can share: the common input of the scaler and resampling benchmarks.
inline const cv::Mat& bench_bgra_frame() {
  static const cv::Mat mat = [] {
    constexpr int width = 1920, height = 1080;
    cv::Mat m(height, width, CV_8UC4);
    std::mt19937 random(1);
    for (int y = 0; y < height; ++y) {
      unsigned* line = m.ptr<unsigned>(y);
      for (int x = 0; x < width; ++x) {
        const unsigned b = (x / 5 + (random() & 15)) & 255, g = (y / 3 + (random() & 15)) & 255;
        const unsigned r = ((x + y) / 9 + (random() & 15)) & 255;
        line[x] = (255u << 24) | (r << 16) | (g << 8) | b;
      }
    }
    return m;
  }();
  return mat;
}
