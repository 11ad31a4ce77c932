#pragma once

// Test fixtures for the PNG and TIFF readers: reference files written with libpng and libtiff at
// test time, a scratch directory, and a helper that decodes a whole file through the codec frame.

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include "CodecTestFiles.h"
#include "codec/ImgIo.h"
#include "codec/Simgfd.h"

namespace fixtures {

// Writes `bytes` to the scratch file `name` and returns its path.
inline std::string write_file(CodecTestFiles& files, const std::string& name,
                              const std::vector<unsigned char>& bytes) {
  return files.Write(name, std::string(bytes.begin(), bytes.end()));
}

inline int open_descriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

inline uint32_t rgb32(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
  return b | g << 8 | r << 16 | a << 24;
}

// --- PNG
// -------------------------------------------------------------------------------------------

struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int color = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<png_byte> trns;  // palette transparency
  int compression = -1;        // zlib level; 0 stores the rows uncompressed
  size_t idat_size = 0;        // bytes per IDAT chunk (0: libpng's default)
};

inline int png_channels(int color) {
  switch (color) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// Encodes width * height * channels samples (each below 2^depth) as a PNG in memory.
inline std::vector<unsigned char> encode_png(const PngLayout& layout,
                                             const std::vector<uint16_t>& samples) {
  const int channels = png_channels(layout.color);
  const size_t row_bytes = (static_cast<size_t>(layout.width) * channels * layout.depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(layout.height, std::vector<png_byte>(row_bytes, 0));
  for (uint32_t y = 0; y < layout.height; ++y) {
    for (uint32_t i = 0; i < layout.width * channels; ++i) {
      const uint16_t v = samples[static_cast<size_t>(y) * layout.width * channels + i];
      png_byte* row = rows[y].data();
      if (layout.depth == 16) {
        row[2 * i] = static_cast<png_byte>(v >> 8);
        row[2 * i + 1] = static_cast<png_byte>(v);
      } else if (layout.depth == 8) {
        row[i] = static_cast<png_byte>(v);
      } else {
        const size_t bit = static_cast<size_t>(i) * layout.depth;
        row[bit / 8] |= static_cast<png_byte>(v << (8 - layout.depth - bit % 8));
      }
    }
  }
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the fixture");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* v = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      [](png_structp) {});
  if (layout.compression >= 0) png_set_compression_level(png, layout.compression);
  if (layout.idat_size > 0) png_set_compression_buffer_size(png, layout.idat_size);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, layout.width, layout.height, layout.depth, layout.color,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) {
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  }
  if (!layout.trns.empty()) {
    png_set_tRNS(png, info, layout.trns.data(), static_cast<int>(layout.trns.size()), nullptr);
  }
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Edits the header chunk (IHDR data at bytes 16 to 28) of an encoded PNG and mends its checksum.
template <class Edit>
std::vector<unsigned char> edit_png_header(std::vector<unsigned char> png, Edit edit) {
  edit(png);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[12], 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
  return png;
}

inline void put32be(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// A PNG whose header claims width x height over the image data of a small RGB picture.
inline std::vector<unsigned char> png_claiming_size(uint32_t width, uint32_t height) {
  PngLayout layout;
  layout.width = 4;
  layout.height = 3;
  return edit_png_header(encode_png(layout, std::vector<uint16_t>(36, 90)),
                         [&](std::vector<unsigned char>& b) {
                           put32be(b, 16, width);
                           put32be(b, 20, height);
                         });
}

// --- TIFF
// ------------------------------------------------------------------------------------------

struct TiffLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples_per_pixel = 3;
  uint16_t bits_per_sample = 8;
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool associated_alpha = false;   // a fourth sample is premultiplied alpha
  std::vector<uint16_t> colormap;  // PHOTOMETRIC_PALETTE: red, green, blue tables of 2^bps entries
};

// Writes samples (8- or 16-bit, rows in the order stored in the file) with libtiff, one strip.
inline void write_tiff(const std::string& path, const TiffLayout& layout,
                       const std::vector<uint16_t>& samples) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("libtiff cannot create " + path);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples_per_pixel);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits_per_sample);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.height);
  if (layout.associated_alpha) {
    const uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (!layout.colormap.empty()) {
    const size_t n = layout.colormap.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, layout.colormap.data(), layout.colormap.data() + n,
                 layout.colormap.data() + 2 * n);
  }
  const size_t per_row = static_cast<size_t>(layout.width) * layout.samples_per_pixel;
  const size_t row_bytes = (per_row * layout.bits_per_sample + 7) / 8;
  std::vector<unsigned char> row(row_bytes);
  for (uint32_t y = 0; y < layout.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (size_t i = 0; i < per_row; ++i) {
      const uint16_t v = samples[y * per_row + i];
      if (layout.bits_per_sample == 16) {
        std::memcpy(&row[2 * i], &v, 2);  // libtiff takes native 16-bit samples
      } else if (layout.bits_per_sample == 8) {
        row[i] = static_cast<unsigned char>(v);
      } else {
        const size_t bit = i * layout.bits_per_sample;
        row[bit / 8] |= static_cast<unsigned char>(v << (8 - layout.bits_per_sample - bit % 8));
      }
    }
    if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) {
      TIFFClose(tif);
      throw std::runtime_error("libtiff cannot write " + path);
    }
  }
  TIFFClose(tif);
}

// --- Reading through the codec frame
// ---------------------------------------------------------------

struct Decoded {
  long open = 0;            // result of img_open_read
  long line = 0;            // first failing line result, or 0
  uint32_t lines_read = 0;  // lines delivered before the failure
  uint32_t width = 0;
  uint32_t height = 0;
  int bits_per_pixel = 0;
  int channels = 0;
  int orientation = 0;
  std::string format_name;
  std::vector<uint32_t> pixels;  // lines_read lines of width pixels
};

// Opens `path` and reads every line of the image; the stream is closed again.
inline Decoded decode_file(const std::string& path) {
  Decoded d;
  static Simgfd s;  // 67 KiB: too large for the test's stack frame
  d.open = img_open_read(&s, path.c_str());
  if (d.open != 0) return d;
  d.width = s.width;
  d.height = s.height;
  d.bits_per_pixel = s.bits_per_pixel;
  d.channels = s.channels;
  d.orientation = s.orientation;
  d.format_name = s.format_name;
  std::vector<uint32_t> line(s.width);
  for (uint32_t y = 0; y < s.height; ++y) {
    d.line = img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), &s);
    if (d.line != 0) break;
    d.pixels.insert(d.pixels.end(), line.begin(), line.end());
    ++d.lines_read;
  }
  img_close(&s);
  return d;
}

}  // namespace fixtures
