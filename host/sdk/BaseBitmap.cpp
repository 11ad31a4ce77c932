/*
 * Creates, loads and reads bitmaps kept as one vector of lines. Both Init forms empty the bitmap
 * first and set the size only on success, so a failed call leaves it 0 x 0. GetPixel relies on
 * that size alone, so an empty bitmap reads black everywhere.
 */
#include "sdk/BaseBitmap.h"

#include <cstdio>
#include <new>

#include "codec/ReadImage.h"
#include "sdk/HostInternal.h"

namespace {
constexpr long kMaxSide = 32768;
}

BaseBitmap* BaseBitmap::Alloc() {
  return host::AllowBitmapAllocation() ? new (std::nothrow) BaseBitmap() : nullptr;
}

void BaseBitmap::Free(BaseBitmap*& bitmap) {
  delete bitmap;
  bitmap = nullptr;
}

void BaseBitmap::Clear() {
  m_width = m_height = 0;
  m_pixels.clear();
}

long BaseBitmap::Init(const Filename& name, long /*frame*/, bool* is_movie) {
  Clear();
  if (is_movie) *is_movie = false;
  // Opened only to tell a missing file from one that cannot be decoded, as the two have different
  // results.
  if (std::FILE* f = std::fopen(name.GetCString8(), "rb")) {
    std::fclose(f);
  } else {
    return IMAGE_NOTEXISTING;
  }
  ReadImage image(name.GetCString8());
  const long w = image.GetImageWidth(), h = image.GetImageHeight();
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return IMAGE_WRONGTYPE;
  // Lines go into a local vector, so a read error halfway leaves the members empty.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
  const bool bottom_up = image.GetOrientation() == 4;
  for (long line = 0; line < h; ++line) {
    const long y = bottom_up ? h - 1 - line : line;
    if (image.ReadNextLine(reinterpret_cast<unsigned char*>(&pixels[y * w])) != 0)
      return IMAGE_WRONGTYPE;
  }
  for (auto& p : pixels) p |= 0xFF000000u;  // the codecs leave alpha undefined (Bgrx)
  m_width = w;
  m_height = h;
  m_pixels = std::move(pixels);
  return IMAGE_OK;
}

long BaseBitmap::Init(long width, long height, long depth, long /*flags*/) {
  Clear();
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return IMAGE_NOMEM;
  if (depth != 24 && depth != 32) return IMAGE_NOMEM;
  m_pixels.assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
  m_width = width;
  m_height = height;
  return IMAGE_OK;
}

void BaseBitmap::GetPixel(long x, long y, std::uint16_t* r, std::uint16_t* g,
                          std::uint16_t* b) const {
  std::uint32_t p = 0;
  if (x >= 0 && y >= 0 && x < m_width && y < m_height) p = m_pixels[y * m_width + x];
  // The 8-bit channels are not scaled to 16 bits: 0xFF102030 gives 16, 32 and 48.
  if (r) *r = (p >> 16) & 0xFF;
  if (g) *g = (p >> 8) & 0xFF;
  if (b) *b = p & 0xFF;
}
