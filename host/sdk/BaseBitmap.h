#pragma once

#include <cstdint>
#include <vector>

#include "sdk/Filename.h"
#include "sdk/SdkExport.h"

// Results of BaseBitmap::Init.
enum : long { IMAGE_OK = 1, IMAGE_NOTEXISTING = -1, IMAGE_WRONGTYPE = -2, IMAGE_NOMEM = 3 };

// A host bitmap of 32-bit pixels (A << 24 | R << 16 | G << 8 | B), top line first.
class HOST_API BaseBitmap {
 public:
  static BaseBitmap* Alloc();
  // Deletes the bitmap and clears the pointer; null does nothing.
  static void Free(BaseBitmap*& bitmap);

  // Loads an image file (decoded by the project's codecs; frame and movie flag are ignored):
  // IMAGE_OK, IMAGE_NOTEXISTING when the file cannot be opened, IMAGE_WRONGTYPE when it cannot be
  // decoded. On failure the bitmap is empty.
  long Init(const Filename& name, long frame = -1, bool* is_movie = nullptr);
  // An empty (black) bitmap: IMAGE_OK, or IMAGE_NOMEM for a size outside 1..32768 or a depth other
  // than 24 or 32.
  long Init(long width, long height, long depth = 32, long flags = 0);

  long GetBw() const { return m_width; }
  long GetBh() const { return m_height; }
  // Outside the bitmap nothing is written and black is read. Inline: callers copy whole frames
  // pixel by pixel, and a call per pixel would cost more than the copy.
  void SetPixel(long x, long y, long r, long g, long b) {
    // Both bounds read before either is tested, so a copy loop can keep them in registers.
    std::uint32_t* const data = m_pixels.data();
    const long width = m_width, height = m_height;
    if (static_cast<unsigned long>(x) >= static_cast<unsigned long>(width) ||
        static_cast<unsigned long>(y) >= static_cast<unsigned long>(height))
      return;
    data[y * width + x] = 0xFF000000u | Channel(r) << 16 | Channel(g) << 8 | Channel(b);
  }
  void GetPixel(long x, long y, std::uint16_t* r, std::uint16_t* g, std::uint16_t* b) const;

 private:
  BaseBitmap() = default;
  static std::uint32_t Channel(long v) {
    return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  void Clear();

  long m_width = 0;
  long m_height = 0;
  std::vector<std::uint32_t> m_pixels;
};
