#include "codec/TiffReader.h"

#include <cstdint>
#include <cstdio>

#include <tiffio.h>

#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"
#include "codec/Simgfd.h"

namespace {

uint64_t tiff_image_bytes(const Simgfd* s) {
  return static_cast<uint64_t>(s->width) * s->height * 4;
}

}  // namespace

long read_tiff_hdr(Simgfd* s, const char* path) {
  TIFF* tif = TIFFOpen(path, "r");
  if (tif == nullptr) return img_error(-91);

  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits_per_sample = 1;
  uint16_t samples_per_pixel = 1;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  const bool have_size = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                         TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  // libtiff flips and mirrors but does not turn: asked for the top-left layout, a file that stores
  // columns as lines (5 to 8) comes out mirrored instead of turned. Such a file is delivered as
  // stored, and its orientation is reported for the caller to turn it.
  const bool stores_columns =
      orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
  const uint16_t delivered = stores_columns ? orientation : uint16_t(ORIENTATION_TOPLEFT);
  if (!have_size) {
    TIFFClose(tif);
    return img_error(-92);
  }
  const long limit = img_check_size(width, height);
  if (limit != 0) {
    TIFFClose(tif);
    return limit;
  }

  const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
  uint32_t* image = static_cast<uint32_t*>(_TIFFmalloc(static_cast<tmsize_t>(bytes)));
  // A damaged strip or tile fails the decode instead of leaving blank lines in a "good" image.
  const bool decoded =
      image != nullptr && TIFFReadRGBAImageOriented(tif, width, height, image, delivered, 1) == 1;
  TIFFClose(tif);
  if (!decoded) {
    if (image != nullptr) _TIFFfree(image);
    return img_error(-92);
  }

  s->width = width;
  s->height = height;
  s->orientation = uint8_t(delivered);
  s->channels = 4;
  s->bits_per_pixel = static_cast<uint8_t>(bits_per_sample * samples_per_pixel);
  s->line_bytes = width * 4;
  s->loader_count = 0;
  s->load_line = load_tiff;
  s->to_rgb32 = cv_rgba32_32;
  s->to_rgb64 = cv_rgba32_64;
  s->codec_state = image;
  s->cleanup = cleanup_tiff_read;
  std::snprintf(s->format_name, sizeof s->format_name, "TIFF-%d", s->bits_per_pixel);
  return 0;
}

unsigned char* load_tiff(unsigned char*, Simgfd* s, long n) {
  unsigned char* image = static_cast<unsigned char*>(s->codec_state);
  const uint64_t offset = static_cast<uint32_t>(s->loader_count);
  if (image == nullptr || n < 0 || offset + static_cast<uint64_t>(n) > tiff_image_bytes(s))
    return nullptr;
  s->loader_count = static_cast<int32_t>(offset + n);
  return image + offset;
}

long cleanup_tiff_read(Simgfd* s) {
  if (s->codec_state != nullptr) _TIFFfree(s->codec_state);
  s->codec_state = nullptr;
  return 0;
}
