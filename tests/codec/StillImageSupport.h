#pragma once

// Shared by the still-image reader tests (TGA, BMP, GIF, DPX and Cineon, PM): decoding a file
// through the codec frame, turning stored lines upright by their orientation, reading the tools'
// PAM/PNM decodes, and little- and big-endian byte writers for hand-made files.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/CodecTestFiles.h"
#include "codec/ImgIo.h"

namespace still {

using Bytes = std::string;

struct Decoded {
  long open = 0;
  long line = 0;  // result of the first failing line, or 0
  long lines_read = 0;
  uint32_t width = 0, height = 0;
  int bits = 0, channels = 0, orientation = 0;
  uint32_t line_bytes = 0;
  int64_t first_frame_offset = 0;
  uint64_t frame_size = 0;
  std::string name;
  std::string comment;
  std::vector<uint32_t> pixels;  // the lines read, in stored order
  std::string err;               // everything printed on stderr
  int descriptors_left = 0;      // descriptors open after the close, minus before the open
};

// Opens `path` (prefixes and suffixes allowed), reads every line and closes.
inline Decoded decode_path(const std::string& path) {
  Decoded d;
  const int before = open_descriptor_count();
  auto s = new_stream();
  testing::internal::CaptureStderr();
  d.open = img_open_read(s.get(), path.c_str());
  if (d.open == 0) {
    d.width = s->width;
    d.height = s->height;
    d.bits = s->bits_per_pixel;
    d.channels = s->channels;
    d.orientation = s->orientation;
    d.line_bytes = s->line_bytes;
    d.first_frame_offset = s->first_frame_offset;
    d.frame_size = s->frame_size;
    d.name = s->format_name;
    d.comment.assign(s->comment, strnlen(s->comment, sizeof(s->comment)));
    std::vector<uint32_t> line(s->width);
    for (uint32_t y = 0; y < s->height && d.line == 0; ++y) {
      d.line = img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get());
      if (d.line == 0) {
        d.pixels.insert(d.pixels.end(), line.begin(), line.end());
        ++d.lines_read;
      }
    }
    img_close(s.get());
  }
  d.err = testing::internal::GetCapturedStderr();
  d.descriptors_left = open_descriptor_count() - before;
  return d;
}

inline Decoded decode(CodecTestFiles& files, const Bytes& bytes, const std::string& prefix = "",
                      const std::string& suffix = "") {
  return decode_path(prefix + files.Write("image", bytes) + suffix);
}

// The stored lines turned upright: orientation 1 (or 0) as stored, 2 mirrored, 3 turned half
// round, 4 upside down. Other orientations are returned as stored.
inline std::vector<uint32_t> upright(const Decoded& d) {
  std::vector<uint32_t> out(d.pixels.size());
  const uint32_t w = d.width, h = d.height;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool flip_x = d.orientation == 2 || d.orientation == 3;
      const bool flip_y = d.orientation == 3 || d.orientation == 4;
      const uint32_t sx = flip_x ? w - 1 - x : x, sy = flip_y ? h - 1 - y : y;
      out[size_t(y) * w + x] = d.pixels[size_t(sy) * w + sx];
    }
  return out;
}

// A decoded PAM (P7) or raw PNM (P5, P6) file as 8-bit R, G, B, A per pixel (16-bit samples by
// their high byte; alpha 255 when the file has none).
struct Reference {
  bool ok = false;
  uint32_t width = 0, height = 0;
  bool has_alpha = false;
  bool sixteen = false;
  std::vector<uint8_t> rgba;
};

inline Reference read_reference(const std::string& path) {
  Reference r;
  const std::string b = CodecTestFiles::Read(path);
  size_t at = 0;
  auto token = [&]() {
    while (at < b.size() && (std::isspace(static_cast<unsigned char>(b[at])) || b[at] == '#')) {
      if (b[at] == '#') {
        while (at < b.size() && b[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    const size_t start = at;
    while (at < b.size() && !std::isspace(static_cast<unsigned char>(b[at]))) ++at;
    return b.substr(start, at - start);
  };
  const std::string magic = token();
  unsigned depth = 0, maxval = 0;
  std::string tupl;
  if (magic == "P7") {
    for (std::string t = token(); !t.empty() && t != "ENDHDR"; t = token()) {
      if (t == "WIDTH") r.width = unsigned(std::stoul(token()));
      if (t == "HEIGHT") r.height = unsigned(std::stoul(token()));
      if (t == "DEPTH") depth = unsigned(std::stoul(token()));
      if (t == "MAXVAL") maxval = unsigned(std::stoul(token()));
      if (t == "TUPLTYPE") tupl = token();
    }
  } else if (magic == "P5" || magic == "P6") {
    r.width = unsigned(std::stoul(token()));
    r.height = unsigned(std::stoul(token()));
    maxval = unsigned(std::stoul(token()));
    depth = magic == "P5" ? 1 : 3;
  } else {
    return r;
  }
  ++at;  // the single whitespace byte before the samples
  r.sixteen = maxval > 255;
  if (maxval != 255 && maxval != 65535) return r;
  r.has_alpha = depth == 2 || depth == 4;
  const size_t bytes = r.sixteen ? 2 : 1;
  const size_t n = size_t(r.width) * r.height;
  if (b.size() < at + n * depth * bytes) return r;
  r.rgba.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    uint8_t v[4] = {0, 0, 0, 255};
    for (unsigned c = 0; c < depth; ++c) v[c] = uint8_t(b[at + (i * depth + c) * bytes]);
    if (depth <= 2) {
      v[3] = depth == 2 ? v[1] : 255;
      v[1] = v[2] = v[0];
    }
    std::memcpy(&r.rgba[i * 4], v, 4);
  }
  r.ok = true;
  return r;
}

// Little- and big-endian writers for hand-made headers.
inline void le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b += char(v >> (8 * i));
}
inline void be(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b += char(v >> (8 * i));
}
inline void put_le(Bytes& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = char(v >> (8 * i));
}
inline void put_be(Bytes& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = char(v >> (8 * (n - 1 - i)));
}

inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
  return b | g << 8 | r << 16 | a << 24;
}

}  // namespace still
