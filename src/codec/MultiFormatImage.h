#pragma once

#include <cstdint>

#include "core/AlignedMemory.h"
#include "core/ArrayMap.h"

// One image in memory in one of seventeen sample layouts, all planes in one 32-byte aligned block,
// handed out line by line as 32-bit pixels (B | G << 8 | R << 16, alpha 0) with sub-sampled chroma
// interpolated on the fly.
class MultiFormatImage {
 public:
  enum Type : unsigned {
    Gray8 = 0,
    Yuv420Planar = 1,
    Yuv411Planar = 2,
    Yuv422Planar = 3,
    Yuv440Planar = 4,
    Yuv444Planar = 5,
    Yuva4444Planar = 6,
    YuyvPacked = 7,
    UyvyPacked = 8,
    Bgr15 = 9,
    Rgb15 = 10,
    Bgr16 = 11,
    Rgb16 = 12,
    Bgr24 = 13,
    Rgb24 = 14,
    Bgrx32 = 15,
    Rgbx32 = 16,
  };

  // Line stride and line count rounding of every plane.
  enum Padding : unsigned {
    PadNone = 0,
    PadStride4 = 1,
    PadStride16 = 2,
    PadStride16Height8 = 3,
    PadStride16Height16 = 4,
  };

  MultiFormatImage();
  ~MultiFormatImage();
  MultiFormatImage(const MultiFormatImage&) = delete;  // the views point into the own block
  MultiFormatImage& operator=(const MultiFormatImage&) = delete;

  // Lays the image out anew (contents undefined) and returns true; returns false and changes
  // nothing when all four values are the current ones. A size above the codec limit (65535 a side,
  // 2^28 pixels) or a block that cannot be had throws the text "memory allocation failed" and
  // leaves the image empty.
  bool Resize(unsigned width, unsigned height, Type type, Padding padding);

  // View of plane i (0 luma or packed pixels, 1 and 2 chroma, 3 alpha); i < 4 is the caller's duty.
  // An unused plane is an empty view. Valid until the next Resize that changes the layout.
  ArrayMap<unsigned char>& GetMap(unsigned i) const { return m_maps[i]; }

  // Interpretation bits of the YUV layouts: 0x01 chroma sample i half a pixel right of luma pixel
  // 2i, 0x02 on luma pixel 2i + 1 (wins over 0x01); 0x04 chroma line j half a line below luma line
  // 2j, 0x08 one line below (1.5 with 0x04); 0x10 V taken for the luma line above; 0x20, 0x40
  // interlaced: vertical interpolation stays within the luma line's field; 0x80 planes 1 and 2 hold
  // V and U.
  void SetFlags(unsigned flags) { m_flags = flags; }
  unsigned GetFlags() const { return m_flags; }
  unsigned GetWidth() const { return m_width; }
  unsigned GetHeight() const { return m_height; }
  unsigned GetType() const { return m_type; }
  unsigned GetPadding() const { return m_padding; }
  uint64_t GetTotalSize() const { return m_total_size; }  // bytes of all planes

  // Writes line `line` as min(width, image width) 32-bit pixels to dst: 0 (also for a null dst,
  // which writes nothing), -2 when line >= the image height, -1 for a type outside 0 to 16 or when
  // the work lines cannot be had. Changes nothing in the image; safe from several threads at once.
  long GetRGB32Line(unsigned* dst, unsigned line, unsigned width) const;

 private:
  void Clear();

  AlignedMemory<unsigned char> m_memory;
  uint64_t m_total_size = 0;
  unsigned m_width = 0;
  unsigned m_height = 0;
  unsigned m_type = 0;
  unsigned m_padding = 0;
  unsigned m_flags = 0;
  // Views hand out writable pixels from a const image, as the image's users expect.
  mutable ArrayMap<unsigned char> m_maps[4];
};
