#pragma once

// Helpers of the JPEG tests: synthetic images, files written and decoded by libjpeg-turbo as the
// reference, decoding through the codec frame, and a builder for hand-made JPEG streams.

#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/Simgfd.h"
#include "codec/CodecTestFiles.h"

namespace jpeg_test {

struct Rgb {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // R, G, B
};

// Smooth gradients, a sharp-edged disc, diagonal stripes and mild noise: something of every
// frequency so that all coefficient sizes and table codes occur.
inline Rgb Synthetic(int w, int h, unsigned seed = 1) {
  Rgb img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  uint32_t r = seed * 2654435761u + 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      r = r * 1664525u + 1013904223u;
      const int noise = int(r >> 28) - 8;
      const double dx = x - w * 0.6, dy = y - h * 0.4;
      const bool disc = dx * dx + dy * dy < (w * h) * 0.04;
      const bool stripe = ((x + 2 * y) / 5) % 2 == 0;
      int v[3] = {40 + 180 * x / (w > 1 ? w - 1 : 1), 30 + 200 * y / (h > 1 ? h - 1 : 1),
                  128 + int(90 * std::sin((x + y) * 0.07))};
      if (disc) {
        v[0] = 230;
        v[1] = 40;
        v[2] = 60;
      }
      if (stripe && x > w / 2 && y > h / 2)
        v[2] = 255 - v[2];
      uint8_t* p = &img.px[(size_t(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c)
        p[c] = uint8_t(std::min(255, std::max(0, v[c] + noise)));
    }
  return img;
}

// libjpeg-turbo encodes; `flags` as tjCompress2 (TJFLAG_PROGRESSIVE ...). Restart intervals and
// optimised tables are asked for through the library's environment settings.
inline std::string Encode(const Rgb& img, int subsamp, int quality, int flags = 0, const char* restart = nullptr,
                          bool optimize = false) {
  if (restart)
    setenv("TJ_RESTART", restart, 1);
  if (optimize)
    setenv("TJ_OPTIMIZE", "1", 1);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int pf = subsamp == TJSAMP_GRAY ? TJPF_RGB : TJPF_RGB;
  const int r = tjCompress2(tj, img.px.data(), img.w, 0, img.h, pf, &out, &size, subsamp, quality, flags);
  std::string bytes = r == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
  tjFree(out);
  tjDestroy(tj);
  unsetenv("TJ_RESTART");
  unsetenv("TJ_OPTIMIZE");
  return bytes;
}

// libjpeg-turbo's decode with its fast integer transform.
inline Rgb RefDecode(const std::string& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, ss = 0, cs = 0;
  Rgb img;
  const unsigned char* src = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(tj, src, jpeg.size(), &w, &h, &ss, &cs) == 0) {
    img = {w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    if (tjDecompress2(tj, src, jpeg.size(), img.px.data(), w, 0, h, TJPF_RGB, TJFLAG_FASTDCT) != 0)
      img = {};
  }
  tjDestroy(tj);
  return img;
}

struct Decoded {
  long open = 0;      // img_open_read result
  long line = 0;      // first failing line result, or 0
  int lines_ok = 0;   // lines delivered
  std::string format;
  int orientation = 0;
  Rgb img;
};

// Decodes through the codec frame: img_open_read and img_read_rgb32_line for every line.
inline Decoded OurDecode(const std::string& path) {
  Decoded d;
  std::unique_ptr<Simgfd> s = new_stream();
  d.open = img_open_read(s.get(), path.c_str());
  if (d.open != 0)
    return d;
  d.format = s->format_name;
  d.orientation = s->orientation;
  d.img = {int(s->width), int(s->height), std::vector<uint8_t>(size_t(s->width) * s->height * 3)};
  std::vector<uint32_t> line(s->width);
  for (uint32_t y = 0; y < s->height; ++y) {
    const long r = img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get());
    if (r != 0) {
      d.line = r;
      break;
    }
    ++d.lines_ok;
    for (uint32_t x = 0; x < s->width; ++x) {
      uint8_t* p = &d.img.px[(size_t(y) * s->width + x) * 3];
      p[0] = uint8_t(line[x] >> 16);
      p[1] = uint8_t(line[x] >> 8);
      p[2] = uint8_t(line[x]);
    }
  }
  img_close(s.get());
  return d;
}

// PSNR in dB of luma (Y = .299 R + .587 G + .114 B), or of all RGB samples.
inline double Psnr(const Rgb& a, const Rgb& b, bool luma) {
  if (a.w != b.w || a.h != b.h || a.px.empty())
    return 0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.px.size(); i += 3) {
    if (luma) {
      const double ya = .299 * a.px[i] + .587 * a.px[i + 1] + .114 * a.px[i + 2];
      const double yb = .299 * b.px[i] + .587 * b.px[i + 1] + .114 * b.px[i + 2];
      se += (ya - yb) * (ya - yb);
      ++n;
    } else {
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.px[i + c]) - b.px[i + c];
        se += d * d;
        ++n;
      }
    }
  }
  if (se == 0)
    return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / n));
}

}  // namespace jpeg_test
