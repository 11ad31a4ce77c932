#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "image/ImageList.h"
#include "model/FeatureImage.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"
#include "pipeline/CameraTrackingManager.h"

// A grey image made by the test, as a function of the pixel.
struct GreyImage {
  unsigned width, height;
  std::vector<unsigned char> pixels;

  GreyImage(unsigned w, unsigned h, const std::function<int(int, int)>& value)
      : width(w), height(h), pixels(static_cast<size_t>(w) * h) {
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const int v = value(static_cast<int>(x), static_cast<int>(y));
        pixels[y * w + x] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
};

// Bright squares of side `side` on a dark ground, one every `pitch` pixels from (offset, offset):
// every square corner is a corner whose position (pixel centres, y down) is known exactly: the
// corner of a square covering columns x0..x0+side-1 lies at x0 - 0.5 and x0 + side - 0.5.
inline GreyImage squares(unsigned w, unsigned h, int pitch = 32, int side = 12, int offset = 30) {
  return GreyImage(w, h, [=](int x, int y) {
    const int u = x - offset, v = y - offset;
    // Whole squares only, ending at least `offset` pixels before the right and bottom edges.
    const int last_x = static_cast<int>(w) - offset - side,
              last_y = static_cast<int>(h) - offset - side;
    const bool in = u >= 0 && v >= 0 && u % pitch < side && v % pitch < side &&
                    u - u % pitch <= last_x - offset && v - v % pitch <= last_y - offset;
    return in ? 220 : 30;
  });
}

// A tracking manager whose image cache reads the test's frames from PGM files, and the frames.
class FrameFixture {
 public:
  explicit FrameFixture(const std::vector<GreyImage>& images) {
    SharedPtr<ImageList> list;
    list.AllocNew();
    const std::string stem = testing::TempDir() + "camsolv_of_" +
                             std::to_string(reinterpret_cast<unsigned long>(this)) + "_";
    for (size_t i = 0; i < images.size(); ++i) {
      const std::string path = stem + std::to_string(i) + ".pgm";
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fprintf(f, "P5\n%u %u\n255\n", images[i].width, images[i].height);
      std::fwrite(images[i].pixels.data(), 1, images[i].pixels.size(), f);
      std::fclose(f);
      m_paths.push_back(path);
      list->AddImage(path.c_str(), static_cast<int>(i));
      frames.push_back(make_frame(&manager, static_cast<long>(i)));
      frames.back()->SetFileName(path.c_str());
      frames.back()->GetCameraRef().SetImageSize(images[i].width, images[i].height);
    }
    manager.GetImageCache().SetImageList(list, -1, -1);
  }
  ~FrameFixture() {
    for (auto& f : frames) f->ClearAllAutoAndManualFeaturePoints();
    for (const auto& p : m_paths) std::remove(p.c_str());
  }

  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames;

 private:
  std::vector<std::string> m_paths;
};

// A polygon mask of the given property over every frame.
inline void add_mask(CameraTrackingManager& manager, std::vector<std::pair<double, double>> corners,
                     PolygonMask::FaceProperty property) {
  std::vector<Vertex> vertices;
  for (const auto& c : corners) {
    vertices.emplace_back();
    vertices.back().SetValue(0, vm::Vector3(c.first, c.second, 0.0));
  }
  VertexObject* mask = manager.GetVertexObjectPoolRef().AddPolygonMask(1000, vertices, 0);
  static_cast<PolygonMask*>(mask)->SetFaceProperty(property);
}

// Every candidate of every detector, in list order.
inline std::vector<FeatureCorrelatorOpticalFlow::FPoint> candidates(
    const FeatureCorrelatorOpticalFlow& c) {
  std::vector<FeatureCorrelatorOpticalFlow::FPoint> all;
  for (const auto* d : c.GetCornerDetectorList())
    for (unsigned i = 0; i < d->GetHeap().Size(); ++i) all.push_back(d->GetHeap().GetFPoint(i));
  return all;
}

// True when a captured line ends with `end` (messages of nested classes keep part of their prefix).
inline bool has_line_ending(const LogCapture& log, const std::string& end) {
  for (const auto& l : log.lines)
    if (l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0)
      return true;
  return false;
}
