// PNG output through libpng. Every libpng call that can fail runs under its own error jump, so a
// libpng error (including a failed write in the output callbacks) returns from the operation in
// which it happens. No function here keeps C++ objects with destructors across setjmp.

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"

namespace {

Simgfd* stream_of(png_structp png) { return static_cast<Simgfd*>(png_get_io_ptr(png)); }

// libpng output: compressed bytes into the write buffer; a failed write ends in libpng's error
// jump.
void png_write_data(png_structp png, png_bytep data, size_t n) {
  Simgfd* s = stream_of(png);
  while (n > 0) {
    unsigned char* p = alloc_wbuf(s, long(n));
    size_t take = n;
    if (!p) {
      take = kImgBufferFill - s->rd_end;
      if (s->io_error || take == 0) png_error(png, "write failed");
      if (take > n) take = n;
      p = s->buffer + s->rd_end;
    }
    std::memcpy(p, data, take);
    s->rd_end += uint32_t(take);
    data += take;
    n -= take;
  }
}

void png_flush_data(png_structp png) {
  if (flush_wbuf(stream_of(png)) != 0) png_error(png, "write failed");
}

// The header chunks; false when libpng failed.
bool start_png(png_structp png, png_infop info, Simgfd* s, int bit_depth) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, s, png_write_data, png_flush_data);
  png_set_compression_level(png, 5);
  png_set_IHDR(png, info, s->width, s->height, bit_depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool write_row(png_structp png, png_bytep* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_rows(png, row, 1);
  return true;
}

// Ends the image data; false when libpng failed (missing rows are refused as a failure).
bool end_png(png_structp png, png_infop info, bool rows_missing) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (rows_missing) png_error(png, "too few rows written");
  png_write_end(png, info);
  return true;
}

void destroy_png(Simgfd* s) {
  png_structp png = static_cast<png_structp>(s->codec_state);
  png_infop info = static_cast<png_infop>(s->codec_aux);
  if (png) png_destroy_write_struct(&png, &info);
  s->codec_state = nullptr;
  s->codec_aux = nullptr;
}

}  // namespace

long write_png_hdr(Simgfd* s) {
  int bit_depth;
  if (s->bits_per_pixel == 24) {
    bit_depth = 8;
    s->line_bytes = 3 * s->width;
    s->to_rgb32 = cv_bgrz32_rgb24;
    s->to_rgb64 = cv_bgrz64_rgb24;
  } else if (s->bits_per_pixel == 48) {
    bit_depth = 16;
    s->line_bytes = 6 * s->width;
    s->to_rgb32 = cv_bgrz32_rgb48be;
    s->to_rgb64 = cv_bgrz64_rgb48be;
  } else {
    return -1;
  }
  s->load_line = png_write_line;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return img_error(-63);
  png_infop info = png_create_info_struct(png);
  s->codec_state = png;
  s->codec_aux = info;
  if (!info) {
    destroy_png(s);
    return img_error(-63);
  }
  if (!start_png(png, info, s, bit_depth)) {
    destroy_png(s);
    return img_error(-63);
  }
  s->cleanup = cleanup_png_write;
  return 0;
}

unsigned char* png_write_line(unsigned char* line, Simgfd* s, long) {
  png_structp png = static_cast<png_structp>(s->codec_state);
  png_bytep row = line;
  return png && write_row(png, &row) ? line : nullptr;
}

long cleanup_png_write(Simgfd* s) {
  png_structp png = static_cast<png_structp>(s->codec_state);
  png_infop info = static_cast<png_infop>(s->codec_aux);
  if (!png) return cleanup_write(s);
  const bool failed_before = s->io_error != 0;  // already reported by the line that met it
  const bool ended = end_png(png, info, s->line_index < s->height);
  destroy_png(s);
  if (!ended) {
    s->rd_end = 0;  // the file cannot be made whole; drop what waits
    return failed_before ? -1 : img_error(-1);
  }
  return cleanup_write(s);
}
