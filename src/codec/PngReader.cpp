#include "codec/PngReader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <png.h>

#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"
#include "codec/Simgfd.h"

// libpng reports errors by long-jumping to the jump buffer armed last. Every function below that
// calls into libpng arms it itself and keeps no C++ object with a destructor alive across the call,
// and nothing it reads after a jump was changed after the setjmp.

namespace {

struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  unsigned char* image = nullptr;  // interlaced files only: all rows, de-interlaced
  size_t row_bytes = 0;
  uint32_t next_row = 0;
  int passes = 1;
  bool failed = false;  // after a libpng error the structures must not be used again
};

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int color = 0;
  int interlace = 0;
};

// Read callback: copies what the stream has buffered and refills with one-byte requests (each fills
// as much of the buffer as the file gives). At the end of the stream it jumps to the error return
// of the pending libpng call.
void png_read_data(png_structp png, png_bytep dst, size_t n) {
  Simgfd* s = static_cast<Simgfd*>(png_get_io_ptr(png));
  while (n > 0) {
    if (s->rd_end == s->rd_pos && refresh_buffer(s, 1) == nullptr) png_longjmp(png, 1);
    const size_t take = std::min<size_t>(s->rd_end - s->rd_pos, n);
    std::memcpy(dst, s->buffer + s->rd_pos, take);
    s->rd_pos += static_cast<uint32_t>(take);
    dst += take;
    n -= take;
  }
}

bool read_png_info(png_structp png, png_infop info, Simgfd* s, PngHeader* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, s, png_read_data);
  png_read_info(png, info);
  png_get_IHDR(png, info, &h->width, &h->height, &h->depth, &h->color, &h->interlace, nullptr,
               nullptr);
  return true;
}

// Requests the transformations of the colour type and reports libpng's resulting row size, which
// must equal the line size chosen for the converters.
bool set_png_transforms(png_structp png, png_infop info, const PngHeader* h, PngReadState* st) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (h->color == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
    png_set_strip_alpha(png);
  } else if (h->color == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_strip_alpha(png);
  }
  if ((h->color & PNG_COLOR_MASK_COLOR) == 0 && h->depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (h->interlace != PNG_INTERLACE_NONE) st->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  st->row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool read_png_row(png_structp png, unsigned char* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

// Interlaced rows arrive pass by pass; each pass adds its pixels to the rows of the whole image.
bool read_png_passes(png_structp png, unsigned char* image, size_t row_bytes, uint32_t height,
                     int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < height; ++y) png_read_row(png, image + y * row_bytes, nullptr);
  }
  return true;
}

bool destroy_png(png_structp* png, png_infop* info) {
  if (*png != nullptr && setjmp(png_jmpbuf(*png))) return false;
  png_destroy_read_struct(png, info, nullptr);
  return true;
}

struct PngLayout {
  uint8_t channels;
  uint8_t bits_per_pixel;
  uint32_t bytes_per_pixel;
  img_convert_fn to_rgb32;
  img_convert_fn to_rgb64;
};

// The line layout after the transformations; false for a colour type libpng should have refused.
bool png_layout(int color, int depth, PngLayout* l) {
  const bool wide = depth > 15;
  switch (color) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      *l = wide ? PngLayout{1, static_cast<uint8_t>(depth), 2, cv_gray16be_32, cv_gray16be_64}
                : PngLayout{1, static_cast<uint8_t>(depth), 1, cv_gray8_32, cv_gray8_64};
      return true;
    case PNG_COLOR_TYPE_RGB:
      *l = wide ? PngLayout{3, 48, 6, cv_rgb48be_32, cv_rgb48be_64}
                : PngLayout{3, 24, 3, cv_rgb24_32, cv_rgb24_64};
      return true;
    case PNG_COLOR_TYPE_PALETTE:
      *l = PngLayout{3, static_cast<uint8_t>(depth), 3, cv_rgb24_32, cv_rgb24_64};
      return true;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      *l = wide ? PngLayout{4, 64, 8, cv_rgb64be_32, cv_rgb64be_64}
                : PngLayout{4, 32, 4, cv_rgba32_32, cv_rgba32_64};
      return true;
    default:
      return false;
  }
}

}  // namespace

long read_png_hdr(Simgfd* s) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  PngHeader h;
  PngLayout layout{};
  PngReadState* st = nullptr;
  long err = -29;
  if (info != nullptr && read_png_info(png, info, s, &h)) {
    err = img_check_size(h.width, h.height);
    if (err == 0) {
      err = -29;
      st = new (std::nothrow) PngReadState;
      if (st != nullptr && png_layout(h.color, h.depth, &layout) &&
          set_png_transforms(png, info, &h, st) &&
          st->row_bytes == static_cast<uint64_t>(h.width) * layout.bytes_per_pixel) {
        err = 0;
      }
    }
  }
  if (err != 0) {
    delete st;
    destroy_png(&png, &info);
    return err == -29 ? img_error(-29) : err;
  }
  st->png = png;
  st->info = info;
  s->width = h.width;
  s->height = h.height;
  s->channels = layout.channels;
  s->bits_per_pixel = layout.bits_per_pixel;
  s->orientation = 1;
  s->line_bytes = static_cast<uint32_t>(st->row_bytes);
  s->load_line = load_png;
  s->to_rgb32 = layout.to_rgb32;
  s->to_rgb64 = layout.to_rgb64;
  s->codec_state = st;
  s->cleanup = cleanup_png_read;
  std::snprintf(s->format_name, sizeof s->format_name, "PNG-%d", layout.bits_per_pixel);
  return 0;
}

unsigned char* load_png(unsigned char* scratch, Simgfd* s, long n) {
  PngReadState* st = static_cast<PngReadState*>(s->codec_state);
  if (st == nullptr || st->failed || st->next_row >= s->height || n < 0 ||
      static_cast<size_t>(n) < st->row_bytes) {
    return nullptr;
  }
  if (st->passes > 1) {
    if (st->image == nullptr) {
      const uint64_t bytes = static_cast<uint64_t>(st->row_bytes) * s->height;
      st->image = static_cast<unsigned char*>(std::calloc(bytes, 1));
      if (st->image == nullptr ||
          !read_png_passes(st->png, st->image, st->row_bytes, s->height, st->passes)) {
        st->failed = true;
        return nullptr;
      }
    }
    std::memcpy(scratch, st->image + st->next_row * st->row_bytes, st->row_bytes);
  } else if (!read_png_row(st->png, scratch)) {
    st->failed = true;
    return nullptr;
  }
  ++st->next_row;
  return scratch;
}

long cleanup_png_read(Simgfd* s) {
  PngReadState* st = static_cast<PngReadState*>(s->codec_state);
  if (st == nullptr) return 0;
  if (!destroy_png(&st->png, &st->info)) std::fputs("error in png_destroy_read_struct\n", stderr);
  std::free(st->image);
  delete st;
  s->codec_state = nullptr;
  s->codec_aux = nullptr;
  return 0;
}
