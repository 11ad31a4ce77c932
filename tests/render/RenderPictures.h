#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"

// A 32-bit image, row by row.
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned> pixels;

  Picture() = default;
  Picture(unsigned w, unsigned h, unsigned fill)
      : width(w), height(h), pixels(size_t(w) * h, fill) {}
  unsigned& at(unsigned x, unsigned y) { return pixels[size_t(y) * width + x]; }
  unsigned at(unsigned x, unsigned y) const { return pixels[size_t(y) * width + x]; }
};

// Writes the picture as a PNG file (alpha dropped); false on failure.
inline bool write_png(const std::string& path, const Picture& p) {
  std::unique_ptr<Simgfd> s(new (std::nothrow) Simgfd());
  if (!s || img_open_write(s.get(), path.c_str(), kImgWritePng, p.width, p.height, 24) != 0)
    return false;
  unsigned y = 0;
  while (y < p.height && img_write_rgb32_line(p.pixels.data() + size_t(y) * p.width, s.get()) == 0)
    ++y;
  const long closed = img_close(s.get());
  return y == p.height && closed >= 0;
}

// The folder for the render tests' pictures, created on first use.
inline std::string render_output_folder() {
#ifdef CAMSOLV_TEST_OUTPUT
  const std::string folder = CAMSOLV_TEST_OUTPUT "/render";
#else
  const std::string folder = "test-output/render";
#endif
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

// Writes NAME.png, NAME-reference.png and NAME-difference.png (each channel's difference times 16,
// so single-unit slips show) into the render tests' folder.
inline void write_comparison(const std::string& name, const Picture& image,
                             const Picture& reference) {
  const std::string base = render_output_folder() + "/" + name;
  write_png(base + ".png", image);
  write_png(base + "-reference.png", reference);
  Picture diff(image.width, image.height, 0);
  for (size_t i = 0; i < diff.pixels.size() && i < reference.pixels.size(); ++i) {
    unsigned d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = (image.pixels[i] >> shift) & 0xFF, b = (reference.pixels[i] >> shift) & 0xFF;
      const int v = std::abs(a - b) * 16;
      d |= unsigned(v > 255 ? 255 : v) << shift;
    }
    diff.pixels[i] = d;
  }
  write_png(base + "-difference.png", diff);
}
